import { useMemo, useState, type FormEvent, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { Textarea } from "@/components/ui/textarea";
import { defaultActionValues, validateStep, type StepErrors, type StepFormValues } from "../step-model";
import {
  ACTION_OPTIONS,
  ASSERTION_TYPE_OPTIONS,
  ELEMENT_FIELDS,
  ELEMENT_FIELD_INFO,
  NO_PARAMETER_TEXTS,
  QUICK_KEYS,
  SEARCH_ENGINES,
  actionDescription,
  formatAssertionType,
  getActionOption,
  getAssertionOption,
  requiresElement,
  targetsElement,
  type ActionField,
  type ActionValue,
} from "../vocabulary";

export interface StepFormProps {
  initialValues: StepFormValues;
  onSubmit: (values: StepFormValues) => void | Promise<void>;
  onCancel?: () => void;
  submitLabel?: string;
  isSubmitting?: boolean;
}

const Required = () => (
  <span className="required" aria-hidden="true">
    *
  </span>
);

function Field({ id, label, required, help, error, children }: { id: string; label: string; required?: boolean; help?: string; error?: string; children: ReactNode }) {
  return (
    <div className="form-field">
      <Label htmlFor={id}>
        {required ? `${label} ` : label}
        {required ? <Required /> : null}
      </Label>
      {children}
      {help ? <p className="muted small">{help}</p> : null}
      {error ? (
        <p className="field-error" role="alert" data-field={id}>
          {error}
        </p>
      ) : null}
    </div>
  );
}

function SwitchField({ id, label, help, checked, onChange }: { id: string; label: string; help: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="form-field switch-field">
      <div className="row space-between">
        <Label htmlFor={id}>{label}</Label>
        <Switch id={id} checked={checked} onCheckedChange={onChange} />
      </div>
      <p className="muted small">{help}</p>
    </div>
  );
}

/** A number input: `emptyAs` is what an empty or broken entry becomes ("" keeps it empty). */
function numberFrom(raw: string, emptyAs: number | ""): number | "" {
  if (raw.trim() === "") return emptyAs;
  const n = Number(raw);
  return Number.isFinite(n) ? n : emptyAs;
}

function ActionTab({ values, errors, setAction }: { values: StepFormValues; errors: StepErrors; setAction: (f: ActionField, v: ActionValue) => void }) {
  const type = values.action_type;
  const a = values.action;
  const str = (f: ActionField) => (a[f] === undefined ? "" : String(a[f]));
  const bool = (f: ActionField) => a[f] === true;
  const num = (f: ActionField) => (typeof a[f] === "number" ? String(a[f]) : str(f));
  const option = getActionOption(type);

  const timeout = (help: string) => (
    <Field id="action_timeout" label="Timeout (ms)" help={help} error={errors.action_timeout}>
      <Input id="action_timeout" type="number" min={1000} max={60000} step={1} placeholder="30000" value={num("action_timeout")} onChange={(e) => setAction("action_timeout", numberFrom(e.target.value, ""))} />
    </Field>
  );

  const textParam = (
    field: ActionField,
    label: string,
    help: string,
    placeholder: string,
    opts: { required?: boolean; multiline?: boolean; maxLength?: number; type?: string } = {},
  ) => {
    const Control = opts.multiline ? Textarea : Input;
    return (
      <Field id={field} label={label} required={opts.required} help={help} error={errors[field]}>
        <Control
          id={field}
          type={opts.type}
          maxLength={opts.maxLength}
          placeholder={placeholder}
          value={str(field)}
          onChange={(e: { target: { value: string } }) => setAction(field, e.target.value)}
        />
      </Field>
    );
  };

  let fields: ReactNode;
  switch (type) {
    case "navigate":
      fields = (
        <>
          {textParam("action_url", "URL", "The full URL to navigate to.", "https://example.com/page", { required: true, type: "url" })}
          <SwitchField id="action_new_tab" label="Open in new tab" help="Open the URL in a new browser tab." checked={bool("action_new_tab")} onChange={(v) => setAction("action_new_tab", v)} />
          <SwitchField id="action_wait_for_navigation" label="Wait for page load" help="Wait until the page is fully loaded before continuing." checked={bool("action_wait_for_navigation")} onChange={(v) => setAction("action_wait_for_navigation", v)} />
          {timeout("Maximum time to wait for page load (optional, 1000-60000ms).")}
        </>
      );
      break;
    case "type":
      fields = (
        <>
          {textParam("action_text", "Text to Type", "The text to type into the target input field.", "Text to enter in the field", { required: true })}
          <SwitchField id="action_clear" label="Clear field first" help="Clear any existing content before entering new text." checked={bool("action_clear")} onChange={(v) => setAction("action_clear", v)} />
        </>
      );
      break;
    case "scroll":
      fields = (
        <>
          <div className="form-field">
            <Label htmlFor="action_down">Scroll direction</Label>
            <div className="row">
              <span>Up</span>
              <Switch id="action_down" aria-label="Scroll direction" checked={a.action_down !== false} onCheckedChange={(v) => setAction("action_down", v)} />
              <span>Down</span>
            </div>
            <p className="muted small">Toggle between scrolling down or up.</p>
          </div>
          <Field id="action_pages" label="Pages to scroll" help="Number of viewport pages to scroll (e.g., 1 = one full page height)." error={errors.action_pages}>
            <Input id="action_pages" type="number" min={0} step={0.5} value={num("action_pages")} onChange={(e) => setAction("action_pages", numberFrom(e.target.value, 0))} />
          </Field>
        </>
      );
      break;
    case "wait":
      fields = (
        <>
          <SwitchField id="action_element_appears" label="Wait for element" help="Wait for an element to appear instead of fixed duration." checked={bool("action_element_appears")} onChange={(v) => setAction("action_element_appears", v)} />
          {bool("action_element_appears") ? (
            textParam("action_condition", "Condition", "Describe what to wait for in natural language (max 500 characters).", "e.g., The loading spinner disappears\ne.g., The search results appear", { multiline: true, maxLength: 500 })
          ) : (
            <Field id="action_duration" label="Duration (seconds)" help="How long to wait (0-60 seconds)." error={errors.action_duration}>
              <Input id="action_duration" type="number" min={0} max={60} step={0.5} value={num("action_duration")} onChange={(e) => setAction("action_duration", numberFrom(e.target.value, 0))} />
            </Field>
          )}
          {timeout("Maximum time to wait before timing out (optional, 1000-60000ms).")}
        </>
      );
      break;
    case "send_keys":
      fields = (
        <Field id="action_keys" label="Keys to Send" required help="Enter key names separated by spaces. Use + for key combinations (e.g., Control+a)." error={errors.action_keys}>
          <Textarea id="action_keys" placeholder={"Tab Tab Enter\nControl+a\nArrowDown ArrowDown"} value={str("action_keys")} onChange={(e) => setAction("action_keys", e.target.value)} />
          <div className="row wrap">
            <span className="muted small">Quick insert:</span>
            {QUICK_KEYS.map(([badge, key]) => (
              <button
                key={badge}
                type="button"
                className="badge badge-outline"
                onClick={() => {
                  const current = str("action_keys");
                  setAction("action_keys", current ? `${current} ${key}` : key);
                }}
              >
                {badge}
              </button>
            ))}
          </div>
        </Field>
      );
      break;
    case "select_option":
      fields = (
        textParam("action_text", "Option to Select", "The text of the option to select from the dropdown.", "e.g., United States, Option 2", { required: true })
      );
      break;
    case "extract":
      fields = (
        <>
          {textParam("action_query", "Extraction Query", "Describe what data to extract from the page.", "e.g., All product names and prices from the table", { required: true, multiline: true })}
          <SwitchField id="action_extract_links" label="Include links" help="Also extract hyperlinks from the content." checked={bool("action_extract_links")} onChange={(v) => setAction("action_extract_links", v)} />
          <Field id="action_start_from_char" label="Start position (optional)" help="Character position to start extraction from (default: 0)." error={errors.action_start_from_char}>
            <Input id="action_start_from_char" type="number" min={0} step={1} placeholder="0" value={num("action_start_from_char")} onChange={(e) => setAction("action_start_from_char", numberFrom(e.target.value, ""))} />
          </Field>
        </>
      );
      break;
    case "search":
      fields = (
        <>
          {textParam("action_query", "Search Query", "The search query to execute.", "e.g., best running shoes 2024", { required: true })}
          <Field id="action_engine" label="Search Engine" help="The search engine to use for this search.">
            <select id="action_engine" className="input" value={str("action_engine") || "google"} onChange={(e) => setAction("action_engine", e.target.value)}>
              {SEARCH_ENGINES.map((s) => (
                <option key={s.value} value={s.value}>
                  {s.label}
                </option>
              ))}
            </select>
          </Field>
        </>
      );
      break;
    default:
      if (option && option.fields.length === 0) {
        fields = (
          <div className="no-params">
            <span aria-hidden="true">{option.icon}</span> <strong>{option.label}</strong>
            <p className="muted">{NO_PARAMETER_TEXTS[type]}</p>
          </div>
        );
      } else {
        fields = textParam(
          "action_instruction",
          "Instruction",
          "Describe what the AI agent should do in natural language (5-1000 characters). Be specific and include details about elements, actions, and expected outcomes.",
          "e.g., Drag the first item in the list onto the trash icon and confirm it disappears",
          { required: true, multiline: true, maxLength: 1000 },
        );
      }
  }
  return (
    <div className="stack">
      <p className="muted small">{actionDescription(type)}</p>
      {fields}
    </div>
  );
}

export function StepForm({ initialValues, onSubmit, onCancel, submitLabel = "Save Step", isSubmitting }: StepFormProps) {
  const [values, setValues] = useState<StepFormValues>(initialValues);
  const [errors, setErrors] = useState<StepErrors>({});
  const [tried, setTried] = useState(false);
  const [tab, setTab] = useState("action");
  // Types the step already held that this version does not know: kept as they are.
  const keptTypes = useMemo(
    () => initialValues.assertions.map((a) => a.assertion_type).filter((t) => !getAssertionOption(t)),
    [initialValues],
  );

  const update = (next: StepFormValues) => {
    setValues(next);
    if (tried) setErrors(validateStep(next, keptTypes));
  };
  const setAction = (field: ActionField, value: ActionValue) => update({ ...values, action: { ...values.action, [field]: value } });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    const found = validateStep(values, keptTypes);
    setErrors(found);
    const keys = Object.keys(found);
    if (keys.length) {
      if (keys.some((k) => k.startsWith("action_")) && tab !== "action") setTab("action");
      else if (!keys.some((k) => k.startsWith("action_") || k === "name") && keys.some((k) => k.startsWith("element_"))) setTab("target");
      else if (keys.every((k) => k.startsWith("assertions."))) setTab("checks");
      return;
    }
    void onSubmit(values);
  };

  const type = values.action_type;
  const targetable = targetsElement(type);
  const elementsRequired = requiresElement(type);
  const knownType = !!getActionOption(type);

  return (
    <form className="step-form stack" onSubmit={submit} noValidate>
      <Field id="step-name" label="Step Name" required error={errors.name}>
        <Input id="step-name" placeholder="e.g., Navigate to login page" value={values.name} onChange={(e) => update({ ...values, name: e.target.value })} />
      </Field>
      <Field id="step-action-type" label="Action Type" required error={errors.action_type}>
        <select
          id="step-action-type"
          className="input"
          value={type}
          onChange={(e) => {
            const next = e.target.value;
            if (next === type) return;
            update({ ...values, action_type: next, action: defaultActionValues(next) });
          }}
        >
          {type === "" ? <option value="">Select an action</option> : null}
          {!knownType && type !== "" ? <option value={type}>{type}</option> : null}
          {ACTION_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {`${o.icon} ${o.label}`}
            </option>
          ))}
        </select>
      </Field>
      <Field id="step-description" label="Description">
        <Textarea id="step-description" placeholder="Describe what this step does (optional)" value={values.description} onChange={(e) => update({ ...values, description: e.target.value })} />
      </Field>

      <Tabs value={tab} onValueChange={setTab}>
        <TabsList>
          <TabsTrigger value="action">Action</TabsTrigger>
          <TabsTrigger value="target" disabled={!targetable}>
            Target
          </TabsTrigger>
          <TabsTrigger value="checks">Checks</TabsTrigger>
        </TabsList>
        <TabsContent value="action">
          <ActionTab values={values} errors={errors} setAction={setAction} />
        </TabsContent>
        <TabsContent value="target">
          {targetable ? (
            <div className="stack">
              <p className="muted small">
                {elementsRequired
                  ? "Describe the element to target. The AI agent will use this to find the right element."
                  : "Optionally describe an element if this action targets one."}
              </p>
              {ELEMENT_FIELDS.map((f) => (
                <Field key={f} id={f} label={ELEMENT_FIELD_INFO[f].label} required={elementsRequired} error={errors[f]}>
                  <Input id={f} title={ELEMENT_FIELD_INFO[f].hint} placeholder={ELEMENT_FIELD_INFO[f].placeholder} value={values[f]} onChange={(e) => update({ ...values, [f]: e.target.value })} />
                  <p className="muted small">{ELEMENT_FIELD_INFO[f].hint}</p>
                </Field>
              ))}
              <p className="muted small">
                {elementsRequired
                  ? "All fields are required to identify the target element."
                  : "All fields are optional. Provide as much detail as needed to uniquely identify the element."}
              </p>
            </div>
          ) : (
            <p className="muted">{`Element targeting is not needed for "${type}" actions.`}</p>
          )}
        </TabsContent>
        <TabsContent value="checks">
          <div className="stack">
            <div className="row space-between">
              <p className="muted small">Add checks to verify the step worked correctly.</p>
              <Button
                size="sm"
                variant="outline"
                onClick={() => update({ ...values, assertions: [...values.assertions, { assertion_type: "text_visible", description: "", expected_value: "" }] })}
              >
                Add Assertion
              </Button>
            </div>
            {values.assertions.length === 0 ? (
              <p className="muted">No assertions defined. Click "Add Assertion" to verify this step succeeds.</p>
            ) : null}
            {values.assertions.map((a, i) => {
              const setA = (patch: Partial<typeof a>) =>
                update({ ...values, assertions: values.assertions.map((x, j) => (j === i ? { ...x, ...patch } : x)) });
              const known = !!getAssertionOption(a.assertion_type);
              return (
                <fieldset key={i} className="assertion-item" aria-label={`Assertion ${i + 1}`}>
                  <div className="row space-between">
                    <Field id={`assertion-${i}-type`} label="Assertion Type" error={errors[`assertions.${i}.assertion_type`]}>
                      <select id={`assertion-${i}-type`} className="input" value={a.assertion_type} onChange={(e) => setA({ assertion_type: e.target.value })}>
                        {a.assertion_type === "" ? <option value="">Select assertion type</option> : null}
                        {!known && a.assertion_type !== "" ? (
                          <option value={a.assertion_type}>{formatAssertionType(a.assertion_type)}</option>
                        ) : null}
                        {keptTypes
                          .filter((t) => t !== a.assertion_type && t !== "")
                          .filter((t, n, list) => list.indexOf(t) === n)
                          .map((t) => (
                            <option key={t} value={t}>
                              {formatAssertionType(t)}
                            </option>
                          ))}
                        {ASSERTION_TYPE_OPTIONS.map((o) => (
                          <option key={o.value} value={o.value}>
                            {`${o.icon} ${o.label}`}
                          </option>
                        ))}
                      </select>
                    </Field>
                    <Button
                      size="icon"
                      variant="ghost"
                      aria-label={`Remove assertion ${i + 1}`}
                      onClick={() => update({ ...values, assertions: values.assertions.filter((_, j) => j !== i) })}
                    >
                      ✕
                    </Button>
                  </div>
                  {!known && a.assertion_type !== "" ? (
                    <p className="muted small">This check type is newer than this app; it is kept as it is.</p>
                  ) : null}
                  <Field id={`assertion-${i}-description`} label="Description" required error={errors[`assertions.${i}.description`]}>
                    <Textarea
                      id={`assertion-${i}-description`}
                      rows={3}
                      placeholder="Describe what to verify, e.g., 'Login success message appears' or 'URL contains /dashboard'"
                      value={a.description}
                      onChange={(e) => setA({ description: e.target.value })}
                    />
                  </Field>
                  <Field id={`assertion-${i}-expected`} label="Expected Value" required error={errors[`assertions.${i}.expected_value`]}>
                    <Input
                      id={`assertion-${i}-expected`}
                      placeholder="e.g., 'Welcome back!', '/dashboard', 'Login button visible'"
                      value={a.expected_value}
                      onChange={(e) => setA({ expected_value: e.target.value })}
                    />
                  </Field>
                </fieldset>
              );
            })}
          </div>
        </TabsContent>
      </Tabs>

      <div className="row form-footer">
        {onCancel ? (
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
        ) : null}
        <Button type="submit" disabled={isSubmitting}>
          {isSubmitting ? "Saving..." : submitLabel}
        </Button>
      </div>
    </form>
  );
}

