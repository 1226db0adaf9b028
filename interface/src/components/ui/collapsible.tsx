import * as RadixCollapsible from "@radix-ui/react-collapsible";

export const Collapsible = RadixCollapsible.Root;
export const CollapsibleTrigger = RadixCollapsible.CollapsibleTrigger;
export const CollapsibleContent = RadixCollapsible.CollapsibleContent;
