import { useEffect, useMemo, useState } from "react";
import { Spinner } from "@/components/ui/spinner";
import { MAX_FUZZING_DEPTH } from "../flow-rules";
import { useActiveStep } from "../hooks/use-active-step";
import { useFlowDetails } from "../hooks/use-flow-details";
import { useFlowEditing, type StepEditor } from "../hooks/use-flow-editing";
import { useFlowJobs } from "../hooks/use-flow-jobs";
import { FlowEditDialogs } from "./FlowEditDialogs";
import { FlowHeader, FlowTargetUrlCard } from "./FlowHeader";
import { FlowJobDialogs, RefineProgress } from "./FlowJobs";
import { FlowToolbar } from "./FlowToolbar";
import type { EditingScope } from "./InlineFields";
import { StepTimeline } from "./StepTimeline";

export interface FlowDetailsPanelProps {
  flowId: string;
  onFlowDeleted: () => void;
  onEdgeCasesGenerated: (parentFlowId: string) => void;
}

export function FlowDetailsPanel({ flowId, onFlowDeleted, onEdgeCasesGenerated }: FlowDetailsPanelProps) {
  const details = useFlowDetails(flowId);
  const jobs = useFlowJobs(flowId, details, onEdgeCasesGenerated);
  const editing = useFlowEditing(details, onFlowDeleted);
  const { flow, steps, loading, loadError, depth } = details;
  const { activeStepId, scrollRef, cardRef, jumpTo } = useActiveStep(steps);
  const [openId, setOpenId] = useState<string | null>(null);
  const scope: EditingScope = useMemo(() => ({ openId, setOpenId }), [openId]);

  // Another flow opens with none of its fields in edit.
  useEffect(() => setOpenId(null), [flowId]);

  // The step sheet opens with every field edited in place closed.
  const openEditor = (next: StepEditor) => {
    setOpenId(null);
    editing.setEditor(next);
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

  return (
    <div className="flow-panel" ref={scrollRef} data-testid="flow-panel">
      <FlowHeader
        flow={flow}
        scope={scope}
        onSave={details.saveFlowField}
        toolbar={
          <FlowToolbar
            jobs={jobs}
            edgeDisabledByDepth={depth >= MAX_FUZZING_DEPTH}
            onNewStep={() => openEditor({ mode: "create" })}
            onDeleteFlow={() => editing.setDeleteFlowOpen(true)}
          />
        }
      />

      {jobs.refineStatus === "running" ? <RefineProgress updates={jobs.refineUpdates} /> : null}

      <FlowTargetUrlCard flow={flow} scope={scope} onSave={details.saveFlowField} />

      <StepTimeline
        flow={flow}
        steps={steps}
        scope={scope}
        activeStepId={activeStepId}
        cardRef={cardRef}
        onSelect={jumpTo}
        onMove={editing.moveStep}
        onSaveStepField={details.saveStepField}
        onSaveFlowField={details.saveFlowField}
        onEditStep={(step) => openEditor({ mode: "edit", step })}
        onDeleteStep={editing.setPendingDelete}
      />

      <FlowEditDialogs flow={flow} editing={editing} />
      <FlowJobDialogs flow={flow} jobs={jobs} />
    </div>
  );
}
