import { backendClient } from "@/lib/backend";
import { ok, queryFailure, unexpected, type RecordResult } from "./result";
import { assembleStory, type SessionFlowRow, type SessionStory, type VisualContextRow } from "./story";

export type DiscoverySessionRow = Record<string, unknown> & { id: string };
export interface TestUrlRow {
  url: string;
  url_type: string;
  discovered_at?: string;
  [key: string]: unknown;
}

export async function fetchDiscoverySession(sessionId: string): Promise<RecordResult<DiscoverySessionRow | null>> {
  try {
    // No row is not an error here: the story reports it as "Session not found".
    const { data, error } = await backendClient
      .from("test_flow_discovery_sessions")
      .select("*")
      .eq("id", sessionId)
      .maybeSingle();
    if (error) return queryFailure("Failed to fetch discovery session", error);
    return ok((data ?? null) as DiscoverySessionRow | null);
  } catch (e) {
    return unexpected("Unexpected error while fetching session", e);
  }
}

export async function getSessionContexts(sessionId: string): Promise<RecordResult<VisualContextRow[]>> {
  try {
    const { data, error } = await backendClient
      .from("test_flow_visual_context")
      .select("*")
      .eq("discovered_in_session_id", sessionId)
      .order("last_seen_at", { ascending: false });
    if (error) return queryFailure("Failed to fetch session contexts", error);
    return ok((data ?? []) as VisualContextRow[]);
  } catch (e) {
    return unexpected("Unexpected error while fetching contexts", e);
  }
}

export async function fetchSessionFlows(sessionId: string): Promise<RecordResult<SessionFlowRow[]>> {
  try {
    const { data, error } = await backendClient
      .from("test_flows")
      .select("id, flow_id, name, status, created_at")
      .eq("discovery_session_id", sessionId)
      .order("created_at", { ascending: false });
    if (error) return queryFailure("Failed to fetch session flows", error);
    return ok((data ?? []) as SessionFlowRow[]);
  } catch (e) {
    return unexpected("Unexpected error while fetching flows", e);
  }
}

export async function fetchSessionUrls(sessionId: string): Promise<RecordResult<Record<string, TestUrlRow[]>>> {
  try {
    const { data, error } = await backendClient
      .from("test_urls")
      .select("*")
      .eq("source_id", sessionId)
      .eq("source_type", "discovery")
      .order("discovered_at", { ascending: true });
    if (error) return queryFailure("Failed to fetch session URLs", error);
    const grouped: Record<string, TestUrlRow[]> = {};
    for (const row of (data ?? []) as TestUrlRow[]) (grouped[row.url_type] ??= []).push(row);
    return ok(grouped);
  } catch (e) {
    return unexpected("Unexpected error while fetching session URLs", e);
  }
}

export async function getSessionStory(sessionId: string): Promise<RecordResult<SessionStory<DiscoverySessionRow>>> {
  try {
    const [session, contexts, flows] = await Promise.all([
      fetchDiscoverySession(sessionId),
      getSessionContexts(sessionId),
      fetchSessionFlows(sessionId),
    ]);
    if (session.error) return { data: null, error: session.error };
    if (!session.data) return { data: null, error: { message: "Session not found" } };
    return ok(assembleStory(session.data, contexts.data ?? [], flows.data ?? []));
  } catch (e) {
    return unexpected("Unexpected error while fetching session story", e);
  }
}

export interface SessionUrlArrays {
  sitemap_urls: string[];
  available_urls: string[];
  visited_urls: string[];
  excluded_urls: string[];
}

export async function getSessionUrlArrays(sessionId: string, excludedUrls: string[] = []): Promise<RecordResult<SessionUrlArrays>> {
  try {
    const { data, error } = await fetchSessionUrls(sessionId);
    if (error) return { data: null, error };
    const urls = (type: string) => (data?.[type] ?? []).map((r) => r.url);
    return ok({
      sitemap_urls: urls("sitemap"),
      available_urls: urls("available"),
      visited_urls: urls("visited"),
      excluded_urls: excludedUrls,
    });
  } catch (e) {
    return unexpected("Unexpected error while fetching session URL arrays", e);
  }
}
