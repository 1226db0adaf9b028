import { describe, expect, it } from "vitest";
import { avatarDataUri } from "@/features/personas/PersonaAvatar";
import { PERSONA_AVATAR_STYLES } from "@/features/personas/avatar-styles";
import { ageText } from "@/features/personas/format";
import { personaBody, personaFormSchema } from "@/features/personas/components/PersonaFormDialog";
import { endKeyOf, generationStatus, generatorSchema } from "@/features/personas/components/PersonaGeneratorDialog";
import { personaFromSummary, sortPersonas } from "@/features/personas/store";
import type { ProgressUpdate } from "@/features/connection/progress";

const update = (type: string): ProgressUpdate => ({ type, status: "running", message: "", percentage: 0, timestamp: Date.now() });

describe("persona avatars", () => {
  it("draws every style deterministically and knows no others", () => {
    for (const { value } of PERSONA_AVATAR_STYLES) {
      const a = avatarDataUri(value, "Ana", 40);
      expect(a?.startsWith("data:image/svg+xml")).toBe(true);
      expect(avatarDataUri(value, "Ana", 40)).toBe(a);
      expect(avatarDataUri(value, "Ben", 40)).not.toBe(a);
    }
    expect(avatarDataUri("watercolor", "Ana", 40)).toBeNull();
  });
});

describe("persona form", () => {
  const valid = { name: "Ann", description: "d".repeat(50), goals: ["  "], avatar_style: "icons" as const };

  it("lets blank goals pass and drops them when saving", () => {
    expect(personaFormSchema.safeParse(valid).success).toBe(true);
    const body = personaBody({ ...valid, goals: ["  ", " Find "], constraints: [" ", "Slow line"], avatar_seed: "" });
    expect(body).toEqual({
      name: "Ann",
      description: "d".repeat(50),
      archetype: undefined,
      goals: ["Find"],
      constraints: ["Slow line"],
      technical_proficiency: undefined,
      interaction_pace: undefined,
      exploration_style: undefined,
      avatar_style: "icons",
      avatar_seed: null,
    });
    expect(JSON.parse(JSON.stringify(body))).not.toHaveProperty("archetype");
  });

  it.each([
    [{ goals: [] }, "At least one goal is required"],
    [{ goals: ["a", "b", "c", "d", "e", "f"] }, "Maximum 5 goals allowed"],
    [{ avatar_seed: "s".repeat(101) }, "Seed must be under 100 characters"],
    [{ name: "x".repeat(101) }, "Name must be under 100 characters"],
  ])("refuses %j with %s", (change, message) => {
    const result = personaFormSchema.safeParse({ ...valid, ...change });
    expect(result.success).toBe(false);
    expect(result.error?.issues.map((i) => i.message)).toContain(message);
  });
});

describe("persona generator", () => {
  it.each([
    [{ url: "shop.example" }, "Please enter a valid URL"],
    [{ url: "ftp://shop.example" }, "URL must use http:// or https://"],
    [{ custom_context: "c".repeat(501) }, "Context must be under 500 characters"],
    [{ num_personas: 0 }, "Must generate at least 1 persona"],
    [{ num_personas: 6 }, "Maximum 5 personas allowed"],
    [{ num_personas: Number.NaN }, "Must generate at least 1 persona"],
  ])("refuses %j with %s", (change, message) => {
    const result = generatorSchema.safeParse({ url: "https://shop.example", num_personas: 3, ...change });
    expect(result.success).toBe(false);
    expect(result.error?.issues[0].message).toBe(message);
  });

  it("reads the status from the latest update and keys a task's end without its time", () => {
    expect(generationStatus(null, [update("persona_generation:complete")])).toBe("idle");
    expect(generationStatus("t", [])).toBe("idle");
    expect(generationStatus("t", [update("persona_generation:complete")])).toBe("completed");
    expect(generationStatus("t", [update("persona_generation:error")])).toBe("failed");
    expect(generationStatus("t", [update("persona_generation:progress")])).toBe("running");
    expect(endKeyOf("t")).toBe(endKeyOf("t"));
  });
});

describe("persona library", () => {
  it.each([
    [0.4, "just now"],
    [1, "1 min ago"],
    [59.6, "1 hr ago"],
    [90, "2 hrs ago"],
    [1_440, "1 day ago"],
    [3_000, "2 days ago"],
  ])("an age of %d minutes reads %s", (minutes, text) => {
    const now = new Date("2026-01-02T00:00:00Z");
    expect(ageText(new Date(now.getTime() - minutes * 60_000), now)).toBe(text);
  });

  it("stands a summary in for a record that could not be read, and sorts", () => {
    const stand = personaFromSummary({ id: "x" });
    expect(stand).toMatchObject({ name: "Untitled persona", created_by: "unknown", goals: [], is_active: true, avatar_style: "lorelei", avatar_seed: null });
    const list = [personaFromSummary({ id: "1", name: "b", created_at: "2026-01-02" }), personaFromSummary({ id: "2", name: "a", created_at: "2026-01-01" })];
    expect(sortPersonas(list, "name", "asc").map((p) => p.id)).toEqual(["2", "1"]);
    expect(sortPersonas(list, "created_at", "desc").map((p) => p.id)).toEqual(["1", "2"]);
  });
});
