import * as RadixSelect from "@radix-ui/react-select";
import { forwardRef, type ComponentPropsWithoutRef } from "react";
import "./forms.css";

export const Select = RadixSelect.Root;
export const SelectGroup = RadixSelect.Group;
export const SelectValue = RadixSelect.Value;

export const SelectTrigger = forwardRef<HTMLButtonElement, ComponentPropsWithoutRef<typeof RadixSelect.Trigger>>(function SelectTrigger(
  { className = "", children, ...props },
  ref,
) {
  return (
    <RadixSelect.Trigger ref={ref} className={`input select-trigger ${className}`.trim()} {...props}>
      {children}
      <RadixSelect.Icon className="select-icon">▾</RadixSelect.Icon>
    </RadixSelect.Trigger>
  );
});

export const SelectContent = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof RadixSelect.Content>>(function SelectContent(
  { className = "", children, position = "popper", ...props },
  ref,
) {
  return (
    <RadixSelect.Portal>
      <RadixSelect.Content ref={ref} position={position} sideOffset={4} className={`select-content ${className}`.trim()} {...props}>
        <RadixSelect.Viewport className="select-viewport">{children}</RadixSelect.Viewport>
      </RadixSelect.Content>
    </RadixSelect.Portal>
  );
});

export const SelectItem = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof RadixSelect.Item>>(function SelectItem(
  { className = "", children, ...props },
  ref,
) {
  return (
    <RadixSelect.Item ref={ref} className={`select-item ${className}`.trim()} {...props}>
      <RadixSelect.ItemText>{children}</RadixSelect.ItemText>
      <RadixSelect.ItemIndicator className="select-check">✓</RadixSelect.ItemIndicator>
    </RadixSelect.Item>
  );
});
