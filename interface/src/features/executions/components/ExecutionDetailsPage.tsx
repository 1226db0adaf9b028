import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { useAuth } from "@/features/auth/store";
import { useDesktopConnection } from "@/features/connection/store";
import { isTerminalEvent } from "@/features/connection/progress";
import { cancelFlowExecution, getExecutionById, type Execution } from "@/lib/api/executions";
import { getFlow, type Flow } from "@/lib/api/flows";
import { getPersona, type Persona } from "@/lib/api/personas";
import { currentAccessToken, messageOf } from "@/lib/api/access-token";
import { ExecutionStepInspector } from "../step-review/StepReview";
import { deriveLiveState, isLive, type LiveState } from "../calc";
import { ExecutionOverview } from "./ExecutionOverview";
import { ExecutionStatusBadge } from "./ExecutionStatusBadge";
import { LiveExecutionPanel } from "./LiveExecutionPanel";

export const END_RELOAD_DELAY_MS = 1_000;

/**
 * Reloads the execution a second after each recomputation of the live state that
 * finds the run ended. The live state follows every progress update of any job,
 * so after the end each further update brings the record up to date once more.
 */
export function useReloadOnRunEnd(live: LiveState | null, reload: () => void) {
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(() => {
    if (!live || !isTerminalEvent(live.eventType)) return;
    timers.current.push(setTimeout(() => reloadRef.current(), END_RELOAD_DELAY_MS));
  }, [live]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
}

export function ExecutionDetailsPage() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const flowId = params.get("flowId") ?? "";
  const navigate = useNavigate();
  const profile = useAuth((s) => s.profile);
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  const [execution, setExecution] = useState<Execution | null>(null);
  const [flow, setFlow] = useState<Flow | null>(null);
  const [persona, setPersona] = useState<Persona | null>(null);
  const [loading, setLoading] = useState(true);
  const [cancelling, setCancelling] = useState(false);

  const load = useCallback(async () => {
    if (!profile || !flowId) return;
    try {
      const token = await currentAccessToken();
      if (!token) return;
      const [record, flowAnswer] = await Promise.all([getExecutionById(id, token), getFlow(flowId, token).catch(() => null)]);
      setExecution(record);
      if (flowAnswer?.flow) setFlow(flowAnswer.flow);
      if (record.persona_id) {
        try {
          setPersona(await getPersona(record.persona_id, token));
        } catch (e) {
          console.warn("Failed to fetch persona details:", e);
        }
      }
    } catch (e) {
      console.error("Failed to fetch execution:", e);
      toast.error("Failed to load execution details", { description: messageOf(e, "Please try again.") });
    } finally {
      setLoading(false);
    }
  }, [profile, id, flowId]);

  useEffect(() => {
    void load();
  }, [load]);

  const live = useMemo(() => deriveLiveState(progressUpdates[id], execution?.steps_total), [progressUpdates, id, execution?.steps_total]);
  useReloadOnRunEnd(live, () => void load());

  const stop = async () => {
    if (!flowId || cancelling) return;
    setCancelling(true);
    try {
      const token = await currentAccessToken();
      if (!token) return;
      await cancelFlowExecution(flowId, id, token);
      toast.success("Execution cancelled");
      void load();
    } catch (e) {
      console.error("Failed to cancel execution:", e);
      toast.error("Failed to cancel execution");
    } finally {
      setCancelling(false);
    }
  };

  if (loading) {
    return (
      <section className="page stack" data-testid="execution-loading">
        <div className="skeleton" />
        <div className="skeleton tall" />
        <div className="grid-2">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="skeleton" />
          ))}
        </div>
      </section>
    );
  }
  if (!execution) {
    return (
      <section className="page center">
        <h1>Execution Not Found</h1>
        <p className="muted">The execution you're looking for doesn't exist or you don't have access.</p>
      </section>
    );
  }
  const running = isLive(execution.status);
  return (
    <section className="page stack" data-testid="execution-details">
      <header className="row space-between">
        <div className="row">
          <Button variant="ghost" size="icon" aria-label="Back to executions" onClick={() => navigate("/executions")}>
            ←
          </Button>
          <div>
            <div className="row">
              <h1 className="no-margin">{execution.flow_name || "Test Execution"}</h1>
              <ExecutionStatusBadge status={execution.status} />
            </div>
            {execution.project_name ? <span className="muted small">{execution.project_name}</span> : null}
          </div>
        </div>
        <div className="row">
          <Link className="btn btn-outline btn-md" to={`/flows?id=${encodeURIComponent(flowId)}`}>
            View Flow
          </Link>
          {running ? (
            <Button variant="danger" disabled={cancelling} onClick={() => void stop()}>
              <span aria-hidden>■</span> {cancelling ? "Stopping..." : "Stop"}
            </Button>
          ) : null}
        </div>
      </header>
      <h2>Execution Overview</h2>
      <ExecutionOverview execution={execution} flow={flow} persona={persona} />
      {running ? <LiveExecutionPanel execution={execution} live={live} /> : null}
      <h2>Execution Steps</h2>
      <ExecutionStepInspector stepExecutions={execution.step_executions ?? []} currentStepNumber={live?.currentStep} />
    </section>
  );
}
