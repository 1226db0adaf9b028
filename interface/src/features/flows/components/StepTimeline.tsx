import { Badge } from "@/components/ui/badge";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import type { Flow } from "@/lib/api/flows";
import { customInstructionsRule } from "../flow-rules";
import { num, str, type FlowStep } from "../flow-record";
import { InlineTextField, type EditingScope } from "./InlineFields";
import { StepCard } from "./StepCard";
import { StepOverview } from "./StepOverview";

export interface StepTimelineProps {
  flow: Flow;
  steps: FlowStep[];
  scope: EditingScope;
  activeStepId: string | null;
  /** The ref callback for a step's card, so that the panel can scroll to it. */
  cardRef: (stepId: string) => (el: HTMLDivElement | null) => void;
  onSelect: (stepId: string) => void;
  onMove: (stepId: string, targetPosition: number) => Promise<void>;
  onSaveStepField: (stepId: string, field: string, value: unknown) => Promise<void>;
  onSaveFlowField: (fields: Record<string, unknown>) => Promise<void>;
  onEditStep: (step: FlowStep) => void;
  onDeleteStep: (step: FlowStep) => void;
}

/** The flow's steps in order, with their overview and the flow's custom instructions. */
export function StepTimeline({ flow, steps, scope, activeStepId, cardRef, onSelect, onMove, onSaveStepField, onSaveFlowField, onEditStep, onDeleteStep }: StepTimelineProps) {
  const customInstructions = str(flow.custom_instructions);
  const stepCount = steps.length || num(flow.step_count) || 0;
  return (
    <section className="steps-section">
      <div className="row space-between">
        <div>
          <h3>Step Timeline</h3>
          <p className="muted small">Click a step to edit, or drag to reorder.</p>
        </div>
        <Badge variant="secondary">{`${stepCount} steps`}</Badge>
      </div>
      <StepOverview steps={steps} activeStepId={activeStepId} onSelect={onSelect} onMove={onMove} />
      {steps.length === 0 ? (
        <p className="muted">No steps yet. Click 'New Step' above to add the first action in this test flow.</p>
      ) : (
        steps.map((s) => (
          <StepCard
            key={s.id}
            ref={cardRef(s.id)}
            step={s}
            scope={scope}
            onSaveField={onSaveStepField}
            onEdit={() => onEditStep(s)}
            onDelete={() => onDeleteStep(s)}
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
            onSave={(v) => onSaveFlowField({ custom_instructions: v })}
          />
        </CollapsibleContent>
      </Collapsible>
    </section>
  );
}
