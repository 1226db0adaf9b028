// The backend client and the record functions against the fake cloud on loopback.
import { createRequire } from "node:module";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const require = createRequire(import.meta.url);
const { createFakeCloud } = require("../../../tests/fake-cloud/server.js");

let cloud: { close(): Promise<void>; ctx: { backend: { tables: Record<string, Record<string, unknown>[]> } } };
let info: { baseUrl: string; backendUrl: string; backendKey: string; demo: { email: string; password: string } };
let backend: typeof import("@/lib/backend");
let projects: typeof import("@/lib/records/projects");
let sessions: typeof import("@/lib/records/sessions");
let images: typeof import("@/lib/records/signed-image");
let ownerId: string;

beforeAll(async () => {
  cloud = createFakeCloud();
  info = await (cloud as unknown as { listen(): Promise<typeof info> }).listen();
  vi.stubEnv("NEXT_PUBLIC_BACKEND_URL", info.backendUrl);
  vi.stubEnv("NEXT_PUBLIC_BACKEND_KEY", info.backendKey);
  vi.stubEnv("NEXT_PUBLIC_SERVER_API_URL", info.baseUrl);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  backend = await import("@/lib/backend");
  projects = await import("@/lib/records/projects");
  sessions = await import("@/lib/records/sessions");
  images = await import("@/lib/records/signed-image");
});

// Local storage (where the session lives outside the shell) is emptied after every test.
const signIn = async () => {
  const { data, error } = await backend.backendClient.auth.signInWithPassword(info.demo);
  if (error) throw error;
  if (!ownerId) {
    const profile = await backend.backendClient.from("profiles").select("id").eq("user_id", data.user!.id).single();
    ownerId = (profile.data as { id: string }).id;
  }
};

afterAll(async () => {
  await backend?.backendClient.auth.signOut();
  await cloud?.close();
});

describe("sign-in", () => {
  it("shows the backend's text for a wrong password", async () => {
    const { error } = await backend.backendClient.auth.signInWithPassword({ email: info.demo.email, password: "wrong" });
    expect(error?.message).toBe("Invalid login credentials");
  });

  it("signs in, reads the profile, validates and refreshes the session", async () => {
    const { data, error } = await backend.backendClient.auth.signInWithPassword(info.demo);
    expect(error).toBeNull();
    const session = data.session!;
    expect(session.expires_at).toBeGreaterThan(Date.now() / 1000);
    const profile = await backend.backendClient.from("profiles").select("id, user_id, email").eq("user_id", session.user.id).single();
    expect(profile.data).toMatchObject({ user_id: session.user.id, email: info.demo.email });
    ownerId = (profile.data as { id: string }).id;

    const claims = await backend.backendClient.auth.getClaims();
    expect(claims.error).toBeNull();
    expect(claims.data?.claims.sub).toBe(session.user.id);

    const refreshed = await backend.backendClient.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session?.refresh_token).not.toBe(session.refresh_token);
    // The session was kept through the storage adapter (local storage outside the shell).
    expect(Object.keys(localStorage).some((k) => k.endsWith("-auth-token"))).toBe(true);
  });
});

describe("projects", () => {
  beforeEach(signIn);

  it("creates with empty metadata, lists newest first, updates and deletes", async () => {
    const a = await projects.createProject(ownerId, { name: "Alpha", metadata: { x: 1 } });
    expect(a.error).toBeNull();
    expect(a.data).toMatchObject({ name: "Alpha", created_by: ownerId, metadata: {} });
    await new Promise((r) => setTimeout(r, 5));
    const b = await projects.createProject(ownerId, { name: "Beta" });

    const listed = await projects.listProjects(ownerId);
    expect(listed.data!.map((p) => p.name).slice(0, 2)).toEqual(["Beta", "Alpha"]);

    await new Promise((r) => setTimeout(r, 5));
    const renamed = await projects.updateProject(ownerId, { id: a.data!.id, name: "Alpha 2" });
    expect(renamed.data).toMatchObject({ id: a.data!.id, name: "Alpha 2" });
    expect((await projects.listProjects(ownerId)).data![0].name).toBe("Alpha 2");

    expect(await projects.deleteProject(ownerId, b.data!.id)).toEqual({ data: null, error: null });
    expect((await projects.listProjects(ownerId)).data!.some((p) => p.id === b.data!.id)).toBe(false);
  });

  it("reports an update of someone else's project with the service's code", async () => {
    const r = await projects.updateProject("another-owner", { id: "missing", name: "x" });
    expect(r.data).toBeNull();
    expect(r.error).toMatchObject({ message: "Failed to update project", code: "PGRST116" });
  });

  it("reads the project summary through the REST client", async () => {
    const listed = await projects.listProjects(ownerId);
    const summary = await projects.getProjectContextSummary(ownerId, listed.data![0].id);
    expect(summary).toEqual({
      data: { discoverySessions: 0, testFlows: 0, visualContexts: 0, completedSessionsCount: 0, runningSessionsCount: 0 },
      error: null,
    });
  });
});

describe("discovery story", () => {
  beforeEach(signIn);

  it("says so when the session row is missing", async () => {
    const r = await sessions.getSessionStory("00000000-0000-0000-0000-000000000000");
    expect(r.data).toBeNull();
    expect(r.error?.message).toBe("Session not found");
  });

  it("assembles rows of the tables and the URL arrays", async () => {
    const t = cloud.ctx.backend.tables;
    t.test_flow_discovery_sessions.push({ id: "s1", status: "completed" });
    t.test_flow_visual_context.push({ id: "c1", discovered_in_session_id: "s1", metadata: { sections: ["Hero"] }, context_type: "landmark", last_seen_at: "1" });
    t.test_flows.push({ id: "f1", flow_id: "checkout", name: "Checkout", status: "draft", created_at: "1", discovery_session_id: "s1" });
    t.test_urls.push(
      { url: "https://a/2", url_type: "visited", source_id: "s1", source_type: "discovery", discovered_at: "2" },
      { url: "https://a/1", url_type: "visited", source_id: "s1", source_type: "discovery", discovered_at: "1" },
      { url: "https://a/s", url_type: "sitemap", source_id: "s1", source_type: "discovery", discovered_at: "3" },
      { url: "https://a/o", url_type: "other", source_id: "s1", source_type: "discovery", discovered_at: "4" },
    );
    const story = await sessions.getSessionStory("s1");
    expect(story.error).toBeNull();
    expect(Object.keys(story.data!.contextsBySection)).toEqual(["Hero"]);
    expect(Object.keys(story.data!.flowsByCategory)).toEqual(["E-commerce"]);
    const urls = await sessions.getSessionUrlArrays("s1", ["https://a/x"]);
    expect(urls.data).toEqual({
      sitemap_urls: ["https://a/s"],
      available_urls: [],
      visited_urls: ["https://a/1", "https://a/2"],
      excluded_urls: ["https://a/x"],
    });
  });
});

describe("signed image addresses", () => {
  beforeEach(signIn);

  it("signs a stored screenshot and the address serves the image", async () => {
    const r = await images.getSignedImageUrl("/screenshots/demo/step-1.png", 60);
    expect(r.error).toBeNull();
    expect(r.data).toContain("token=");
    const res = await fetch(r.data!);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("image/png");
  });

  it("names the object it could not sign", async () => {
    const r = await images.getSignedImageUrl("visual-contexts/none.png");
    expect(r.error?.message).toBe("Failed to get signed URL for none.png");
  });
});
