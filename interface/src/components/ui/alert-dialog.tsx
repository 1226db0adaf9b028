import * as RadixAlert from "@radix-ui/react-alert-dialog";
import type { ComponentPropsWithoutRef, HTMLAttributes } from "react";

export const AlertDialog = RadixAlert.Root;
export const AlertDialogTrigger = RadixAlert.Trigger;

export function AlertDialogContent({ className = "", children, ...props }: ComponentPropsWithoutRef<typeof RadixAlert.Content>) {
  return (
    <RadixAlert.Portal>
      <RadixAlert.Overlay className="dialog-overlay" />
      <RadixAlert.Content className={`dialog-content ${className}`.trim()} {...props}>
        {children}
      </RadixAlert.Content>
    </RadixAlert.Portal>
  );
}

export const AlertDialogHeader = ({ className = "", ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={`dialog-header ${className}`.trim()} {...props} />
);
export const AlertDialogFooter = ({ className = "", ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={`dialog-footer ${className}`.trim()} {...props} />
);

export function AlertDialogTitle({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixAlert.Title>) {
  return <RadixAlert.Title className={`dialog-title ${className}`.trim()} {...props} />;
}

export function AlertDialogDescription({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixAlert.Description>) {
  return <RadixAlert.Description className={`dialog-description ${className}`.trim()} {...props} />;
}

export function AlertDialogAction({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixAlert.Action>) {
  return <RadixAlert.Action className={`btn btn-danger btn-md ${className}`.trim()} {...props} />;
}

export function AlertDialogCancel({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixAlert.Cancel>) {
  return <RadixAlert.Cancel className={`btn btn-outline btn-md ${className}`.trim()} {...props} />;
}
