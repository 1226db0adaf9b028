import { useEffect } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { toast } from "sonner";
import { APP_NAME, APP_TAGLINE, APP_VERSION, DEFAULT_USER, DOCS_URL, ROUTES } from "@/config/constants";
import { useAuth } from "@/features/auth/store";
import { useProjectsStore } from "@/features/projects/store";
import { isDesktopShell, openUrl } from "@/lib/shell";
import { useSettingsStore } from "@/stores/settings";
import { ConnectionIndicator } from "./ConnectionIndicator";
import { displayInitials, displayName, isNavActive, NAV_ITEMS } from "./user-display";

function ProjectSelector() {
  const profileId = useAuth((s) => s.profile?.id);
  const projects = useProjectsStore((s) => s.projects);
  const loading = useProjectsStore((s) => s.isLoadingProjects);
  const fetchProjects = useProjectsStore((s) => s.fetchProjects);
  const selected = useSettingsStore((s) => s.selectedProjectId);
  const setSelected = useSettingsStore((s) => s.setSelectedProjectId);

  useEffect(() => {
    if (profileId) void fetchProjects(profileId);
  }, [profileId, fetchProjects]);

  useEffect(() => {
    if (projects.length && (!selected || !projects.some((p) => p.id === selected))) setSelected(projects[0].id);
  }, [projects, selected, setSelected]);

  if (loading && !projects.length) {
    return (
      <div className="sidebar-section">
        <div className="label">Project</div>
        <div className="skeleton" />
      </div>
    );
  }
  if (!projects.length) {
    return (
      <div className="sidebar-section">
        <div className="label">Project</div>
        <Link to={ROUTES.projects} title="Create your first project">
          Create a project
        </Link>
      </div>
    );
  }
  return (
    <div className="sidebar-section">
      <div className="label row space-between">
        <span>Project</span>
        <Link to={ROUTES.projects} title="Manage Projects">
          ⚙
        </Link>
      </div>
      <select aria-label="Select a project" value={selected ?? ""} onChange={(e) => setSelected(e.target.value || null)}>
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
    </div>
  );
}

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
    <aside className="sidebar">
      <Link to={ROUTES.dashboard} className="brand">
        <img src="/logo.svg" width={32} height={32} alt={`${APP_NAME} Logo`} />
        <span>
          <strong>{APP_NAME}</strong>
          <br />
          <span className="muted small">{APP_TAGLINE}</span>
        </span>
      </Link>
      <ProjectSelector />
      <nav className="sidebar-section" aria-label="Navigation">
        <div className="label">Navigation</div>
        {NAV_ITEMS.map((item) => (
          <Link
            key={item.route}
            to={item.route}
            title={item.description}
            className={`nav-item${isNavActive(item.route, pathname) ? " active" : ""}`}
          >
            {item.title}
          </Link>
        ))}
      </nav>
      <div className="sidebar-footer">
        <Menu.Root>
          <Menu.Trigger asChild>
            <button type="button" className="user-entry">
              <span className="avatar">{displayInitials(profile)}</span>
              <span className="user-text">
                <strong>{displayName(profile)}</strong>
                <span className="muted small">{profile?.email || DEFAULT_USER.email}</span>
              </span>
            </button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" side="top" align="start">
              <Menu.Item className="menu-item" onSelect={() => navigate(ROUTES.settings)}>
                Settings
              </Menu.Item>
              <Menu.Item className="menu-item" onSelect={() => void openDocs()}>
                Documentation
              </Menu.Item>
              <Menu.Separator className="menu-separator" />
              <Menu.Item className="menu-item" onSelect={() => void onSignOut()}>
                Sign Out
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
        <div className="row space-between small muted">
          <span>Version {APP_VERSION}</span>
          <ConnectionIndicator />
        </div>
      </div>
    </aside>
  );
}
