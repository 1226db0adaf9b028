import type { ComponentProps } from "react";
import { cn } from "./cn";
import "./kit.css";

type DivProps = ComponentProps<"div">;

const part = (slot: string) =>
  function CardPart({ className, ...props }: DivProps) {
    return <div data-slot={slot} className={cn(`ui-${slot}`, className)} {...props} />;
  };

export const Card = part("card");
export const CardHeader = part("card-header");
export const CardTitle = part("card-title");
export const CardDescription = part("card-description");
export const CardAction = part("card-action");
export const CardContent = part("card-content");
export const CardFooter = part("card-footer");
