import { Spinner } from "@/components/ui/spinner";
import { calculateLatestPercentage, type ProgressUpdate } from "@/features/connection/progress";
import { ExecutionConfigDialog } from "@/features/executions/components/ExecutionConfigDialog";
import type { Flow } from "@/lib/api/flows";
import { str } from "../flow-record";
import type { FlowJobs } from "../hooks/use-flow-jobs";
import { EdgeCaseDialog, RefineFlowDialog } from "./JobDialogs";

/** The running refinement's latest message and share done. */
export function RefineProgress({ updates }: { updates: ProgressUpdate[] }) {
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

/** The dialogs that configure the flow's jobs before they start. */
export function FlowJobDialogs({ flow, jobs }: { flow: Flow; jobs: FlowJobs }) {
  return (
    <>
      <ExecutionConfigDialog open={jobs.runOpen} onOpenChange={jobs.setRunOpen} flowName={str(flow.name)} onConfirm={jobs.runFlow} isExecuting={jobs.executing} />
      <RefineFlowDialog open={jobs.refineOpen} onOpenChange={jobs.setRefineOpen} flow={flow} onSubmit={jobs.refine} submitting={jobs.refineBusy} />
      <EdgeCaseDialog open={jobs.edgeOpen} onOpenChange={jobs.setEdgeOpen} flow={flow} onConfirm={jobs.generateEdgeCases} generating={jobs.edgeBusy} />
    </>
  );
}
