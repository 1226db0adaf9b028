import * as RadixCheckbox from "@radix-ui/react-checkbox";

export function Checkbox(props: { id?: string; checked: boolean; onCheckedChange: (checked: boolean) => void; "aria-label"?: string }) {
  return (
    <RadixCheckbox.Root
      id={props.id}
      className="checkbox"
      checked={props.checked}
      aria-label={props["aria-label"]}
      onCheckedChange={(v) => props.onCheckedChange(v === true)}
    >
      <RadixCheckbox.Indicator className="checkbox-indicator">✓</RadixCheckbox.Indicator>
    </RadixCheckbox.Root>
  );
}
