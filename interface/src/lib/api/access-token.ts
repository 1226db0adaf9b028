import { backendClient } from "@/lib/backend";

/** The access token of the current backend session, or null when signed out. */
export async function currentAccessToken(): Promise<string | null> {
  const { data } = await backendClient.auth.getSession();
  return data.session?.access_token ?? null;
}

/** The access token, or the error "Not authenticated". */
export async function requireAccessToken(): Promise<string> {
  const token = await currentAccessToken();
  if (!token) throw new Error("Not authenticated");
  return token;
}

/** The message of a failure, or the fallback when it has none. */
export function messageOf(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return fallback;
}
