import { Link, useLocation, useNavigate } from "react-router";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { BookOpen, FlaskConical, Home, LogOut, PlayCircle, Radar, Settings, Users, Workflow } from "lucide-react";
import { toast } from "sonner";
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarGroupContent,
  SidebarGroupLabel,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarRail,
} from "@/components/ui/sidebar";
import { APP_NAME, APP_TAGLINE, APP_VERSION, DEFAULT_USER, DOCS_URL, ROUTES } from "@/config/constants";
import { useAuth } from "@/features/auth/store";
import { isDesktopShell, openUrl } from "@/lib/shell";
import { ActiveOperationsButton } from "./ActiveOperations";
import { ConnectionIndicator } from "./ConnectionIndicator";
import { SidebarProjectSelector } from "./SidebarProjectSelector";
import { displayInitials, displayName, isNavActive, NAV_ITEMS } from "./user-display";
import "./layout.css";

const NAV_ICONS = { "/projects": Home, "/personas": Users, "/discovery/sessions": Radar, "/flows": Workflow, "/executions": PlayCircle } as const;

export function AppSidebar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const profile = useAuth((s) => s.profile);
  const signOut = useAuth((s) => s.signOut);

  const openDocs = async () => {
    try {
      if (isDesktopShell()) {
        await openUrl(DOCS_URL);
        toast.success("Opening documentation in your browser");
      } else {
        window.open(DOCS_URL, "_blank", "noopener,noreferrer");
      }
    } catch (e) {
      console.error("[AppSidebar] Failed to open documentation:", e);
      toast.error("Failed to open documentation", { description: `Please visit: ${DOCS_URL}`, duration: 10_000 });
    }
  };

  const onSignOut = async () => {
    try {
      await signOut();
      navigate("/login");
    } catch (e) {
      console.error("Error signing out:", e);
    }
  };

  return (
    <Sidebar collapsible="icon" aria-label="Sidebar">
      <SidebarHeader>
        <Link to={ROUTES.dashboard} className="brand">
          <img src="/logo.svg" width={32} height={32} alt={`${APP_NAME} Logo`} className="icon" />
          <span className="brand-text">
            <strong>{APP_NAME}</strong>
            <span className="muted small">{APP_TAGLINE}</span>
          </span>
        </Link>
      </SidebarHeader>
      <SidebarContent>
        <SidebarProjectSelector />
        <SidebarGroup>
          <SidebarGroupLabel>Navigation</SidebarGroupLabel>
          <SidebarGroupContent>
            <nav aria-label="Navigation">
              <SidebarMenu>
                {NAV_ITEMS.map((item) => {
                  const Icon = NAV_ICONS[item.route] ?? FlaskConical;
                  const active = isNavActive(item.route, pathname);
                  return (
                    <SidebarMenuItem key={item.route}>
                      <SidebarMenuButton asChild isActive={active} tooltip={item.title} hint={item.description}>
                        <Link to={item.route} aria-current={active ? "page" : undefined}>
                          <Icon size={16} className="icon" aria-hidden="true" />
                          <span>{item.title}</span>
                        </Link>
                      </SidebarMenuButton>
                    </SidebarMenuItem>
                  );
                })}
              </SidebarMenu>
            </nav>
          </SidebarGroupContent>
        </SidebarGroup>
      </SidebarContent>
      <SidebarFooter>
        <Menu.Root>
          <Menu.Trigger asChild>
            <button type="button" className="user-entry">
              <span className="avatar icon">{displayInitials(profile)}</span>
              <span className="user-text">
                <strong className="truncate">{displayName(profile)}</strong>
                <span className="muted small truncate">{profile?.email || DEFAULT_USER.email}</span>
              </span>
            </button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" side="top" align="start">
              <Menu.Item className="menu-item" onSelect={() => navigate(ROUTES.settings)}>
                <Settings size={14} aria-hidden="true" /> Settings
              </Menu.Item>
              <Menu.Item className="menu-item" onSelect={() => void openDocs()}>
                <BookOpen size={14} aria-hidden="true" /> Documentation
              </Menu.Item>
              <Menu.Separator className="menu-separator" />
              <Menu.Item className="menu-item" onSelect={() => void onSignOut()}>
                <LogOut size={14} aria-hidden="true" /> Sign Out
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
        <ActiveOperationsButton />
        <div className="version-line small muted">
          <span className="version-text">Version {APP_VERSION}</span>
          <ConnectionIndicator />
        </div>
      </SidebarFooter>
      <SidebarRail />
    </Sidebar>
  );
}
