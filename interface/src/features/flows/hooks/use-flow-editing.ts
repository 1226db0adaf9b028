import { useState } from "react";
import { toast } from "sonner";
import { createFlowStep, deleteFlow, deleteFlowStep, moveFlowStep, updateFlowStep } from "@/lib/api/flows";
import { readAccessToken } from "../api";
import { errorMessage } from "../flow-rules";
import { num, type FlowStep } from "../flow-record";
import { buildStepBody, type StepFormValues } from "../step-model";
import type { FlowDetails } from "./use-flow-details";

export type StepEditor = { mode: "create" } | { mode: "edit"; step: FlowStep } | null;

/** The step sheet, the moves and the deletions of a flow's editor. */
export function useFlowEditing({ workingId, steps, reloadSteps }: Pick<FlowDetails, "workingId" | "steps" | "reloadSteps">, onFlowDeleted: () => void) {
  const [editor, setEditor] = useState<StepEditor>(null);
  const [savingStep, setSavingStep] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<FlowStep | null>(null);
  const [deleteFlowOpen, setDeleteFlowOpen] = useState(false);

  const saveStep = async (values: StepFormValues) => {
    setSavingStep(true);
    try {
      const token = await readAccessToken();
      if (!token) return;
      const editing = editor?.mode === "edit" ? editor.step : undefined;
      const number = editing ? (num(editing.step_number) ?? steps.length) : steps.length + 1;
      const body = buildStepBody(values, editing, number);
      if (editing) await updateFlowStep(workingId, editing.id, body, token);
      else await createFlowStep(workingId, body, token);
      toast.success(editing ? "Step updated" : "Step created");
      await reloadSteps(token);
      setEditor(null);
    } catch (e) {
      toast.error("Failed to save step", { description: errorMessage(e) ?? "Please try again." });
    } finally {
      setSavingStep(false);
    }
  };

  const moveStep = async (stepId: string, targetPosition: number) => {
    const token = await readAccessToken();
    try {
      if (!token) throw new Error("Authentication required");
      await moveFlowStep(workingId, stepId, targetPosition, token);
      await reloadSteps(token);
      toast.success("Step moved successfully");
    } catch (e) {
      toast.error("Failed to move step", { description: errorMessage(e) ?? "Please try again." });
      throw e;
    }
  };

  const confirmDeleteStep = async () => {
    const step = pendingDelete;
    setPendingDelete(null);
    if (!step) return;
    const token = await readAccessToken();
    try {
      if (!token) throw new Error("Authentication required");
      await deleteFlowStep(workingId, step.id, token);
      await reloadSteps(token);
      toast.success("Step deleted");
    } catch (e) {
      toast.error("Failed to delete step", { description: errorMessage(e) ?? "Please try again." });
    }
  };

  const confirmDeleteFlow = async () => {
    setDeleteFlowOpen(false);
    const token = await readAccessToken();
    try {
      if (!token) throw new Error("Authentication required");
      await deleteFlow(workingId, token);
      toast.success("Flow deleted");
      onFlowDeleted();
    } catch (e) {
      toast.error("Failed to delete flow", { description: errorMessage(e) ?? "Please try again." });
    }
  };

  return {
    editor,
    setEditor,
    savingStep,
    pendingDelete,
    setPendingDelete,
    deleteFlowOpen,
    setDeleteFlowOpen,
    saveStep,
    moveStep,
    confirmDeleteStep,
    confirmDeleteFlow,
  };
}

export type FlowEditing = ReturnType<typeof useFlowEditing>;
