import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

let flows: typeof import("@/lib/api/flows");
let executions: typeof import("@/lib/api/executions");
let personas: typeof import("@/lib/api/personas");
let discovery: typeof import("@/lib/api/discovery");
const fetchMock = vi.fn();

beforeAll(async () => {
  vi.stubEnv("NEXT_PUBLIC_SERVER_API_URL", "https://cloud.example/base");
  vi.stubGlobal("fetch", fetchMock);
  flows = await import("@/lib/api/flows");
  executions = await import("@/lib/api/executions");
  personas = await import("@/lib/api/personas");
  discovery = await import("@/lib/api/discovery");
});

beforeEach(() => {
  fetchMock.mockReset();
});

const reply = (body: unknown, status = 200) => ({ ok: status < 300, status, text: async () => JSON.stringify(body) });
const sent = () => fetchMock.mock.calls.map(([url, init]) => ({ url, ...init }));

describe("endpoint requests", () => {
  it.each([
    [100, ["0", "100"]],
    [250, ["0", "100", "200"]],
    [0, ["0"]],
  ])("a project with %i flows is read in pages at offsets %j", async (count, offsets) => {
    const all = Array.from({ length: count }, (_, i) => ({ id: String(i) }));
    fetchMock.mockImplementation(async (url: string) => {
      const offset = Number(new URL(url).searchParams.get("offset"));
      return reply({ flows: all.slice(offset, offset + 100) });
    });
    const result = await flows.getProjectFlows("p", "T", { status: "draft" });
    expect(result).toHaveLength(count);
    expect(sent().map((c) => new URL(c.url).searchParams.get("offset"))).toEqual(offsets);
    expect(sent()[0].url).toBe("https://cloud.example/base/api/v1/projects/p/flows?limit=100&offset=0&status=draft");
  });

  it("sends the bearer token, and the JSON type only for body methods", async () => {
    fetchMock.mockResolvedValue(reply({ execution_id: "e" }));
    await executions.executeFlow("f", "T");
    await executions.executeFlow("f", "T", { personaId: "pe" });
    fetchMock.mockResolvedValue(reply({ personas: [] }));
    await personas.listPersonas("T");
    const [bare, withPersona, list] = sent();
    expect(bare).toMatchObject({ method: "POST", body: undefined, headers: { Authorization: "Bearer T", "Content-Type": "application/json" } });
    expect(withPersona.body).toBe('{"persona_id":"pe"}');
    expect(list).toMatchObject({ url: "https://cloud.example/base/api/v1/personas", method: "GET", headers: { Authorization: "Bearer T" } });
    expect(list.headers).not.toHaveProperty("Content-Type");
  });

  it("builds the discovery list query and reshapes the executions page", async () => {
    fetchMock.mockResolvedValue(reply({ sessions: [], total: 0 }));
    await discovery.listDiscoverySessions("p", "T", { status: "all", search: "  shop " });
    expect(sent()[0].url).toBe("https://cloud.example/base/api/v1/projects/p/sessions?page=0&page_size=10&search=shop");
    fetchMock.mockResolvedValue(reply({ executions: [{ id: "x" }], total: 1, limit: 5, offset: 0 }));
    expect(await executions.getProjectExecutions("p", "T", { limit: 5, status: "all" })).toEqual({ items: [{ id: "x" }], total: 1, limit: 5, offset: 0 });
    expect(sent()[1].url).toBe("https://cloud.example/base/api/v1/projects/p/executions?limit=5");
  });

  it("turns a failed edge-case request into an error and sends the refine instructions as a query", async () => {
    fetchMock.mockResolvedValue(reply({ status: "failed", message: "No parent" }));
    await expect(flows.generateFuzzingFlows("p", { parentFlowId: "f" }, "T")).rejects.toThrow("No parent");
    expect(JSON.parse(sent()[0].body)).toEqual({ max_scenarios: 1, parent_flow_id: "f" });
    fetchMock.mockResolvedValue(reply({}));
    await flows.refineFlow("f", "T", "be brief");
    expect(sent()[1]).toMatchObject({ url: "https://cloud.example/base/api/v1/flows/f/refine?custom_instructions=be+brief", body: undefined });
  });
});
