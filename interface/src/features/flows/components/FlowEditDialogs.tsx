import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "@/components/ui/sheet";
import type { Flow } from "@/lib/api/flows";
import { str } from "../flow-record";
import { newStepValues, stepValues } from "../step-model";
import type { FlowEditing } from "../hooks/use-flow-editing";
import { StepForm } from "./StepForm";

function ConfirmDelete(props: { open: boolean; onOpenChange: (open: boolean) => void; title: string; text: string; action: string; onConfirm: () => void }) {
  return (
    <AlertDialog open={props.open} onOpenChange={props.onOpenChange}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{props.title}</AlertDialogTitle>
          <AlertDialogDescription>
            {props.text}
            <strong>This action cannot be undone.</strong>
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction
            onClick={(e) => {
              // The confirmation closes itself once the request is sent.
              e.preventDefault();
              props.onConfirm();
            }}
          >
            {props.action}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

/** The step sheet and the confirmations before a step or the flow is deleted. */
export function FlowEditDialogs({ flow, editing }: { flow: Flow; editing: FlowEditing }) {
  const { editor, setEditor, pendingDelete, setPendingDelete } = editing;
  return (
    <>
      <Sheet open={editor !== null} onOpenChange={(o) => !o && setEditor(null)}>
        <SheetContent
          side="right"
          className="step-sheet"
          // A click beside the sheet must not throw away a half-written step.
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
        >
          <SheetHeader>
            <SheetTitle>{editor?.mode === "edit" ? "Edit Step Parameters" : "New Step"}</SheetTitle>
            <SheetDescription>Configure action parameters, element targeting and assertions.</SheetDescription>
          </SheetHeader>
          {editor ? (
            <StepForm
              key={editor.mode === "edit" ? editor.step.id : "new"}
              initialValues={editor.mode === "edit" ? stepValues(editor.step) : newStepValues()}
              onSubmit={editing.saveStep}
              onCancel={() => setEditor(null)}
              submitLabel={editor.mode === "edit" ? "Update Step" : "Create Step"}
              isSubmitting={editing.savingStep}
            />
          ) : null}
        </SheetContent>
      </Sheet>

      <ConfirmDelete
        open={pendingDelete !== null}
        onOpenChange={(o) => !o && setPendingDelete(null)}
        title="Delete Step?"
        text={`Are you sure you want to delete step ${pendingDelete ? String(pendingDelete.step_number ?? "") : ""}: "${pendingDelete ? str(pendingDelete.name) : ""}"? `}
        action="Delete Step"
        onConfirm={() => void editing.confirmDeleteStep()}
      />
      <ConfirmDelete
        open={editing.deleteFlowOpen}
        onOpenChange={editing.setDeleteFlowOpen}
        title="Delete Test Flow?"
        text={`Are you sure you want to delete "${str(flow.name)}"? This will permanently remove the flow and all its steps. `}
        action="Delete Flow"
        onConfirm={() => void editing.confirmDeleteFlow()}
      />
    </>
  );
}
