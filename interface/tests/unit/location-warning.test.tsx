import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApplicationsFolderWarning } from "@/features/shell/ApplicationsFolderWarning";

const HIDE_KEY = "korvane-hide-applications-folder-warning";
const TITLE = "App Location Warning";

// The native side: where the agent runs from, as `is_in_applications_folder` answers it.
let location: () => Promise<boolean>;
const invoke = vi.fn((cmd: string) => (cmd === "is_in_applications_folder" ? location() : Promise.resolve(null)));

/** One load of the page: mounts the warning and lets the location check answer. */
async function loadPage() {
  cleanup();
  render(<ApplicationsFolderWarning />);
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return screen.queryByRole("dialog", { name: TITLE });
}
/** A new start of the agent: local storage stays, the window's session storage is new. */
const newStart = () => sessionStorage.clear();

beforeEach(() => {
  sessionStorage.clear();
  invoke.mockClear();
  location = async () => false;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  window.__KORVANE__ = { invoke: invoke as never, listen: async () => () => undefined, emit: async () => undefined };
});

describe("location warning", () => {
  it("is shown at most once per start: a reload keeps it away, the next start shows it again", async () => {
    expect(await loadPage()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("dialog", { name: TITLE })).toBeNull();

    // The reload after the browser download, and another one.
    expect(await loadPage()).toBeNull();
    expect(await loadPage()).toBeNull();

    newStart();
    expect(await loadPage()).not.toBeNull();
  });

  it("counts as shown when it opened, also when the page reloads before it is dismissed", async () => {
    expect(await loadPage()).not.toBeNull();
    expect(await loadPage()).toBeNull();
  });

  it.each<[string, () => Promise<boolean>]>([
    ["answered that the agent is in the Applications folder", async () => true],
    ["failed", async () => Promise.reject("no such command")],
  ])("checks again after a reload when the first check %s", async (_case, first) => {
    location = first;
    expect(await loadPage()).toBeNull();
    location = async () => false;
    expect(await loadPage()).not.toBeNull();
  });

  it("stays away in every later start once the user ticked \"Don't show this again\"", async () => {
    await loadPage();
    fireEvent.click(screen.getByLabelText("Don't show this again"));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(localStorage.getItem(HIDE_KEY)).toBe("true");
    newStart();
    invoke.mockClear();
    expect(await loadPage()).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });
});
