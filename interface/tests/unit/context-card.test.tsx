import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

vi.mock("@/lib/records/signed-image", () => ({ useSignedImageUrl: () => ({ signedUrl: null, isLoading: false }) }));

import { VisualContextGridCard } from "@/features/discovery/components/VisualContextGridCard";
import type { VisualContext } from "@/features/discovery/components/visual-context";

describe("visual context card", () => {
  it("keeps its one-line texts readable whole on hover", () => {
    const context = {
      id: "c1",
      context_type: "landmark",
      page_title: "Contact us – Demo Shop customer service and returns",
      url_domain: "localhost:48213",
      times_seen: 2,
      last_seen_at: null,
    } as unknown as VisualContext;
    render(<VisualContextGridCard context={context} />);
    for (const text of ["Contact us – Demo Shop customer service and returns", "localhost:48213"]) {
      expect(screen.getByText(text).getAttribute("title")).toBe(text);
    }
  });
});
