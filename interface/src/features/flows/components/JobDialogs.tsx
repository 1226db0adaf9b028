import { useState } from "react";
import * as RadixCheckbox from "@radix-ui/react-checkbox";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Dialog } from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { Textarea } from "@/components/ui/textarea";
import type { Flow } from "@/lib/api/flows";
import { MAX_EDGE_INSTRUCTIONS, MAX_SCENARIO_TYPES, SCENARIO_GROUPS, toggleScenario, type EdgeCaseOptions } from "../scenarios";

export function RefineFlowDialog({
  open,
  onOpenChange,
  flow,
  onSubmit,
  submitting,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  flow: Flow | null;
  onSubmit: (instructions?: string) => Promise<void>;
  submitting: boolean;
}) {
  const [text, setText] = useState("");
  const submit = async () => {
    const trimmed = text.trim();
    await onSubmit(trimmed === "" ? undefined : trimmed);
    setText("");
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Refine Flow Definition"
      description="Use AI to regenerate your flow definition and populate missing required fields."
      footer={
        <>
          <Button
            variant="outline"
            disabled={submitting}
            onClick={() => {
              setText("");
              onOpenChange(false);
            }}
          >
            Cancel
          </Button>
          <Button disabled={submitting || !flow} onClick={() => void submit()}>
            {submitting ? "Refining..." : "Refine"}
          </Button>
        </>
      }
    >
      <div className="form-field">
        <Label htmlFor="refine-instructions">
          Custom instructions <span className="muted">(optional)</span>
        </Label>
        <Textarea
          id="refine-instructions"
          rows={4}
          disabled={submitting}
          placeholder="e.g., Focus on form validation, prioritize accessibility checks, ensure mobile-friendly steps..."
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <p className="muted small">Provide specific guidance to help the AI refine your flow more effectively</p>
      </div>
    </Dialog>
  );
}

const initialEdge = { chosen: [] as string[], instructions: "", max: 1 as 1 | 2 | 3, openGroups: ["core"] as string[] };

export function EdgeCaseDialog({
  open,
  onOpenChange,
  flow,
  onConfirm,
  generating,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  flow: Flow | null;
  onConfirm: (options: EdgeCaseOptions) => void | Promise<void>;
  generating: boolean;
}) {
  const [state, setState] = useState(initialEdge);
  const { chosen, instructions, max, openGroups } = state;
  const k = chosen.length;
  const name = flow && typeof flow.name === "string" && flow.name ? flow.name : "Unknown flow";
  const confirm = () => {
    const trimmed = instructions.trim();
    void onConfirm({ scenarioTypes: chosen, maxScenarios: max, ...(trimmed ? { customInstructions: trimmed } : {}) });
  };
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        // Dismissed through the dialog itself: its choices start over.
        if (!o) setState(initialEdge);
        onOpenChange(o);
      }}
      title="Generate Fuzzing Variants"
      description={`Create edge case test flows from "${name}"`}
      className="wide"
      footer={
        <>
          <Button variant="outline" disabled={generating} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button disabled={generating || !flow} onClick={confirm}>
            {generating ? "Generating..." : k ? `Generate (${k})` : "Generate"}
          </Button>
        </>
      }
    >
      <div className="stack">
        <div>
          <h4>Scenario Types</h4>
          <p className="muted small">
            {`Select up to ${MAX_SCENARIO_TYPES} scenario types.`}
            {k ? ` (${k}/3 selected)` : " Leave empty to generate all types."}
          </p>
        </div>
        {SCENARIO_GROUPS.map((g) => {
          const inGroup = g.types.filter((t) => chosen.includes(t.value)).length;
          const isOpen = openGroups.includes(g.key);
          return (
            <Collapsible
              key={g.key}
              open={isOpen}
              onOpenChange={(o) => setState((s) => ({ ...s, openGroups: o ? [...s.openGroups, g.key] : s.openGroups.filter((x) => x !== g.key) }))}
              className="scenario-group"
            >
              <div className="row space-between">
                <CollapsibleTrigger className="link">
                  {`${g.label} (${g.types.length})`} {inGroup ? <Badge variant="secondary">{`${inGroup} selected`}</Badge> : null}
                </CollapsibleTrigger>
                {isOpen && inGroup ? (
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => setState((s) => ({ ...s, chosen: s.chosen.filter((v) => !g.types.some((t) => t.value === v)) }))}
                  >
                    Clear
                  </Button>
                ) : null}
              </div>
              <CollapsibleContent>
                <div className="scenario-grid">
                  {g.types.map((t) => {
                    const checked = chosen.includes(t.value);
                    const disabled = !checked && k >= MAX_SCENARIO_TYPES;
                    return (
                      <label key={t.value} className={`scenario-option ${disabled ? "is-dimmed" : ""}`}>
                        <RadixCheckbox.Root
                          className="checkbox"
                          checked={checked}
                          disabled={disabled}
                          aria-label={t.label}
                          onCheckedChange={() => setState((s) => ({ ...s, chosen: toggleScenario(s.chosen, t.value) }))}
                        >
                          <RadixCheckbox.Indicator className="checkbox-indicator">✓</RadixCheckbox.Indicator>
                        </RadixCheckbox.Root>
                        <span>
                          <strong>{t.label}</strong>
                          <span className="muted small block">{t.description}</span>
                        </span>
                      </label>
                    );
                  })}
                </div>
              </CollapsibleContent>
            </Collapsible>
          );
        })}
        <div>
          <h4>Number of Scenarios</h4>
          <p className="muted small">How many edge case flows to generate</p>
          <div className="row" role="group" aria-label="Number of Scenarios">
            {([1, 2, 3] as const).map((n) => (
              <Button key={n} size="sm" variant={max === n ? "primary" : "outline"} aria-pressed={max === n} onClick={() => setState((s) => ({ ...s, max: n }))}>
                {n}
              </Button>
            ))}
          </div>
        </div>
        <div className="form-field">
          <Label htmlFor="edge-instructions">
            Custom Instructions <span className="muted">(optional)</span>
          </Label>
          <Textarea
            id="edge-instructions"
            placeholder="e.g., Focus on password reset edge cases, test with unicode characters..."
            value={instructions}
            onChange={(e) => setState((s) => ({ ...s, instructions: e.target.value.slice(0, MAX_EDGE_INSTRUCTIONS) }))}
          />
          <p className="muted small">{`${instructions.length}/${MAX_EDGE_INSTRUCTIONS}`}</p>
        </div>
      </div>
    </Dialog>
  );
}
