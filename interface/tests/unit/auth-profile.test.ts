import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

// Every profile read waits until the test answers it, so that replies can come late and in
// any order.
interface Read {
  userId: string;
  answer(profile: object | null): void;
  fail(e: Error): void;
}
const backend = vi.hoisted(() => {
  const reads: Read[] = [];
  const single = (userId: string) =>
    new Promise((resolve, reject) =>
      reads.push({ userId, answer: (data) => resolve({ data, error: null }), fail: reject }),
    );
  return {
    reads,
    from: vi.fn(() => ({ select: () => ({ eq: (_column: string, userId: string) => ({ single: () => single(userId) }) }) })),
    auth: {
      getSession: vi.fn(async () => ({ data: { session: null }, error: null })),
      signOut: vi.fn(async () => ({ error: null })),
      onAuthStateChange: vi.fn((_listener: (event: string, session: unknown) => void) => ({
        data: { subscription: { unsubscribe: () => undefined } },
      })),
    },
  };
});
vi.mock("@/lib/backend", () => ({ backendClient: { from: backend.from, auth: backend.auth } }));

import { startAuth, useAuth, type Profile } from "@/features/auth/store";
import type { BackendUser } from "@/lib/backend";

const user = (id: string) => ({ id }) as BackendUser;
const profileOf = (userId: string, firstName: string): Profile => ({
  id: `p-${userId}`,
  user_id: userId,
  email: `${userId}@example.test`,
  first_name: firstName,
  last_name: "Doe",
  avatar_url: null,
  account_status: "active",
  two_factor_enabled: false,
});
/** Lets answered reads and timers of zero run. */
const settle = () => new Promise((r) => setTimeout(r, 0));
/** What the client tells its listeners, as on a sign-in, a refresh or a sign-out. */
let notify: (event: string, session: { user: BackendUser } | null) => void;

beforeAll(async () => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  startAuth();
  notify = backend.auth.onAuthStateChange.mock.calls[0][0];
  await settle();
});
beforeEach(() => {
  backend.reads.length = 0;
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useAuth.setState({ user: user("u"), profile: null, loading: false });
});

describe("profile of the signed-in user", () => {
  it("keeps the object when the same profile is read again and replaces it when a field changes", async () => {
    const { fetchProfile } = useAuth.getState();
    const reads = [profileOf("u", "Ann"), profileOf("u", "Ann"), { ...profileOf("u", "Ann"), avatar_url: "a.png" }];
    const seen: (Profile | null)[] = [];
    for (const reply of reads) {
      const done = fetchProfile("u");
      backend.reads.at(-1)!.answer(reply);
      await done;
      seen.push(useAuth.getState().profile);
    }
    expect(seen[0]).toEqual(reads[0]);
    expect(seen[1]).toBe(seen[0]);
    expect(seen[2]).toEqual(reads[2]);
    expect(seen[2]).not.toBe(seen[0]);
  });

  // Each case leaves a read for "u" unanswered, then does something after which that read's
  // reply must not count; `after` is the profile the store holds once every read is answered.
  // The stale reply comes either at once, before any read the case begins later, or last.
  const cases: [string, () => Promise<unknown> | void, Profile | null][] = [
    ["the user signs out", () => useAuth.getState().signOut(), null],
    [
      "the user signs out and the service has not answered the sign-out yet",
      () => {
        backend.auth.signOut.mockReturnValueOnce(new Promise(() => undefined));
        void useAuth.getState().signOut();
      },
      null,
    ],
    ["the client ends the session itself (a refused refresh)", () => notify("SIGNED_OUT", null), null],
    [
      "the same user signs out and in again",
      () => {
        notify("SIGNED_OUT", null);
        notify("SIGNED_IN", { user: user("u") });
      },
      profileOf("u", "Fresh"),
    ],
    [
      "another user signs in",
      () => {
        useAuth.setState({ user: user("v") });
        void useAuth.getState().fetchProfile("v");
      },
      profileOf("v", "Vic"),
    ],
    ["a newer read for the same user begins", () => void useAuth.getState().fetchProfile("u"), profileOf("u", "Fresh")],
  ];
  describe.each(["first", "last"])("with the stale reply answered %s", (order) => {
    it.each(cases)("drops it when %s", async (_case, meanwhile, after) => {
      const held: (Profile | null)[] = [];
      const unsubscribe = useAuth.subscribe((s) => held.push(s.profile));
      const stale = useAuth.getState().fetchProfile("u");
      const answerStale = async () => {
        backend.reads[0].answer(profileOf("u", "Stale"));
        await stale;
      };
      await meanwhile();
      if (order === "first") await answerStale();
      await settle();
      for (const read of backend.reads.slice(1)) read.answer(read.userId === "v" ? profileOf("v", "Vic") : profileOf("u", "Fresh"));
      await settle();
      if (order === "last") await answerStale();
      unsubscribe();
      expect(backend.reads.length).toBe(after ? 2 : 1);
      expect(useAuth.getState().profile).toEqual(after);
      // Not even for a moment.
      expect(held.map((p) => p?.first_name)).not.toContain("Stale");
    });
  });

  it("keeps the newer profile when an older read fails after it", async () => {
    const { fetchProfile } = useAuth.getState();
    const older = fetchProfile("u");
    const newer = fetchProfile("u");
    backend.reads[1].answer(profileOf("u", "Fresh"));
    await newer;
    backend.reads[0].fail(new Error("connection reset"));
    await older;
    expect(useAuth.getState().profile).toEqual(profileOf("u", "Fresh"));
  });
});
