import * as RadixSeparator from "@radix-ui/react-separator";
import type { ComponentProps } from "react";
import { cn } from "./cn";
import "./kit.css";

export function Separator({ className, orientation = "horizontal", decorative = true, ...props }: ComponentProps<typeof RadixSeparator.Root>) {
  return (
    <RadixSeparator.Root
      data-slot="separator"
      decorative={decorative}
      orientation={orientation}
      className={cn("ui-separator", `ui-separator-${orientation}`, className)}
      {...props}
    />
  );
}
