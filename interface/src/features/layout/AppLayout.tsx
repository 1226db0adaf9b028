import { useEffect } from "react";
import { Outlet, useNavigate } from "react-router";
import { SidebarInset, SidebarProvider } from "@/components/ui/sidebar";
import { Spinner } from "@/components/ui/spinner";
import { useAuth } from "@/features/auth/store";
import { toast } from "sonner";
import { backendClient, isBackendUnreachable } from "@/lib/backend";
import { AppSidebar } from "./AppSidebar";
import { UpdaterSlot } from "./UpdaterSlot";
import "./layout.css";

/**
 * A session the service refuses is forgotten on this machine; left in place,
 * the sign-in page would see its user and send them straight back here.
 */
async function dropSession() {
  try {
    await backendClient.auth.signOut({ scope: "local" });
  } catch (e) {
    console.error("Failed to forget the refused session:", e);
  }
}

export const SESSION_CHECK_RETRY_MS = 10_000;
const SESSION_CHECK_TOAST = "session-check";
const SESSION_CHECK_TEXT = "Could not check your session";
const SESSION_CHECK_DESCRIPTION = "The sign-in service cannot be reached. You stay signed in; the check runs again shortly.";

/** Frame of every signed-in page; sends anyone without a valid session to "/login". */
export function AppLayout() {
  const user = useAuth((s) => s.user);
  const loading = useAuth((s) => s.loading);
  const navigate = useNavigate();

  // The warning belongs to the signed-in frame: whatever takes the frame away (every way to
  // the sign-in page leaves it) takes the warning with it, so the sign-in page never says
  // "You stay signed in".
  useEffect(() => () => void toast.dismiss(SESSION_CHECK_TOAST), []);

  useEffect(() => {
    if (loading) return;
    if (!user) {
      navigate("/login", { replace: true });
      return;
    }
    let active = true;
    let retry: ReturnType<typeof setTimeout> | undefined;
    let told = false;
    // The check could not be made (no network, or the service did not answer): the stored
    // session stays, the user is told once, and the check runs again a little later. Only a
    // token the service refuses ends the session here.
    const unreachable = (e: unknown) => {
      console.warn("Session check could not reach the sign-in service:", e);
      if (!told) {
        told = true;
        toast.warning(SESSION_CHECK_TEXT, { id: SESSION_CHECK_TOAST, description: SESSION_CHECK_DESCRIPTION, duration: Infinity });
      }
      retry = setTimeout(() => void check(), SESSION_CHECK_RETRY_MS);
    };
    const check = async () => {
      try {
        const { data, error: sessionError } = await backendClient.auth.getSession();
        if (!active) return;
        if (!data.session && isBackendUnreachable(sessionError)) return unreachable(sessionError);
        // No session, for example after the service refused its refresh token.
        if (!data.session) {
          navigate("/login", { replace: true });
          return;
        }
        const { data: claims, error } = await backendClient.auth.getClaims();
        if (!active) return;
        if (error && isBackendUnreachable(error)) return unreachable(error);
        // The service answered: a warning left by any earlier check goes, also one shown
        // before a token refresh gave a new user and so a new run of this check.
        toast.dismiss(SESSION_CHECK_TOAST);
        if (error || !claims) {
          console.error("Invalid session claims");
          await dropSession();
          navigate("/login", { replace: true });
        }
      } catch (e) {
        if (!active) return;
        if (isBackendUnreachable(e)) return unreachable(e);
        console.error("Session validation failed:", e);
        await dropSession();
        if (active) navigate("/login", { replace: true });
      }
    };
    void check();
    return () => {
      active = false;
      clearTimeout(retry);
    };
  }, [user, loading, navigate]);

  if (loading) {
    return (
      <div className="center-screen">
        <Spinner /> <span>Loading...</span>
      </div>
    );
  }
  if (!user) return null;
  return (
    <SidebarProvider data-testid="app-frame">
      <AppSidebar />
      <SidebarInset className="app-main">
        <Outlet />
      </SidebarInset>
      <UpdaterSlot />
    </SidebarProvider>
  );
}
