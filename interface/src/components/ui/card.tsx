import type { ComponentProps } from "react";

const part = (base: string) =>
  function CardPart({ className = "", ...props }: ComponentProps<"div">) {
    return <div className={`${base} ${className}`.trim()} {...props} />;
  };

export const Card = part("card");
export const CardHeader = part("card-header");
export const CardTitle = part("card-title");
export const CardDescription = part("card-description muted small");
export const CardContent = part("card-content");
export const CardFooter = part("card-footer");
