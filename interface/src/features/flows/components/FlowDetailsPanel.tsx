import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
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
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "@/components/ui/sheet";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip } from "@/components/ui/tooltip";
import { useEnsureConnection } from "@/features/connection/ensure";
import { calculateLatestPercentage, isCompleteEvent, isErrorEvent, type ProgressUpdate } from "@/features/connection/progress";
import { useDesktopConnection } from "@/features/connection/store";
import { ExecutionConfigDialog, type RunConfiguration } from "@/features/executions/components/ExecutionConfigDialog";
import { detailsPath } from "@/features/executions/components/ExecutionGroups";
import { executeFlow } from "@/lib/api/executions";
import {
  createFlowStep,
  deleteFlow,
  deleteFlowStep,
  generateFuzzingFlows,
  getFlow,
  getProjectFlows,
  listFlowSteps,
  moveFlowStep,
  refineFlow,
  updateFlowMetadata,
  updateFlowStep,
  type Flow,
} from "@/lib/api/flows";
import { FlowNotFound, readAccessToken, resolveFlowId } from "../api";
import {
  MAX_FUZZING_DEPTH,
  calculateFlowDepth,
  customInstructionsRule,
  errorMessage,
  flowDescriptionRule,
  flowNameRule,
  formatTimeout,
  httpUrlRule,
  retriesRule,
  timeoutRule,
} from "../flow-rules";
import { plural, type EdgeCaseOptions } from "../scenarios";
import { buildStepBody, newStepValues, stepFieldBody, stepValues, type StepFormValues, type StepRecord } from "../step-model";
import { InlineNumberField, InlineSelectField, InlineTagsField, InlineTextField, InlineUrlField, type EditingScope } from "./InlineFields";
import { EdgeCaseDialog, RefineFlowDialog } from "./JobDialogs";
import { StepCard } from "./StepCard";
import { StepForm } from "./StepForm";
import { StepOverview } from "./StepOverview";

type Step = StepRecord & { id: string };
type RefineStatus = "idle" | "running" | "completed" | "failed";
type Priority = "critical" | "high" | "medium" | "low";

const PRIORITIES: { value: Priority; label: string }[] = [
  { value: "critical", label: "Critical" },
  { value: "high", label: "High" },
  { value: "medium", label: "Medium" },
  { value: "low", label: "Low" },
];

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

function sortSteps(list: unknown): Step[] {
  const steps = (Array.isArray(list) ? list : []).filter((s): s is Step => !!s && typeof s === "object" && typeof (s as Step).id === "string");
  return [...steps].sort((a, b) => (num(a.step_number) ?? 0) - (num(b.step_number) ?? 0));
}

function formatUpdated(value: unknown): string {
  if (typeof value !== "string" || !value) return "—";
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString();
}

const percent = (v: unknown) => (num(v) === undefined ? null : `${Math.round((v as number) * 100)}%`);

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

/** The running refinement's latest message and share done. */
function RefineProgress({ updates }: { updates: ProgressUpdate[] }) {
  const latest = updates[updates.length - 1];
  const pct = Math.round(calculateLatestPercentage(updates, "running", latest?.percentage));
  return (
    <div className="alert refine-progress" role="status" data-testid="refine-progress">
      <div className="row space-between">
        <strong>
          <Spinner /> Refining flow
        </strong>
        <span className="muted small">{`${pct}%`}</span>
      </div>
      <span className="muted small">{latest?.message || "Reviewing current flow..."}</span>
    </div>
  );
}

type StepEditor = { mode: "create" } | { mode: "edit"; step: Step } | null;

export interface FlowDetailsPanelProps {
  flowId: string;
  onFlowDeleted: () => void;
  onEdgeCasesGenerated: (parentFlowId: string) => void;
}

export function FlowDetailsPanel({ flowId, onFlowDeleted, onEdgeCasesGenerated }: FlowDetailsPanelProps) {
  const navigate = useNavigate();
  const { ensureConnection } = useEnsureConnection();
  const [flow, setFlow] = useState<Flow | null>(null);
  const [steps, setSteps] = useState<Step[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [resolvedId, setResolvedId] = useState<string | null>(null);
  const [depth, setDepth] = useState(0);
  const [openId, setOpenId] = useState<string | null>(null);
  const [editor, setEditor] = useState<StepEditor>(null);
  const [savingStep, setSavingStep] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<Step | null>(null);
  const [deleteFlowOpen, setDeleteFlowOpen] = useState(false);
  const [refineOpen, setRefineOpen] = useState(false);
  const [refineBusy, setRefineBusy] = useState(false);
  const [refineStatus, setRefineStatus] = useState<RefineStatus>("idle");
  const [refineTaskId, setRefineTaskId] = useState<string | null>(null);
  const [edgeOpen, setEdgeOpen] = useState(false);
  const [edgeBusy, setEdgeBusy] = useState(false);
  const [activeStepId, setActiveStepId] = useState<string | null>(null);
  const [runOpen, setRunOpen] = useState(false);
  const [executing, setExecuting] = useState(false);
  const tokenAtMount = useRef<Promise<string | null> | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const cardRefs = useRef(new Map<string, HTMLDivElement>());

  if (!tokenAtMount.current) tokenAtMount.current = readAccessToken();
  const workingId = resolvedId ?? (flow ? flow.id : null) ?? flowId;
  const scope: EditingScope = useMemo(() => ({ openId, setOpenId }), [openId]);

  // Loading, whenever the address names another flow.
  useEffect(() => {
    let current = true;
    setFlow(null);
    setSteps([]);
    setLoadError(null);
    setLoading(true);
    setRefineStatus("idle");
    setRefineTaskId(null);
    setResolvedId(null);
    setOpenId(null);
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

  // The step whose card is most visible is the active one.
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        const visible = entries.filter((e) => e.isIntersecting).sort((a, b) => b.intersectionRatio - a.intersectionRatio);
        const id = visible[0]?.target.getAttribute("data-step-id");
        if (id) setActiveStepId(id);
      },
      { root, threshold: 0.5, rootMargin: "-100px 0px -100px 0px" },
    );
    for (const el of cardRefs.current.values()) observer.observe(el);
    return () => observer.disconnect();
  }, [steps]);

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

  const jumpTo = (stepId: string) => {
    const panel = scrollRef.current;
    const card = cardRefs.current.get(stepId);
    setActiveStepId(stepId);
    if (!panel || !card) return;
    const p = panel.getBoundingClientRect();
    const c = card.getBoundingClientRect();
    panel.scrollTo({ top: panel.scrollTop + c.top - p.top - p.height / 2 + c.height / 2, behavior: "smooth" });
  };

  if (loading) {
    return (
      <div className="flow-panel center" data-testid="flow-panel-loading">
        <Spinner />
      </div>
    );
  }
  if (loadError || !flow) {
    return (
      <div className="flow-panel">
        <div className="alert alert-destructive" role="alert">
          {loadError ?? "Flow not found"}
        </div>
      </div>
    );
  }

  const validation = flow.validation_results && typeof flow.validation_results === "object" ? (flow.validation_results as Record<string, unknown>) : null;
  const quality = validation ? (num(validation.semantic_description_quality) ?? num(validation.semantic_quality)) : undefined;
  const priority = (PRIORITIES.some((p) => p.value === flow.priority) ? flow.priority : "medium") as Priority;
  const tags = Array.isArray(flow.tags) ? flow.tags.filter((t): t is string => typeof t === "string") : [];
  const projectName = flow.project && typeof flow.project === "object" ? str((flow.project as Record<string, unknown>).name) : "";
  const edgeDisabledByDepth = depth >= MAX_FUZZING_DEPTH;
  const customInstructions = str(flow.custom_instructions);
  const stepCount = steps.length || num(flow.step_count) || 0;
  const errors = validation && Array.isArray(validation.errors) ? validation.errors.length : 0;
  const warnings = validation && Array.isArray(validation.warnings) ? validation.warnings.length : 0;

  const edgeButton = (
    <Button variant="outline" disabled={edgeBusy || edgeDisabledByDepth} onClick={() => setEdgeOpen(true)}>
      Edge Cases
    </Button>
  );

  return (
    <div className="flow-panel" ref={scrollRef} data-testid="flow-panel">
      <header className="flow-header">
        <div className="row space-between wrap">
          <div className="row">
            <h2 className="flow-title">{str(flow.name)}</h2>
            {quality !== undefined ? (
              <span className={quality > 0.8 ? "tone-green" : "tone-amber"}>{`${Math.round(quality * 100)}% Semantic Quality`}</span>
            ) : null}
          </div>
          <div className="row toolbar">
            <Button variant="outline" onClick={() => setRunOpen(true)}>
              Run
            </Button>
            <Button variant="outline" disabled={refineBusy || refineStatus === "running"} onClick={() => setRefineOpen(true)}>
              Refine
            </Button>
            {edgeDisabledByDepth ? (
              <Tooltip content="Edge case generation is disabled for deeply nested flows">
                <span tabIndex={0}>{edgeButton}</span>
              </Tooltip>
            ) : (
              edgeButton
            )}
            <Button
              onClick={() => {
                setOpenId(null);
                setEditor({ mode: "create" });
              }}
            >
              + New Step
            </Button>
            <Button variant="ghost" aria-label="Delete flow" onClick={() => setDeleteFlowOpen(true)}>
              <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
                <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6" />
              </svg>
            </Button>
          </div>
        </div>
        <div className="row wrap">
          <div className="grow">
            <InlineTextField
              label="Flow name"
              value={str(flow.name)}
              placeholder="Enter a descriptive name"
              validator={flowNameRule}
              fieldId="flow-name"
              scope={scope}
              onSave={(v) => saveFlowField({ name: v })}
            />
          </div>
          <InlineSelectField
            label="Flow priority"
            value={priority}
            options={PRIORITIES}
            fieldId="flow-priority"
            scope={scope}
            render={(v) => <Badge className={`priority-${v}`}>{`${v.charAt(0).toUpperCase()}${v.slice(1)} priority`}</Badge>}
            onSave={(v) => saveFlowField({ priority: v })}
          />
        </div>
        <InlineTextField
          label="Flow description"
          multiline
          value={str(flow.description)}
          placeholder="Describe what this flow tests..."
          validator={flowDescriptionRule}
          fieldId="flow-description"
          scope={scope}
          onSave={(v) => saveFlowField({ description: v })}
        />
        <p className="muted small">
          {projectName ? `${projectName} • ` : ""}
          {flow.version !== undefined && flow.version !== null ? `v${String(flow.version)} • ` : ""}
          {`Last updated ${formatUpdated(flow.updated_at)}`}
        </p>
        <InlineTagsField
          label="Flow tags"
          value={tags}
          placeholder="e.g., smoke-test, login, critical"
          fieldId="flow-tags"
          scope={scope}
          onSave={(v) => saveFlowField({ tags: v })}
        />
        {validation ? (
          <div className="validation-block row wrap">
            {percent(validation.assertion_coverage) ? <span>{`Assertion Coverage ${percent(validation.assertion_coverage)}`}</span> : null}
            {quality !== undefined ? <span>{`Semantic Quality ${Math.round(quality * 100)}%`}</span> : null}
            {errors > 0 ? <span>{`Blocking Issues ${errors}`}</span> : null}
            {warnings > 0 ? <span>{`Warnings ${warnings}`}</span> : null}
            <span className="row">
              Timeout:
              <InlineNumberField
                label="Flow timeout"
                value={num(flow.timeout_ms) ?? null}
                placeholder="30000"
                unit="ms"
                format={formatTimeout}
                validator={timeoutRule}
                fieldId="flow-timeout"
                scope={scope}
                onSave={(v) => saveFlowField({ timeout_ms: v })}
              />
            </span>
            <span className="row">
              Max retries:
              <InlineNumberField
                label="Max retries"
                value={num(flow.max_retries) ?? null}
                placeholder="Inherited"
                validator={retriesRule}
                fieldId="flow-max-retries"
                scope={scope}
                onSave={(v) => saveFlowField({ max_retries: v })}
              />
            </span>
          </div>
        ) : null}
      </header>

      {refineStatus === "running" ? <RefineProgress updates={refineUpdates} /> : null}

      <Card>
        <CardHeader>
          <CardTitle>Target URL</CardTitle>
          <CardDescription>The starting URL where this test flow begins.</CardDescription>
        </CardHeader>
        <CardContent>
          <InlineUrlField
            label="Target URL"
            value={str(flow.target_url)}
            placeholder="https://example.com"
            validator={httpUrlRule}
            fieldId="flow-target-url"
            scope={scope}
            onSave={(v) => saveFlowField({ target_url: v })}
          />
        </CardContent>
      </Card>

      <section className="steps-section">
        <div className="row space-between">
          <div>
            <h3>Step Timeline</h3>
            <p className="muted small">Click a step to edit, or drag to reorder.</p>
          </div>
          <Badge variant="secondary">{`${stepCount} steps`}</Badge>
        </div>
        <StepOverview steps={steps} activeStepId={activeStepId} onSelect={jumpTo} onMove={moveStep} />
        {steps.length === 0 ? (
          <p className="muted">No steps yet. Click 'New Step' above to add the first action in this test flow.</p>
        ) : (
          steps.map((s) => (
            <StepCard
              key={s.id}
              ref={(el) => {
                if (el) cardRefs.current.set(s.id, el);
                else cardRefs.current.delete(s.id);
              }}
              step={s}
              scope={scope}
              onSaveField={saveStepField}
              onEdit={() => {
                setOpenId(null);
                setEditor({ mode: "edit", step: s });
              }}
              onDelete={() => setPendingDelete(s)}
            />
          ))
        )}
        <Collapsible className="custom-instructions">
          <CollapsibleTrigger className="link">
            Custom Instructions {customInstructions ? <Badge variant="secondary">Configured</Badge> : null}
          </CollapsibleTrigger>
          <CollapsibleContent>
            <p className="muted small">Provide special instructions for the agent—like 'wait for page load' or 'skip CAPTCHA in staging'.</p>
            <InlineTextField
              label="Custom instructions"
              multiline
              value={customInstructions}
              placeholder="e.g., Always wait 2 seconds after login before proceeding..."
              validator={customInstructionsRule}
              fieldId="flow-custom-instructions"
              scope={scope}
              onSave={(v) => saveFlowField({ custom_instructions: v })}
            />
          </CollapsibleContent>
        </Collapsible>
      </section>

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
              onSubmit={saveStep}
              onCancel={() => setEditor(null)}
              submitLabel={editor.mode === "edit" ? "Update Step" : "Create Step"}
              isSubmitting={savingStep}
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
        onConfirm={() => void confirmDeleteStep()}
      />
      <ConfirmDelete
        open={deleteFlowOpen}
        onOpenChange={setDeleteFlowOpen}
        title="Delete Test Flow?"
        text={`Are you sure you want to delete "${str(flow.name)}"? This will permanently remove the flow and all its steps. `}
        action="Delete Flow"
        onConfirm={() => void confirmDeleteFlow()}
      />

      <ExecutionConfigDialog open={runOpen} onOpenChange={setRunOpen} flowName={str(flow.name)} onConfirm={runFlow} isExecuting={executing} />
      <RefineFlowDialog open={refineOpen} onOpenChange={setRefineOpen} flow={flow} onSubmit={refine} submitting={refineBusy} />
      <EdgeCaseDialog open={edgeOpen} onOpenChange={setEdgeOpen} flow={flow} onConfirm={generateEdgeCases} generating={edgeBusy} />
    </div>
  );
}
