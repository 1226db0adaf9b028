import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { getFlow, getProjectFlows, listFlowSteps, updateFlowMetadata, updateFlowStep, type Flow } from "@/lib/api/flows";
import { FlowNotFound, readAccessToken, resolveFlowId } from "../api";
import { calculateFlowDepth, errorMessage } from "../flow-rules";
import { sortSteps, type FlowStep } from "../flow-record";
import { stepFieldBody } from "../step-model";

/**
 * The flow the address names and its steps: loaded whenever the address names
 * another flow, reloaded after changes, and saved field by field.
 */
export function useFlowDetails(flowId: string) {
  const [flow, setFlow] = useState<Flow | null>(null);
  const [steps, setSteps] = useState<FlowStep[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [resolvedId, setResolvedId] = useState<string | null>(null);
  const [depth, setDepth] = useState(0);

  const workingId = resolvedId ?? (flow ? flow.id : null) ?? flowId;

  // Loading, whenever the address names another flow.
  useEffect(() => {
    let current = true;
    setFlow(null);
    setSteps([]);
    setLoadError(null);
    setLoading(true);
    setResolvedId(null);
    void (async () => {
      try {
        if (!flowId) {
          setLoadError("No flow ID provided");
          return;
        }
        const token = await readAccessToken();
        if (!token) {
          if (current) setLoadError("Authentication required");
          return;
        }
        const id = await resolveFlowId(flowId);
        if (!current) return;
        setResolvedId(id);
        const { flow: loaded } = await getFlow(id, token);
        const { steps: list } = await listFlowSteps(id, token);
        if (!current) return;
        setFlow(loaded);
        setSteps(sortSteps(list));
        let d = 0;
        if (typeof loaded.project_id === "string" && loaded.project_id) {
          try {
            const all = await getProjectFlows(loaded.project_id, token);
            d = calculateFlowDepth(loaded, new Map(all.map((f) => [f.id, { parent_flow_id: f.parent_flow_id }])));
          } catch (e) {
            console.error("Failed to calculate flow depth:", e);
          }
        }
        if (current) setDepth(d);
      } catch (e) {
        if (!current) return;
        if (e instanceof FlowNotFound) {
          setLoadError("Flow not found");
          return;
        }
        setLoadError("Failed to load flow");
        toast.error("Failed to load flow", { description: errorMessage(e) ?? "Please try again." });
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [flowId]);

  const reloadSteps = useCallback(async (token: string) => {
    const { steps: list } = await listFlowSteps(workingId, token);
    setSteps(sortSteps(list));
  }, [workingId]);

  const reloadFlowData = useCallback(async () => {
    const token = await readAccessToken();
    if (!token) return;
    try {
      const { flow: loaded } = await getFlow(workingId, token);
      const { steps: list } = await listFlowSteps(workingId, token);
      setFlow(loaded);
      setSteps(sortSteps(list));
    } catch (e) {
      console.error("Failed to refresh flow data", e);
    }
  }, [workingId]);

  const saveFlowField = async (fields: Record<string, unknown>) => {
    const token = await readAccessToken();
    if (!token) {
      toast.error("Authentication required");
      throw new Error("Authentication required");
    }
    try {
      const { flow: updated } = await updateFlowMetadata(workingId, fields, token);
      setFlow(updated);
      toast.success("Flow updated");
    } catch (e) {
      toast.error(`Failed to update flow: ${errorMessage(e) ?? "Unknown error"}`);
      throw e;
    }
  };

  const saveStepField = async (stepId: string, field: string, value: unknown) => {
    const step = steps.find((s) => s.id === stepId);
    if (!step) {
      toast.error("Step not found. Please refresh the page.");
      throw new Error("Step not found. Please refresh the page.");
    }
    const token = await readAccessToken();
    if (!token) {
      toast.error("Authentication required");
      throw new Error("Authentication required");
    }
    try {
      await updateFlowStep(workingId, stepId, stepFieldBody(step, field, value), token);
      await reloadSteps(token);
      toast.success("Step updated");
    } catch (e) {
      toast.error(`Failed to update step: ${errorMessage(e) ?? "Unknown error"}`);
      throw e;
    }
  };

  return { flow, setFlow, steps, loading, loadError, depth, workingId, reloadSteps, reloadFlowData, saveFlowField, saveStepField };
}

export type FlowDetails = ReturnType<typeof useFlowDetails>;
