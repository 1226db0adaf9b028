// Fields edited in place: click (or Enter/Space) opens the editor, Enter or the
// save button saves, Escape or "Cancel" restores the value. At most one field
// of a panel is open; the panel hands each field its editing id.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { isDesktopShell, openUrl } from "@/lib/shell";
import { errorMessage, httpUrlRule, leadingInteger, tagsOf, tagsRule, type Validator } from "../flow-rules";

export interface EditingScope {
  /** The id of the open field, or null. */
  openId: string | null;
  setOpenId(id: string | null): void;
}

interface InlineEditOptions {
  value: string;
  save: (value: string) => Promise<void>;
  validator?: Validator;
  disabled?: boolean;
  onBegin?: () => void;
  onEnd?: () => void;
  /** False once the panel closed this field from outside (another editor opened). */
  active?: boolean;
}

export function useInlineEdit({ value, save, validator, disabled, onBegin, onEnd, active }: InlineEditOptions) {
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [current, setCurrent] = useState(value);
  const [starting, setStarting] = useState(value);
  const [validationError, setValidationError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!editing) {
      setCurrent(value);
      setStarting(value);
    }
  }, [value, editing]);

  const dropTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => dropTimer, []);

  const start = useCallback(() => {
    if (disabled || editing) return;
    setEditing(true);
    setStarting(current);
    setValidationError(null);
    setSaveError(null);
    onBegin?.();
  }, [disabled, editing, current, onBegin]);

  const change = (next: string) => {
    setCurrent(next);
    setSaveError(null);
    dropTimer();
    if (validator) timer.current = setTimeout(() => setValidationError(validator(next)), 300);
  };

  const finish = () => {
    setEditing(false);
    onEnd?.();
  };

  const cancel = () => {
    dropTimer();
    setCurrent(starting);
    setValidationError(null);
    setSaveError(null);
    finish();
  };

  const commit = async () => {
    dropTimer();
    const problem = validator ? validator(current) : null;
    setValidationError(problem);
    if (problem) return;
    if (current === starting) {
      finish();
      return;
    }
    setSaving(true);
    try {
      await save(current);
      setStarting(current);
      finish();
    } catch (e) {
      setSaveError(errorMessage(e) ?? "Failed to save changes");
    } finally {
      setSaving(false);
    }
  };

  // Closed from outside: the edit is dropped as a cancel would.
  useEffect(() => {
    if (active === false && editing && !saving) {
      dropTimer();
      setCurrent(starting);
      setValidationError(null);
      setSaveError(null);
      setEditing(false);
    }
  }, [active, editing, saving, starting]);

  return { editing, saving, current, validationError, saveError, start, change, cancel, commit };
}

type Edit = ReturnType<typeof useInlineEdit>;

export interface InlineFieldProps {
  label: string;
  placeholder?: string;
  validator?: Validator;
  /** Editing id; with a scope the field takes part in the one-open-field rule. */
  fieldId?: string;
  scope?: EditingScope;
  disabled?: boolean;
}

function scoped(props: InlineFieldProps) {
  const { fieldId, scope } = props;
  if (!scope || !fieldId) return { disabled: props.disabled, onBegin: undefined, onEnd: undefined, active: undefined };
  return {
    disabled: props.disabled || (scope.openId !== null && scope.openId !== fieldId),
    onBegin: () => scope.setOpenId(fieldId),
    onEnd: () => scope.setOpenId(null),
    active: scope.openId === fieldId,
  };
}

function useFocusOnOpen<T extends HTMLInputElement | HTMLTextAreaElement>(editing: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (editing && ref.current) {
      ref.current.focus();
      ref.current.select();
    }
  }, [editing]);
  return ref;
}

function Display({ edit, label, hint, disabled, children }: { edit: Edit; label: string; hint: string; disabled?: boolean; children: ReactNode }) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      edit.start();
    }
  };
  return (
    <div
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-label={`Edit ${label}`}
      aria-disabled={disabled || undefined}
      title={hint}
      className={`inline-display ${disabled ? "is-disabled" : ""}`}
      onClick={edit.start}
      onKeyDown={onKey}
    >
      {children}
    </div>
  );
}

function EditorFrame({
  edit,
  label,
  saveDisabled,
  help,
  children,
}: {
  edit: Edit;
  label: string;
  saveDisabled: boolean;
  help?: ReactNode;
  children: ReactNode;
}) {
  const error = edit.validationError ?? edit.saveError;
  return (
    <div className="inline-editor">
      {children}
      {help ? <p className="muted small">{help}</p> : null}
      {error ? (
        <p className="field-error" role="alert">
          ⚠ {error}
        </p>
      ) : null}
      {edit.saving ? <span className="sr-only" role="status">{`Saving ${label}...`}</span> : null}
      <div className="row">
        <Button size="sm" onClick={() => void edit.commit()} disabled={saveDisabled || !!error || edit.saving}>
          {edit.saving ? "Saving..." : "Save"}
        </Button>
        <Button size="sm" variant="outline" onClick={edit.cancel} disabled={edit.saving}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

/** Keys of an open editor: Escape cancels; Enter saves where `enterSaves` allows. */
function keyHandler(edit: Edit, enterSaves: () => boolean, multiline: boolean) {
  return (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      edit.cancel();
      return;
    }
    if (e.key !== "Enter" || e.shiftKey) return;
    // Multi-line editors keep Enter for new lines; Ctrl/Cmd+Enter saves there.
    if (multiline && !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    if (enterSaves()) void edit.commit();
  };
}

export function InlineTextField(
  props: InlineFieldProps & { value: string; onSave: (value: string) => Promise<void>; multiline?: boolean; rows?: number; className?: string },
) {
  const s = scoped(props);
  const edit = useInlineEdit({ value: props.value, save: props.onSave, validator: props.validator, ...s });
  const inputRef = useFocusOnOpen<HTMLInputElement>(edit.editing && !props.multiline);
  const areaRef = useFocusOnOpen<HTMLTextAreaElement>(edit.editing && !!props.multiline);
  if (!edit.editing) {
    return (
      <Display edit={edit} label={props.label} hint="Click to edit" disabled={s.disabled}>
        {props.value ? (
          <span className={props.className}>{props.value}</span>
        ) : (
          <span className="muted">{props.placeholder || "Click to add..."}</span>
        )}
      </Display>
    );
  }
  const unchanged = edit.current === props.value;
  const onKey = keyHandler(
    edit,
    () => (props.multiline ? !edit.saving : !unchanged && !(props.validator && props.validator(edit.current))),
    !!props.multiline,
  );
  return (
    <EditorFrame edit={edit} label={props.label} saveDisabled={unchanged}>
      {props.multiline ? (
        <textarea
          ref={areaRef}
          className="input textarea"
          aria-label={props.label}
          rows={props.rows ?? 3}
          placeholder={props.placeholder}
          value={edit.current}
          disabled={edit.saving}
          onChange={(e) => edit.change(e.target.value)}
          onKeyDown={onKey}
        />
      ) : (
        <input
          ref={inputRef}
          className="input"
          aria-label={props.label}
          placeholder={props.placeholder}
          value={edit.current}
          disabled={edit.saving}
          onChange={(e) => edit.change(e.target.value)}
          onKeyDown={onKey}
        />
      )}
    </EditorFrame>
  );
}

/** A single-line editor whose Enter saves unless an error shows or a save runs. */
function LineEditor({ edit, label, placeholder, help, inputMode }: { edit: Edit; label: string; placeholder?: string; help?: ReactNode; inputMode?: "numeric" }) {
  const ref = useFocusOnOpen<HTMLInputElement>(edit.editing);
  const onKey = keyHandler(edit, () => !edit.validationError && !edit.saveError && !edit.saving, false);
  return (
    <EditorFrame edit={edit} label={label} saveDisabled={false} help={help}>
      <input
        ref={ref}
        className="input"
        aria-label={label}
        placeholder={placeholder}
        inputMode={inputMode}
        value={edit.current}
        disabled={edit.saving}
        onChange={(e) => edit.change(e.target.value)}
        onKeyDown={onKey}
      />
    </EditorFrame>
  );
}

export async function openExternal(url: string) {
  try {
    if (isDesktopShell()) await openUrl(url);
    else window.open(url, "_blank", "noopener,noreferrer");
  } catch (e) {
    console.error("Failed to open URL:", e);
  }
}

export function InlineUrlField(props: InlineFieldProps & { value: string | null | undefined; onSave: (value: string | null) => Promise<void> }) {
  const s = scoped(props);
  const shown = (props.value ?? "").trim();
  const edit = useInlineEdit({
    value: shown,
    save: (v) => props.onSave(v.trim() === "" ? null : v.trim()),
    validator: props.validator ?? httpUrlRule,
    ...s,
  });
  if (edit.editing) return <LineEditor edit={edit} label={props.label} placeholder={props.placeholder} />;
  if (!shown) {
    return (
      <Display edit={edit} label={props.label} hint="Click to add URL" disabled={s.disabled}>
        <span className="muted">No URL set</span>
      </Display>
    );
  }
  const live = /^(https?|mailto):/i.test(shown);
  return (
    <div className="row inline-url">
      {live ? (
        <a
          href={shown}
          onClick={(e) => {
            e.preventDefault();
            void openExternal(shown);
          }}
        >
          {shown} ↗
        </a>
      ) : (
        <span>{shown}</span>
      )}
      <Button size="sm" variant="ghost" aria-label={`Edit ${props.label}`} disabled={s.disabled} onClick={edit.start}>
        Edit
      </Button>
    </div>
  );
}

export function InlineTagsField(props: InlineFieldProps & { value: string[]; onSave: (value: string[]) => Promise<void> }) {
  const s = scoped(props);
  const edit = useInlineEdit({
    value: props.value.join(", "),
    save: (v) => props.onSave(tagsOf(v)),
    validator: props.validator ?? tagsRule,
    ...s,
  });
  if (edit.editing) {
    return (
      <LineEditor
        edit={edit}
        label={props.label}
        placeholder={props.placeholder}
        help='Separate tags with commas (e.g., "smoke-test, critical, auth")'
      />
    );
  }
  if (!props.value.length) {
    return (
      <Display edit={edit} label={props.label} hint="Click to add tags" disabled={s.disabled}>
        <span className="muted">No tags set</span>
      </Display>
    );
  }
  return (
    <div className="row wrap">
      {props.value.map((t) => (
        <Badge key={t} variant="secondary">
          {t}
        </Badge>
      ))}
      <Button size="sm" variant="ghost" aria-label={`Edit ${props.label}`} disabled={s.disabled} onClick={edit.start}>
        Edit
      </Button>
    </div>
  );
}

export function InlineNumberField(
  props: InlineFieldProps & {
    value: number | null | undefined;
    onSave: (value: number) => Promise<void>;
    unit?: string;
    format?: (value: number) => string;
  },
) {
  const s = scoped(props);
  const value = typeof props.value === "number" && Number.isFinite(props.value) ? props.value : null;
  const edit = useInlineEdit({
    value: value === null ? "" : String(value),
    save: (v) => props.onSave(leadingInteger(v)),
    validator: props.validator,
    ...s,
  });
  if (edit.editing) return <LineEditor edit={edit} label={props.label} placeholder={props.placeholder} inputMode="numeric" />;
  const shown = value === null ? null : props.format ? props.format(value) : `${value}${props.unit ? ` ${props.unit}` : ""}`;
  return (
    <Display edit={edit} label={props.label} hint="Click to edit" disabled={s.disabled}>
      {shown === null ? <span className="muted">{props.placeholder}</span> : <span>{shown}</span>}
    </Display>
  );
}

export function InlineSelectField<T extends string>(
  props: InlineFieldProps & {
    value: T;
    options: { value: T; label: string }[];
    onSave: (value: T) => Promise<void>;
    render?: (value: T) => ReactNode;
  },
) {
  const s = scoped(props);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const ref = useRef<HTMLSelectElement>(null);
  useEffect(() => {
    if (open) ref.current?.focus();
  }, [open]);
  useEffect(() => {
    if (s.active === false && open && !saving) setOpen(false);
  }, [s.active, open, saving]);

  const close = () => {
    setOpen(false);
    s.onEnd?.();
  };
  const choose = async (next: T) => {
    if (next === props.value) return close();
    setSaving(true);
    try {
      await props.onSave(next);
      toast.success(`${props.label} updated`);
    } catch (e) {
      toast.error(`Failed to update ${props.label}: ${errorMessage(e) ?? "Failed to save changes"}`);
    } finally {
      setSaving(false);
      close();
    }
  };
  if (!open) {
    return (
      <button
        type="button"
        className="inline-display select-display"
        aria-label={props.label}
        disabled={s.disabled}
        title="Click to edit"
        onClick={() => {
          setOpen(true);
          s.onBegin?.();
        }}
      >
        {props.render ? props.render(props.value) : props.value}
      </button>
    );
  }
  return (
    <select
      ref={ref}
      className="input"
      aria-label={props.label}
      value={props.value}
      disabled={saving}
      onChange={(e) => void choose(e.target.value as T)}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          close();
        }
      }}
      onBlur={() => {
        if (!saving) close();
      }}
    >
      {props.options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
