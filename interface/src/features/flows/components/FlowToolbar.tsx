import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import type { FlowJobs } from "../hooks/use-flow-jobs";

export interface FlowToolbarProps {
  jobs: FlowJobs;
  /** Edge cases of a deeply nested flow are not generated; the button says why. */
  edgeDisabledByDepth: boolean;
  onNewStep: () => void;
  onDeleteFlow: () => void;
}

/** The flow editor's actions: the jobs it starts, a new step, deleting the flow. */
export function FlowToolbar({ jobs, edgeDisabledByDepth, onNewStep, onDeleteFlow }: FlowToolbarProps) {
  const edgeButton = (
    <Button variant="outline" disabled={jobs.edgeBusy || edgeDisabledByDepth} onClick={() => jobs.setEdgeOpen(true)}>
      Edge Cases
    </Button>
  );
  return (
    <div className="row toolbar">
      <Button variant="outline" onClick={() => jobs.setRunOpen(true)}>
        Run
      </Button>
      <Button variant="outline" disabled={jobs.refineBusy || jobs.refineStatus === "running"} onClick={() => jobs.setRefineOpen(true)}>
        Refine
      </Button>
      {edgeDisabledByDepth ? (
        <Tooltip content="Edge case generation is disabled for deeply nested flows">
          <span tabIndex={0}>{edgeButton}</span>
        </Tooltip>
      ) : (
        edgeButton
      )}
      <Button onClick={onNewStep}>+ New Step</Button>
      <Button variant="ghost" aria-label="Delete flow" onClick={onDeleteFlow}>
        <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
          <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6" />
        </svg>
      </Button>
    </div>
  );
}
