import type { ReactNode } from "react";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import type { Flow } from "@/lib/api/flows";
import { flowDescriptionRule, flowNameRule, formatTimeout, httpUrlRule, retriesRule, timeoutRule } from "../flow-rules";
import { num, str } from "../flow-record";
import { InlineNumberField, InlineSelectField, InlineTagsField, InlineTextField, InlineUrlField, type EditingScope } from "./InlineFields";

type Priority = "critical" | "high" | "medium" | "low";

const PRIORITIES: { value: Priority; label: string }[] = [
  { value: "critical", label: "Critical" },
  { value: "high", label: "High" },
  { value: "medium", label: "Medium" },
  { value: "low", label: "Low" },
];

function formatUpdated(value: unknown): string {
  if (typeof value !== "string" || !value) return "—";
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString();
}

const percent = (v: unknown) => (num(v) === undefined ? null : `${Math.round((v as number) * 100)}%`);

export interface FlowFieldsProps {
  flow: Flow;
  scope: EditingScope;
  /** Saves the given fields of the flow; throws when they were not saved. */
  onSave: (fields: Record<string, unknown>) => Promise<void>;
}

/** The flow's title beside its toolbar, and its own fields edited in place. */
export function FlowHeader({ flow, scope, onSave, toolbar }: FlowFieldsProps & { toolbar: ReactNode }) {
  const validation = flow.validation_results && typeof flow.validation_results === "object" ? (flow.validation_results as Record<string, unknown>) : null;
  const quality = validation ? (num(validation.semantic_description_quality) ?? num(validation.semantic_quality)) : undefined;
  const priority = (PRIORITIES.some((p) => p.value === flow.priority) ? flow.priority : "medium") as Priority;
  const tags = Array.isArray(flow.tags) ? flow.tags.filter((t): t is string => typeof t === "string") : [];
  const projectName = flow.project && typeof flow.project === "object" ? str((flow.project as Record<string, unknown>).name) : "";
  const errors = validation && Array.isArray(validation.errors) ? validation.errors.length : 0;
  const warnings = validation && Array.isArray(validation.warnings) ? validation.warnings.length : 0;

  return (
    <header className="flow-header">
      <div className="row space-between wrap">
        <div className="row">
          <h2 className="flow-title">{str(flow.name)}</h2>
          {quality !== undefined ? (
            <span className={quality > 0.8 ? "tone-green" : "tone-amber"}>{`${Math.round(quality * 100)}% Semantic Quality`}</span>
          ) : null}
        </div>
        {toolbar}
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
            onSave={(v) => onSave({ name: v })}
          />
        </div>
        <InlineSelectField
          label="Flow priority"
          value={priority}
          options={PRIORITIES}
          fieldId="flow-priority"
          scope={scope}
          render={(v) => <Badge className={`priority-${v}`}>{`${v.charAt(0).toUpperCase()}${v.slice(1)} priority`}</Badge>}
          onSave={(v) => onSave({ priority: v })}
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
        onSave={(v) => onSave({ description: v })}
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
        onSave={(v) => onSave({ tags: v })}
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
              onSave={(v) => onSave({ timeout_ms: v })}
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
              onSave={(v) => onSave({ max_retries: v })}
            />
          </span>
        </div>
      ) : null}
    </header>
  );
}

/** The URL where the flow begins, edited in place. */
export function FlowTargetUrlCard({ flow, scope, onSave }: FlowFieldsProps) {
  return (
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
          onSave={(v) => onSave({ target_url: v })}
        />
      </CardContent>
    </Card>
  );
}
