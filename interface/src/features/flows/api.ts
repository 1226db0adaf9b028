import { backendClient } from "@/lib/backend";
import { UUID_RE } from "./flow-rules";

/** The signed-in user's access token, or null. */
export async function readAccessToken(): Promise<string | null> {
  try {
    const { data } = await backendClient.auth.getSession();
    return data.session?.access_token ?? null;
  } catch {
    return null;
  }
}

export class FlowNotFound extends Error {
  constructor() {
    super("Flow not found");
  }
}

/** A UUID is used as it is; anything else is a flow slug looked up in "test_flows". */
export async function resolveFlowId(idOrSlug: string): Promise<string> {
  if (UUID_RE.test(idOrSlug)) return idOrSlug;
  try {
    const { data, error } = await backendClient.from("test_flows").select("id").eq("flow_id", idOrSlug).limit(1);
    if (error) throw error;
    const row = Array.isArray(data) ? (data[0] as { id?: unknown } | undefined) : undefined;
    if (row && typeof row.id === "string") return row.id;
  } catch (e) {
    console.error("Failed to resolve flow slug to id:", e);
  }
  throw new FlowNotFound();
}
