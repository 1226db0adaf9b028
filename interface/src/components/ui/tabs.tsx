import * as RadixTabs from "@radix-ui/react-tabs";
import type { ComponentPropsWithoutRef } from "react";

export const Tabs = RadixTabs.Root;

export function TabsList({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixTabs.List>) {
  return <RadixTabs.List className={`tabs-list ${className}`.trim()} {...props} />;
}

export function TabsTrigger({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixTabs.Trigger>) {
  return <RadixTabs.Trigger className={`tabs-trigger ${className}`.trim()} {...props} />;
}

export function TabsContent({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixTabs.Content>) {
  return <RadixTabs.Content className={`tabs-content ${className}`.trim()} {...props} />;
}
