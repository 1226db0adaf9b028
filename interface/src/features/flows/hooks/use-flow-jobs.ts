import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { useEnsureConnection } from "@/features/connection/ensure";
import { isCompleteEvent, isErrorEvent, type ProgressUpdate } from "@/features/connection/progress";
import { useDesktopConnection } from "@/features/connection/store";
import type { RunConfiguration } from "@/features/executions/components/ExecutionConfigDialog";
import { detailsPath } from "@/features/executions/components/ExecutionGroups";
import { executeFlow } from "@/lib/api/executions";
import { generateFuzzingFlows, refineFlow } from "@/lib/api/flows";
import { readAccessToken } from "../api";
import { errorMessage } from "../flow-rules";
import { plural, type EdgeCaseOptions } from "../scenarios";
import type { FlowDetails } from "./use-flow-details";

export type RefineStatus = "idle" | "running" | "completed" | "failed";

/** The jobs a flow's editor starts on the agent: a run, a refinement and an edge-case generation. */
export function useFlowJobs(
  flowId: string,
  { flow, setFlow, workingId, reloadSteps, reloadFlowData }: Pick<FlowDetails, "flow" | "setFlow" | "workingId" | "reloadSteps" | "reloadFlowData">,
  onEdgeCasesGenerated: (parentFlowId: string) => void,
) {
  const navigate = useNavigate();
  const { ensureConnection } = useEnsureConnection();
  const [refineOpen, setRefineOpen] = useState(false);
  const [refineBusy, setRefineBusy] = useState(false);
  const [refineStatus, setRefineStatus] = useState<RefineStatus>("idle");
  const [refineTaskId, setRefineTaskId] = useState<string | null>(null);
  const [edgeOpen, setEdgeOpen] = useState(false);
  const [edgeBusy, setEdgeBusy] = useState(false);
  const [runOpen, setRunOpen] = useState(false);
  const [executing, setExecuting] = useState(false);
  const tokenAtMount = useRef<Promise<string | null> | null>(null);

  if (!tokenAtMount.current) tokenAtMount.current = readAccessToken();

  // Another flow has no refinement running yet.
  useEffect(() => {
    setRefineStatus("idle");
    setRefineTaskId(null);
  }, [flowId]);

  // Following a refinement through the progress updates of its task (or of the flow).
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  const progressVersion = useDesktopConnection((s) => s.progressVersion);
  useEffect(() => {
    const key = [refineTaskId, workingId].find((k): k is string => !!k && !!progressUpdates[k]?.length);
    if (!key) return;
    const list = progressUpdates[key];
    const latest = list[list.length - 1];
    const failed = isErrorEvent(latest.type) || latest.status === "failed";
    const completed = !failed && (isCompleteEvent(latest.type) || latest.status === "completed");
    if (failed) {
      if (refineStatus !== "failed") {
        setRefineStatus("failed");
        setRefineTaskId(null);
        toast.error(latest.message || "Flow refinement failed");
      }
    } else if (completed) {
      if (refineStatus !== "completed") {
        setRefineStatus("completed");
        setRefineTaskId(null);
        void reloadFlowData().then(() => toast.success("Flow refinement complete"));
      }
    } else if (refineStatus === "idle") {
      setRefineStatus("running");
    }
  }, [progressUpdates, progressVersion, refineTaskId, workingId, refineStatus, reloadFlowData]);

  const refineKey = [refineTaskId, workingId].find((k): k is string => !!k && !!progressUpdates[k]?.length);
  const refineUpdates: ProgressUpdate[] = refineKey ? progressUpdates[refineKey] : [];

  const runFlow = async (config: RunConfiguration) => {
    if (!(await ensureConnection())) return;
    setExecuting(true);
    try {
      const token = await readAccessToken();
      if (!token) {
        toast.error("Authentication required");
        return;
      }
      const { execution_id } = await executeFlow(workingId, token, { browserProfileId: config.browserProfileId, personaId: config.personaId });
      toast.success("Test execution started", { description: "Watch the progress panel for live updates." });
      setRunOpen(false);
      navigate(detailsPath(execution_id, flowId));
    } catch (e) {
      console.error("Failed to start execution:", e);
      toast.error("Failed to start execution", { description: errorMessage(e) ?? "Please try again." });
    } finally {
      setExecuting(false);
    }
  };

  const refine = async (instructions?: string) => {
    if (!workingId || !(await ensureConnection())) return;
    setRefineBusy(true);
    try {
      const token = await readAccessToken();
      if (!token) {
        toast.error("Authentication required");
        return;
      }
      const answer = await refineFlow(workingId, token, instructions);
      setRefineTaskId(answer.task_id ?? null);
      if (answer.flow) {
        setFlow(answer.flow);
        await reloadSteps(token);
        setRefineStatus("completed");
        setRefineOpen(false);
        toast.success("Flow refined successfully");
        return;
      }
      const status = answer.status ?? "running";
      if (status === "running") {
        setRefineStatus("running");
        setRefineOpen(false);
        toast.success("Flow refinement started", { description: answer.message || "Watch live updates in the progress panel below." });
      } else if (status === "failed") {
        setRefineStatus("failed");
        toast.error(answer.message || "Failed to refine flow");
      } else if (status === "completed") {
        await reloadFlowData();
        setRefineStatus("completed");
        setRefineOpen(false);
        toast.success("Flow refined successfully");
      } else {
        await reloadFlowData();
        setRefineOpen(false);
        toast.success("Flow refinement triggered");
      }
    } catch (e) {
      toast.error("Failed to refine flow", { description: errorMessage(e) ?? "Please try again." });
    } finally {
      setRefineBusy(false);
    }
  };

  const generateEdgeCases = async (options: EdgeCaseOptions) => {
    const projectId = flow && typeof flow.project_id === "string" ? flow.project_id : "";
    if (!projectId || !workingId) {
      toast.error("Project missing for this flow");
      return;
    }
    if (!(await ensureConnection())) return;
    const token = await tokenAtMount.current;
    const focuses: (string | undefined)[] = options.scenarioTypes.length ? options.scenarioTypes : [undefined];
    for (const focus of focuses) {
      setEdgeBusy(true);
      try {
        if (!token) throw new Error("Project ID and access token are required");
        await generateFuzzingFlows(
          projectId,
          { parentFlowId: workingId, maxScenarios: options.maxScenarios, scenarioType: focus, customInstructions: options.customInstructions },
          token,
        );
      } catch (e) {
        toast.error("Failed to start edge case generation", { description: errorMessage(e) ?? "Please try again" });
        return;
      } finally {
        setEdgeBusy(false);
      }
    }
    toast.success("Edge case generation started!", {
      description: `Started ${plural(focuses.length, "generation task")}. The list will update when complete.`,
    });
    setEdgeOpen(false);
    onEdgeCasesGenerated(flow?.id ?? workingId);
  };

  return {
    runOpen,
    setRunOpen,
    executing,
    runFlow,
    refineOpen,
    setRefineOpen,
    refineBusy,
    refineStatus,
    refineUpdates,
    refine,
    edgeOpen,
    setEdgeOpen,
    edgeBusy,
    generateEdgeCases,
  };
}

export type FlowJobs = ReturnType<typeof useFlowJobs>;
