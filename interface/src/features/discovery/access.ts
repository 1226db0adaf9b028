import { toast } from "sonner";
import { backendClient } from "@/lib/backend";

/** The signed-in session's access token; without a session, the error toast and null. */
export async function accessTokenOr(missingText: string): Promise<string | null> {
  const { data } = await backendClient.auth.getSession();
  if (!data.session) {
    toast.error(missingText);
    return null;
  }
  return data.session.access_token;
}
