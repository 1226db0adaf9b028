import { useEffect } from "react";
import { Outlet, useNavigate } from "react-router";
import { SidebarInset, SidebarProvider } from "@/components/ui/sidebar";
import { Spinner } from "@/components/ui/spinner";
import { useAuth } from "@/features/auth/store";
import { backendClient } from "@/lib/backend";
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

/** Frame of every signed-in page; sends anyone without a valid session to "/login". */
export function AppLayout() {
  const user = useAuth((s) => s.user);
  const loading = useAuth((s) => s.loading);
  const navigate = useNavigate();

  useEffect(() => {
    if (loading) return;
    if (!user) {
      navigate("/login", { replace: true });
      return;
    }
    let active = true;
    void (async () => {
      try {
        const { data } = await backendClient.auth.getSession();
        if (!active) return;
        if (!data.session) {
          navigate("/login", { replace: true });
          return;
        }
        const { data: claims, error } = await backendClient.auth.getClaims();
        if (!active) return;
        if (error || !claims) {
          console.error("Invalid session claims");
          await dropSession();
          navigate("/login", { replace: true });
        }
      } catch (e) {
        console.error("Session validation failed:", e);
        await dropSession();
        if (active) navigate("/login", { replace: true });
      }
    })();
    return () => {
      active = false;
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
