import { forwardRef } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { httpUrlRule, stepDescriptionRule, stepNameRule } from "../flow-rules";
import { elementFieldCount, type StepRecord } from "../step-model";
import { ELEMENT_FIELDS, ELEMENT_FIELD_INFO, formatActionType } from "../vocabulary";
import { InlineTextField, InlineUrlField, type EditingScope } from "./InlineFields";
import { ClippedText, StepAssertionList, StepParameterSummary } from "./StepDisplay";

export interface StepCardProps {
  step: StepRecord & { id: string };
  scope: EditingScope;
  onSaveField: (stepId: string, field: string, value: unknown) => Promise<void>;
  onEdit: () => void;
  onDelete: () => void;
}

export const StepCard = forwardRef<HTMLDivElement, StepCardProps>(function StepCard({ step, scope, onSaveField, onEdit, onDelete }, ref) {
  const number = typeof step.step_number === "number" ? step.step_number : 0;
  const status = typeof step.last_execution_status === "string" ? step.last_execution_status : "";
  const description = typeof step.description === "string" ? step.description : "";
  const url = typeof step.url === "string" ? step.url : "";
  const idOf = (part: string) => `step-${step.id}-${part}`;
  const showsExtra = (part: string) => scope.openId === null || scope.openId === idOf(part);
  const elements = elementFieldCount(step);
  return (
    <Card ref={ref} className="step-card" data-testid="step-card" data-step-id={step.id}>
      <div className="row space-between">
        <div className="row wrap">
          <Badge variant="outline">{`Step ${number}`}</Badge>
          <Badge variant="secondary" data-testid="action-badge">
            {formatActionType(typeof step.action_type === "string" ? step.action_type : "")}
          </Badge>
          {status ? <Badge variant={status === "passed" || status === "succeeded" ? "secondary" : "destructive"}>{status}</Badge> : null}
        </div>
        <div className="row">
          <Button size="sm" variant="ghost" onClick={onEdit}>
            Edit step
          </Button>
          <Button size="sm" variant="ghost" onClick={onDelete}>
            Delete step
          </Button>
        </div>
      </div>
      <InlineTextField
        label="Step name"
        className="step-name"
        value={typeof step.name === "string" ? step.name : ""}
        placeholder={`Step ${number}`}
        validator={stepNameRule}
        fieldId={idOf("name")}
        scope={scope}
        onSave={(v) => onSaveField(step.id, "name", v)}
      />
      {description || showsExtra("description") ? (
        <InlineTextField
          label="Step description"
          multiline
          value={description}
          placeholder="Add description..."
          validator={stepDescriptionRule}
          fieldId={idOf("description")}
          scope={scope}
          onSave={(v) => onSaveField(step.id, "description", v)}
        />
      ) : null}
      {typeof step.semantic_description === "string" && step.semantic_description ? <p className="muted small">{step.semantic_description}</p> : null}
      {url || showsExtra("url") ? (
        <InlineUrlField
          label="Step URL"
          value={url}
          placeholder="https://example.com/page"
          validator={httpUrlRule}
          fieldId={idOf("url")}
          scope={scope}
          onSave={(v) => onSaveField(step.id, "url", v)}
        />
      ) : null}
      <div className="step-details">
        <section>
          <h4>Action Parameters</h4>
          <StepParameterSummary step={step} />
        </section>
        <section>
          <h4>Assertions</h4>
          <StepAssertionList assertions={step.assertions} />
        </section>
      </div>
      <Collapsible>
        <CollapsibleTrigger className="link small">
          Element Context Details <Badge variant="outline">{`${elements} fields`}</Badge>
        </CollapsibleTrigger>
        <CollapsibleContent>
          {elements === 0 ? (
            <p className="muted small">Not specified for this step.</p>
          ) : (
            <dl className="param-list">
              {ELEMENT_FIELDS.map((f) => (
                <div key={f} className="row">
                  <dt>{ELEMENT_FIELD_INFO[f].label}</dt>
                  <dd>{typeof step[f] === "string" && step[f] ? <ClippedText value={step[f] as string} limit={60} /> : "—"}</dd>
                </div>
              ))}
            </dl>
          )}
        </CollapsibleContent>
      </Collapsible>
    </Card>
  );
});
