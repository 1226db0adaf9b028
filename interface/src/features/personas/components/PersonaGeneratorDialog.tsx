import { useCallback, useEffect, useRef, useState } from "react";
import { Sparkles, Users } from "lucide-react";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { z } from "zod";
import { toast } from "sonner";
import { Dialog } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { useDesktopConnection } from "@/features/connection/store";
import { isCompleteEvent, isErrorEvent, type DisplayStatus, type ProgressUpdate } from "@/features/connection/progress";
import { AIProgressDisplay } from "@/features/progress/AIProgressDisplay";
import { generatePersonas, getPersona, type Persona } from "@/lib/api/personas";
import { messageOf, requireAccessToken } from "@/lib/api/access-token";
import { humanize } from "../avatar-styles";

export const generatorSchema = z.object({
  url: z
    .string()
    .url("Please enter a valid URL")
    .refine((v) => {
      try {
        return ["http:", "https:"].includes(new URL(v).protocol);
      } catch {
        return false;
      }
    }, "URL must use http:// or https://"),
  custom_context: z.string().max(500, "Context must be under 500 characters").optional(),
  num_personas: z
    .number({ invalid_type_error: "Must generate at least 1 persona" })
    .int()
    .min(1, "Must generate at least 1 persona")
    .max(5, "Maximum 5 personas allowed"),
});

type GeneratorValues = z.infer<typeof generatorSchema>;
const DEFAULTS: GeneratorValues = { url: "", custom_context: "", num_personas: 3 };

const EMPTY: ProgressUpdate[] = [];

/** Display status of a job from its latest update. */
export function generationStatus(taskId: string | null, updates: ProgressUpdate[]): DisplayStatus {
  const latest = updates[updates.length - 1];
  if (!taskId || !latest) return "idle";
  if (isCompleteEvent(latest.type)) return "completed";
  if (isErrorEvent(latest.type)) return "failed";
  return "running";
}

/**
 * The key under which a job's end is remembered. A task ends once: a completion
 * or error seen again (the agent may forward the same report twice, each copy
 * stamped on arrival) is not handled again.
 */
export const endKeyOf = (taskId: string) => `${taskId}-end`;

export interface PersonaGeneratorDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSuccess?: () => void;
}

export function PersonaGeneratorDialog({ open, onOpenChange, onSuccess }: PersonaGeneratorDialogProps) {
  const [generating, setGenerating] = useState(false);
  const [taskId, setTaskId] = useState<string | null>(null);
  const [generated, setGenerated] = useState<Persona[]>([]);
  const handled = useRef(new Set<string>());
  // The task being followed; work finishing after the dialog let go of it is dropped.
  const following = useRef<string | null>(null);
  // Bumped by every start and every close: a start answered after a close is not followed.
  const attempt = useRef(0);
  const form = useForm<GeneratorValues>({ resolver: zodResolver(generatorSchema), defaultValues: DEFAULTS });
  const { register, handleSubmit, reset, formState } = form;
  const errors = formState.errors;

  const updates = useDesktopConnection((s) => (taskId ? s.progressUpdates[taskId] : undefined)) ?? EMPTY;
  const status = generationStatus(taskId, updates);
  const latest = updates[updates.length - 1];
  const percentage = typeof latest?.percentage === "number" ? latest.percentage : 0;

  const submit = handleSubmit(async (values) => {
    const mine = ++attempt.current;
    setGenerating(true);
    setGenerated([]);
    setTaskId(null);
    following.current = null;
    try {
      const token = await requireAccessToken();
      const answer = await generatePersonas(
        { url: values.url, custom_context: values.custom_context, num_personas: values.num_personas },
        token,
      );
      if (attempt.current !== mine) return;
      following.current = answer.task_id;
      setTaskId(answer.task_id);
      toast.success("Persona generation started", { description: "Watch the progress below" });
    } catch (e) {
      if (attempt.current !== mine) return;
      setGenerating(false);
      toast.error("Failed to start persona generation", { description: messageOf(e, "An error occurred. Please try again.") });
    }
  });

  useEffect(() => {
    if (!taskId || !latest) return;
    const complete = isCompleteEvent(latest.type);
    const error = isErrorEvent(latest.type);
    if (!complete && !error) return;
    const key = endKeyOf(taskId);
    if (handled.current.has(key)) return;
    handled.current.add(key);
    if (error) {
      setGenerating(false);
      setTaskId(null);
      following.current = null;
      toast.error("Persona generation failed", { description: latest.message || "An error occurred during generation" });
      return;
    }
    const data = (latest.data && typeof latest.data === "object" ? latest.data : {}) as { persona_ids?: unknown; personas_created?: unknown };
    const ids = Array.isArray(data.persona_ids) ? data.persona_ids.filter((id): id is string => typeof id === "string") : [];
    if (!ids.length) {
      setGenerating(false);
      toast.success("Persona generation completed");
      return;
    }
    const task = taskId;
    void (async () => {
      try {
        const token = await requireAccessToken();
        const records = await Promise.all(ids.map((id) => getPersona(id, token)));
        if (following.current !== task) return;
        setGenerated(records);
        toast.success(`Generated ${String(data.personas_created ?? records.length)} persona(s)`);
      } catch (e) {
        console.error("Failed to fetch generated personas:", e);
        if (following.current === task) toast.error("Failed to load generated personas");
      } finally {
        if (following.current === task) setGenerating(false);
      }
    })();
  }, [taskId, latest]);

  // Every close request closes: while generating, the cloud's task goes on and the dialog stops following it.
  const close = useCallback(() => {
    const hadResults = generated.length > 0;
    onOpenChange(false);
    reset(DEFAULTS);
    setGenerated([]);
    setTaskId(null);
    setGenerating(false);
    following.current = null;
    attempt.current++;
    handled.current = new Set();
    if (hadResults) onSuccess?.();
  }, [generated.length, onOpenChange, onSuccess, reset]);

  let body: React.ReactNode;
  if (generated.length > 0) {
    body = (
      <div className="stack" data-testid="generated-personas">
        <div className="row">
          <span className="ok-mark">✓</span>
          <strong>
            Generated {generated.length} {generated.length === 1 ? "persona" : "personas"}
          </strong>
        </div>
        <hr className="separator" />
        <h4>Generated Personas</h4>
        {generated.map((p) => (
          <div key={p.id} className="card" data-testid="generated-persona">
            <div className="row">
              <strong>{p.name}</strong>
              {p.archetype ? <span className="chip">{humanize(p.archetype)}</span> : null}
            </div>
            <p className="muted small">{p.description}</p>
            <div className="row wrap">
              <span className="chip">{p.goals?.length ?? 0} Goals</span>
              {p.technical_proficiency ? <span className="chip">{humanize(p.technical_proficiency)} Tech</span> : null}
              {p.interaction_pace ? <span className="chip">{humanize(p.interaction_pace)} Pace</span> : null}
              {p.exploration_style ? <span className="chip">{humanize(p.exploration_style)}</span> : null}
              <span className="chip">AI Generated</span>
            </div>
          </div>
        ))}
        <div className="dialog-footer">
          <Button onClick={close}>Done</Button>
        </div>
      </div>
    );
  } else if (generating && taskId) {
    body = (
      <AIProgressDisplay
        updates={updates}
        operationType="persona_generation"
        status={status}
        percentage={percentage}
        title="Generating Personas"
        icon={<Users size={20} aria-hidden="true" />}
        variant="default"
        showProgress
        showTerminalLog
        maxLogLines={6}
      />
    );
  } else if (generating) {
    body = null;
  } else {
    body = (
      <form className="stack" onSubmit={submit} noValidate aria-label="Persona generator">
        <div className="field">
          <label htmlFor="generator-url">Target URL *</label>
          <input id="generator-url" placeholder="https://example.com" {...register("url")} />
          <span className="muted small">Enter the URL of the website you want to generate personas for</span>
          {errors.url ? <span className="field-error">{errors.url.message}</span> : null}
        </div>
        <div className="field">
          <label htmlFor="generator-context">Additional Context (Optional)</label>
          <textarea id="generator-context" rows={3} placeholder="e.g., Target audience is small business owners..." {...register("custom_context")} />
          <span className="muted small">Provide additional context to help AI generate more relevant personas</span>
          {errors.custom_context ? <span className="field-error">{errors.custom_context.message}</span> : null}
        </div>
        <div className="field">
          <label htmlFor="generator-count">Number of Personas</label>
          <div className="row">
            <input
              id="generator-count"
              type="number"
              min={1}
              max={5}
              {...register("num_personas", { setValueAs: (v: unknown) => (typeof v === "number" ? v : parseInt(String(v), 10)) })}
            />
            <span className="muted small">(1-5 personas)</span>
          </div>
          <span className="muted small">How many different personas to generate</span>
          {errors.num_personas ? <span className="field-error">{errors.num_personas.message}</span> : null}
        </div>
        <div className="dialog-footer">
          <Button variant="outline" disabled={generating} onClick={close}>
            Cancel
          </Button>
          <Button type="submit" disabled={generating}>
            {generating ? (
              <>
                <Spinner /> Generating...
              </>
            ) : (
              <><Sparkles size={16} aria-hidden="true" /> Generate</>
            )}
          </Button>
        </div>
      </form>
    );
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title={<><Sparkles size={18} aria-hidden="true" /> AI Persona Generator</>}
      description="Generate user personas by analyzing a target URL. The AI will identify typical user types and behaviors."
      className="dialog-wide"
    >
      {body}
    </Dialog>
  );
}
