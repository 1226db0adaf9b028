import { act, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { AuthApiError, AuthRetryableFetchError } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const auth = vi.hoisted(() => ({
  getSession: vi.fn(),
  getClaims: vi.fn(),
  signOut: vi.fn(async () => ({ error: null })),
}));
vi.mock("@/lib/backend", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/lib/backend")>()),
  backendClient: { auth },
}));
vi.mock("@/features/layout/AppSidebar", () => ({ AppSidebar: () => null }));
vi.mock("@/features/layout/UpdaterSlot", () => ({ UpdaterSlot: () => null }));
// The toasts on screen, by id, so that a test sees what the user sees.
const shown = vi.hoisted(() => new Set<string>());
const toasts = vi.hoisted(() => ({
  warning: vi.fn((_text: string, options: { id: string }) => void shown.add(options.id)),
  dismiss: vi.fn((id: string) => void shown.delete(id)),
}));
vi.mock("sonner", () => ({ toast: toasts }));

import { AppLayout, SESSION_CHECK_RETRY_MS } from "@/features/layout/AppLayout";
import { useAuth } from "@/features/auth/store";
import type { BackendUser } from "@/lib/backend";

const session = { data: { session: { access_token: "T" } }, error: null };
const claims = { data: { claims: { sub: "u" } }, error: null };
const offline = () => ({ data: null, error: new AuthRetryableFetchError("Failed to fetch", 0) });

function renderFrame() {
  const router = createMemoryRouter(
    [
      { element: <AppLayout />, children: [{ path: "/projects", element: <p>projects page</p> }] },
      { path: "/login", element: <p>sign-in page</p> },
    ],
    { initialEntries: ["/projects"] },
  );
  render(<RouterProvider router={router} />);
  return router;
}
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  auth.getSession.mockReset().mockResolvedValue(session);
  auth.getClaims.mockReset();
  auth.signOut.mockClear();
  toasts.warning.mockClear();
  toasts.dismiss.mockClear();
  shown.clear();
  useAuth.setState({ user: { id: "u" } as BackendUser, loading: false });
});
afterEach(() => {
  useAuth.setState({ user: null, loading: true });
  vi.restoreAllMocks();
});

describe("sign-in guard of the frame", () => {
  it.each([
    ["the claims check answers with a refusal", () => auth.getClaims.mockResolvedValue({ data: null, error: new AuthApiError("invalid JWT", 401, "bad_jwt") })],
    ["the claims check returns no claims", () => auth.getClaims.mockResolvedValue({ data: null, error: null })],
    ["the claims check throws", () => auth.getClaims.mockRejectedValue(new Error("broken token"))],
  ])("forgets the session and goes to the sign-in page when %s", async (_case, arrange) => {
    arrange();
    renderFrame();
    await advance(0);
    expect(auth.signOut).toHaveBeenCalledWith({ scope: "local" });
    expect(screen.getByText("sign-in page")).toBeTruthy();
  });

  it.each([
    ["the claims check cannot reach the service", () => auth.getClaims.mockResolvedValueOnce(offline()).mockResolvedValueOnce(offline())],
    ["the session refresh cannot reach the service", () => {
      auth.getSession.mockResolvedValueOnce({ data: { session: null }, error: new AuthRetryableFetchError("Failed to fetch", 0) });
      auth.getClaims.mockResolvedValueOnce(offline());
    }],
  ])("keeps the session, says so once and checks again when %s", async (_case, arrange) => {
    arrange();
    auth.getClaims.mockResolvedValue(claims);
    renderFrame();
    await advance(0);
    expect(screen.getByText("projects page")).toBeTruthy();
    expect(auth.signOut).not.toHaveBeenCalled();
    expect(toasts.warning).toHaveBeenCalledTimes(1);
    expect(toasts.warning.mock.calls[0][0]).toBe("Could not check your session");

    // Still unreachable on the second check: no second message; the third check succeeds.
    await advance(SESSION_CHECK_RETRY_MS);
    expect(toasts.warning).toHaveBeenCalledTimes(1);
    expect(toasts.dismiss).not.toHaveBeenCalled();
    await advance(SESSION_CHECK_RETRY_MS);
    expect(toasts.dismiss).toHaveBeenCalled();
    expect(screen.getByText("projects page")).toBeTruthy();
    expect(auth.signOut).not.toHaveBeenCalled();
  });

  it("takes the warning away when the check after a token refresh reaches the service", async () => {
    auth.getClaims.mockResolvedValueOnce(offline()).mockResolvedValue(claims);
    renderFrame();
    await advance(0);
    expect(toasts.warning).toHaveBeenCalledTimes(1);
    // The refresh hands the store a new user before the retry is due: the guard checks again
    // in a new run, and that check succeeds.
    await act(async () => useAuth.setState({ user: { id: "u" } as BackendUser }));
    await advance(0);
    expect(auth.getClaims).toHaveBeenCalledTimes(2);
    expect(toasts.dismiss).toHaveBeenCalledWith("session-check");
    // The earlier run's retry was dropped with it.
    await advance(SESSION_CHECK_RETRY_MS);
    expect(auth.getClaims).toHaveBeenCalledTimes(2);
    expect(toasts.warning).toHaveBeenCalledTimes(1);
  });

  // The warning shows first; then the guard, or the user, leaves for the sign-in page.
  const refusedRefresh = new AuthApiError("Invalid Refresh Token: Refresh Token Not Found", 400, "refresh_token_not_found");
  it.each<[string, (router: ReturnType<typeof renderFrame>) => Promise<unknown>]>([
    ["the next check finds no session: the service refused its refresh token", () => {
      auth.getSession.mockResolvedValue({ data: { session: null }, error: refusedRefresh });
      return advance(SESSION_CHECK_RETRY_MS);
    }],
    ["the store loses its user (the refused refresh signs out)", () => act(async () => useAuth.setState({ user: null }))],
    ["the next check fails", () => {
      auth.getSession.mockRejectedValue(new Error("stored session unreadable"));
      return advance(SESSION_CHECK_RETRY_MS);
    }],
    ["the next claims check is refused", () => {
      auth.getClaims.mockResolvedValue({ data: null, error: new AuthApiError("invalid JWT", 401, "bad_jwt") });
      return advance(SESSION_CHECK_RETRY_MS);
    }],
    ["the frame is left for the sign-in page", (router) => act(() => router.navigate("/login"))],
  ])("takes the warning away when %s", async (_case, leave) => {
    auth.getClaims.mockResolvedValueOnce(offline()).mockResolvedValue(claims);
    const router = renderFrame();
    await advance(0);
    expect([...shown]).toEqual(["session-check"]);

    await leave(router);
    await advance(0);
    expect(screen.getByText("sign-in page")).toBeTruthy();
    expect([...shown]).toEqual([]);
    // Nothing left behind brings it back.
    await advance(2 * SESSION_CHECK_RETRY_MS);
    expect([...shown]).toEqual([]);
    expect(toasts.warning).toHaveBeenCalledTimes(1);
  });
});
