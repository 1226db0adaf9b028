// Screenshots whose address was signed but whose image does not load (the object is gone,
// or the content policy does not admit its origin): each view shows its own "no picture"
// state in place of an empty image box, and tries again for a new address.
import { fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { StepScreenshot } from "@/features/executions/step-review/StepScreenshot";
import { ContextImage } from "@/features/discovery/components/ContextImage";
import { ContextThumbnail } from "@/features/discovery/DiscoverySessionDetailsPage";
import type { VisualContextRow } from "@/lib/records/story";

const signed = vi.hoisted(() => ({ url: "http://localhost:8000/storage/v1/object/sign/a.png?token=1" }));
vi.mock("@/lib/records/signed-image", () => ({
  useSignedImageUrl: (path: string | null | undefined) => ({
    signedUrl: path ? signed.url : null,
    isLoading: false,
    error: null,
  }),
}));

type Case = {
  view: string;
  render(): ReactElement;
  alt: string;
  failed(): HTMLElement;
};

const cases: Case[] = [
  {
    view: "step screenshot",
    render: () => <StepScreenshot screenshotPath="run/step-1.png" alt="Step 1 screenshot" showZoomButton={false} />,
    alt: "Step 1 screenshot",
    failed: () => screen.getByText("Failed to load screenshot"),
  },
  {
    view: "visual-context card image",
    render: () => <ContextImage url={signed.url} loading={false} alt="Cart page" fit="cover" />,
    alt: "Cart page",
    failed: () => screen.getByLabelText("No screenshot"),
  },
  {
    view: "session details thumbnail",
    render: () => (
      <ContextThumbnail context={{ id: "c1", screenshot_thumbnail: "c1/thumb.png", content_synopsis: "Cart page" } as VisualContextRow} />
    ),
    alt: "Cart page",
    failed: () => screen.getByLabelText("No screenshot"),
  },
];

describe("a screenshot that does not load", () => {
  it.each(cases)("shows the $view's state for it", (c) => {
    signed.url = "http://localhost:8000/storage/v1/object/sign/a.png?token=1";
    const { rerender } = render(c.render());
    fireEvent.error(screen.getByRole("img", { name: c.alt }));
    expect(c.failed()).toBeTruthy();
    expect(screen.queryByRole("img", { name: c.alt })).toBeNull();

    // A new address gets its own try.
    signed.url = "http://localhost:8000/storage/v1/object/sign/a.png?token=2";
    rerender(c.render());
    expect(screen.getByRole("img", { name: c.alt }).getAttribute("src")).toBe(signed.url);
  });
});
