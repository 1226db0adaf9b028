import { useEffect, useState } from "react";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { z } from "zod";
import { toast } from "sonner";
import { Dialog } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { createPersona, updatePersona, type Persona } from "@/lib/api/personas";
import { messageOf, requireAccessToken } from "@/lib/api/access-token";
import { AVATAR_STYLE_VALUES } from "../avatar-styles";
import { AvatarStylePicker } from "./AvatarStylePicker";

export const personaFormSchema = z.object({
  name: z.string().min(3, "Name must be at least 3 characters").max(100, "Name must be under 100 characters"),
  description: z
    .string()
    .min(50, "Description must be at least 50 characters")
    .max(1000, "Description must be under 1000 characters"),
  goals: z
    .array(z.string().min(1, "Goal cannot be empty"))
    .min(1, "At least one goal is required")
    .max(5, "Maximum 5 goals allowed"),
  constraints: z.array(z.string().min(1)).optional(),
  archetype: z.enum(["power_user", "novice", "accessibility_user", "mobile_first"]).optional(),
  technical_proficiency: z.enum(["low", "medium", "high"]).optional(),
  interaction_pace: z.enum(["slow", "medium", "fast"]).optional(),
  exploration_style: z.enum(["thorough", "goal_oriented", "impulsive"]).optional(),
  avatar_style: z.enum(AVATAR_STYLE_VALUES).default("lorelei"),
  avatar_seed: z.string().max(100, "Seed must be under 100 characters").optional(),
});

export type PersonaFormValues = z.input<typeof personaFormSchema>;

const OPTIONAL_SELECTS = [
  {
    name: "archetype",
    label: "Archetype",
    placeholder: "Select archetype (optional)",
    options: [
      ["power_user", "Power User"],
      ["novice", "Novice"],
      ["accessibility_user", "Accessibility User"],
      ["mobile_first", "Mobile First"],
    ],
    description: "General category",
  },
  {
    name: "technical_proficiency",
    label: "Technical Proficiency",
    placeholder: "Select level (optional)",
    options: [
      ["low", "Low"],
      ["medium", "Medium"],
      ["high", "High"],
    ],
    description: "Tech skill level",
  },
  {
    name: "interaction_pace",
    label: "Interaction Pace",
    placeholder: "Select pace (optional)",
    options: [
      ["slow", "Slow - Takes time, reads carefully"],
      ["medium", "Medium - Balanced approach"],
      ["fast", "Fast - Quick interactions"],
    ],
    description: "How quickly the user interacts",
  },
  {
    name: "exploration_style",
    label: "Exploration Style",
    placeholder: "Select style (optional)",
    options: [
      ["thorough", "Thorough - Explores all options"],
      ["goal_oriented", "Goal-Oriented - Direct path to goal"],
      ["impulsive", "Impulsive - Quick decisions, tries features"],
    ],
    description: "How the user explores the application",
  },
] as const;

export function formValuesOf(persona: Persona | null | undefined): PersonaFormValues {
  if (!persona) {
    return { name: "", description: "", goals: [""], constraints: [], avatar_style: "lorelei", avatar_seed: undefined };
  }
  return {
    name: persona.name ?? "",
    description: persona.description ?? "",
    goals: [...(persona.goals ?? [])],
    constraints: persona.constraints ? [...persona.constraints] : [],
    archetype: persona.archetype ?? undefined,
    technical_proficiency: persona.technical_proficiency ?? undefined,
    interaction_pace: persona.interaction_pace ?? undefined,
    exploration_style: persona.exploration_style ?? undefined,
    avatar_style: (persona.avatar_style as PersonaFormValues["avatar_style"]) ?? "lorelei",
    avatar_seed: persona.avatar_seed ?? undefined,
  };
}

const hasOptionalDetails = (p: Persona | null | undefined) =>
  !!p && (!!p.archetype || (p.constraints?.length ?? 0) > 0 || !!p.technical_proficiency || !!p.interaction_pace || !!p.exploration_style);

/** The body sent to the cloud: lists trimmed and emptied of blanks; unset selects left out. */
export function personaBody(values: PersonaFormValues): Record<string, unknown> {
  const clean = (list: string[] | undefined) => (list ?? []).map((v) => v.trim()).filter(Boolean);
  return {
    name: values.name,
    description: values.description,
    archetype: values.archetype,
    goals: clean(values.goals),
    constraints: clean(values.constraints),
    technical_proficiency: values.technical_proficiency,
    interaction_pace: values.interaction_pace,
    exploration_style: values.exploration_style,
    avatar_style: values.avatar_style,
    avatar_seed: values.avatar_seed ? values.avatar_seed : null,
  };
}

export interface PersonaFormDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  persona?: Persona | null;
  onSuccess?: () => void;
}

export function PersonaFormDialog({ open, onOpenChange, persona, onSuccess }: PersonaFormDialogProps) {
  const editing = !!persona;
  const [saving, setSaving] = useState(false);
  const [showOptional, setShowOptional] = useState(hasOptionalDetails(persona));
  const form = useForm<PersonaFormValues>({ resolver: zodResolver(personaFormSchema), defaultValues: formValuesOf(persona) });
  const { register, handleSubmit, watch, setValue, reset, formState } = form;
  const errors = formState.errors;

  useEffect(() => {
    reset(formValuesOf(persona));
  }, [persona, reset]);
  useEffect(() => {
    if (open) setShowOptional(hasOptionalDetails(persona));
  }, [open, persona]);

  const goals = watch("goals") ?? [];
  const constraints = watch("constraints") ?? [];
  const name = watch("name");
  const seed = watch("avatar_seed");
  const style = watch("avatar_style") ?? "lorelei";
  const previewSeed = seed || name || "New Persona";

  const submit = handleSubmit(async (values) => {
    setSaving(true);
    try {
      const token = await requireAccessToken();
      const body = personaBody(values);
      if (persona) {
        await updatePersona(persona.id, body, token);
        toast.success("Persona updated successfully");
      } else {
        await createPersona(body, token);
        toast.success("Persona created successfully");
      }
      onOpenChange(false);
      reset(formValuesOf(persona));
      onSuccess?.();
    } catch (e) {
      toast.error(`Failed to ${editing ? "update" : "create"} persona`, { description: messageOf(e, "Unknown error") });
    } finally {
      setSaving(false);
    }
  });

  const goalsError = (errors.goals as { message?: string; root?: { message?: string } } | undefined);
  const goalsMessage = goalsError?.message ?? goalsError?.root?.message;

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={editing ? "Edit Persona" : "Create New Persona"}
      description="Define a user persona to guide test flow generation with realistic user goals."
      className="dialog-wide"
    >
      <form className="stack" onSubmit={submit} noValidate aria-label="Persona form">
        <div className="field">
          <span className="field-label">Avatar Style</span>
          <AvatarStylePicker value={style} seed={previewSeed} onChange={(s) =>
              setValue("avatar_style", s as PersonaFormValues["avatar_style"], { shouldValidate: formState.isSubmitted })
            }
          />
          <div className="row space-between">
            <span className="muted small">Choose an avatar style for this persona.</span>
            <Button variant="outline" size="sm" onClick={() => setValue("avatar_seed", crypto.randomUUID())}>
              ⟳ Randomize
            </Button>
          </div>
          {errors.avatar_style ? <span className="field-error">{errors.avatar_style.message}</span> : null}
          {errors.avatar_seed ? <span className="field-error">{errors.avatar_seed.message}</span> : null}
        </div>

        <div className="field">
          <label htmlFor="persona-name">Name *</label>
          <input id="persona-name" placeholder="e.g., Sarah - Budget-Conscious Shopper" {...register("name")} />
          <span className="muted small">A descriptive name for this persona</span>
          {errors.name ? <span className="field-error">{errors.name.message}</span> : null}
        </div>

        <div className="field">
          <label htmlFor="persona-description">Description *</label>
          <textarea
            id="persona-description"
            rows={4}
            placeholder="Describe this persona's background, motivations, and typical behavior..."
            {...register("description")}
          />
          <span className="muted small">Detailed description (50-1000 characters recommended)</span>
          {errors.description ? <span className="field-error">{errors.description.message}</span> : null}
        </div>

        <div className="field">
          <span className="field-label">Goals *</span>
          <span className="muted small">Primary goals this persona wants to accomplish (up to 5)</span>
          {goals.map((_, i) => (
            <div key={i} className="stack-tight">
              <div className="row">
                <input aria-label={`Goal ${i + 1}`} placeholder="e.g., Find best price" {...register(`goals.${i}` as const)} />
                {goals.length > 1 ? (
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`Remove goal ${i + 1}`}
                    onClick={() => setValue("goals", goals.filter((__, j) => j !== i))}
                  >
                    ×
                  </Button>
                ) : null}
              </div>
              {errors.goals?.[i]?.message ? <span className="field-error">{errors.goals[i]?.message}</span> : null}
            </div>
          ))}
          {goalsMessage ? <span className="field-error">{goalsMessage}</span> : null}
          <Button variant="outline" size="sm" disabled={goals.length >= 5} onClick={() => setValue("goals", [...goals, ""])}>
            + Add Goal
          </Button>
        </div>

        <div className="dashed-box row space-between">
          <span className="muted small">Optional persona traits are tucked away—expand if you want to add more context.</span>
          <Button variant="ghost" size="sm" onClick={() => setShowOptional((v) => !v)}>
            {showOptional ? "Hide optional details" : "Show optional details"}
          </Button>
        </div>

        {showOptional ? (
          <div className="stack">
            <div className="grid-2">
              {OPTIONAL_SELECTS.map((sel) => (
                <div key={sel.name} className="field">
                  <label htmlFor={`persona-${sel.name}`}>{sel.label}</label>
                  <select
                    id={`persona-${sel.name}`}
                    value={watch(sel.name) ?? ""}
                    onChange={(e) => setValue(sel.name, e.target.value as never, { shouldValidate: true })}
                  >
                    <option value="" disabled hidden>
                      {sel.placeholder}
                    </option>
                    {sel.options.map(([value, text]) => (
                      <option key={value} value={value}>
                        {text}
                      </option>
                    ))}
                  </select>
                  <span className="muted small">{sel.description}</span>
                  {errors[sel.name] ? <span className="field-error">{errors[sel.name]?.message}</span> : null}
                </div>
              ))}
            </div>
            <div className="field">
              <span className="field-label">Constraints</span>
              <span className="muted small">Limitations or constraints this persona faces</span>
              {constraints.map((_, i) => (
                <div key={i} className="stack-tight">
                  <div className="row">
                    <input aria-label={`Constraint ${i + 1}`} placeholder="e.g., Limited time" {...register(`constraints.${i}` as const)} />
                    <Button
                      variant="ghost"
                      size="icon"
                      aria-label={`Remove constraint ${i + 1}`}
                      onClick={() => setValue("constraints", constraints.filter((__, j) => j !== i))}
                    >
                      ×
                    </Button>
                  </div>
                  {errors.constraints?.[i]?.message ? <span className="field-error">{errors.constraints[i]?.message}</span> : null}
                </div>
              ))}
              <Button variant="outline" size="sm" onClick={() => setValue("constraints", [...constraints, ""])}>
                + Add Constraint
              </Button>
            </div>
          </div>
        ) : null}

        <div className="dialog-footer">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button type="submit" disabled={saving}>
            {saving ? "Saving..." : editing ? "Update" : "Create"}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
