import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ updatePersona: vi.fn(async () => undefined), createPersona: vi.fn(async () => undefined) }));
vi.mock("@/lib/api/personas", () => api);
vi.mock("@/lib/api/access-token", () => ({
  requireAccessToken: async () => "T",
  messageOf: (_e: unknown, fallback: string) => fallback,
}));

import { PersonaFormDialog } from "@/features/personas/components/PersonaFormDialog";
import type { Persona } from "@/lib/api/personas";

const persona = {
  id: "p1",
  name: "Old style persona",
  description: "d".repeat(60),
  goals: ["Find the price"],
  constraints: null,
  archetype: null,
  technical_proficiency: null,
  interaction_pace: null,
  exploration_style: null,
  avatar_style: "watercolor",
  avatar_seed: null,
} as unknown as Persona;

describe("persona form with a stored avatar style it does not know", () => {
  it("shows the avatar style's message on Update and saves once a known style is chosen", async () => {
    render(<PersonaFormDialog open onOpenChange={() => undefined} persona={persona} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Update" }));
    });
    const group = screen.getByRole("group", { name: "Avatar Style" });
    const message = group.parentElement!.querySelector(".field-error");
    expect(message?.textContent).toMatch(/lorelei/);
    expect(api.updatePersona).not.toHaveBeenCalled();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Robots" }));
    });
    expect(group.parentElement!.querySelector(".field-error")).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Update" }));
    });
    expect(api.updatePersona).toHaveBeenCalledWith("p1", expect.objectContaining({ avatar_style: "bottts" }), "T");
  });
});

describe("persona form's starting goals", () => {
  const withGoals = (goals: string[]) => ({ ...persona, avatar_style: "lorelei", goals }) as Persona;

  it.each<[string, Persona | null, string, number, string | null]>([
    ["an edit of a persona without goals", withGoals([]), "Update", 0, "At least one goal is required"],
    ["an edit of a persona with two goals", withGoals(["Find", "Pay"]), "Update", 2, null],
    ["a new persona", null, "Create", 1, "Goal cannot be empty"],
  ])("%s", async (_name, given, button, fields, message) => {
    api.updatePersona.mockClear();
    api.createPersona.mockClear();
    render(<PersonaFormDialog open onOpenChange={() => undefined} persona={given} />);
    expect(screen.queryAllByRole("textbox", { name: /^Goal \d$/ })).toHaveLength(fields);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: button }));
    });
    const shown = [...document.querySelectorAll(".field-error")].map((e) => e.textContent);
    if (message) {
      expect(shown).toContain(message);
      expect(shown.filter((t) => /goal/i.test(t ?? ""))).toEqual([message]);
      expect(api.updatePersona).not.toHaveBeenCalled();
    } else {
      expect(shown).toEqual([]);
      expect(api.updatePersona).toHaveBeenCalledWith("p1", expect.objectContaining({ goals: ["Find", "Pay"] }), "T");
    }
  });
});
