import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { Folder, Plus, Search, Workflow } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Dialog } from "@/components/ui/dialog";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { Skeleton } from "@/components/ui/skeleton";
import { ROUTES } from "@/config/constants";
import { useAuth } from "@/features/auth/store";
import { WelcomeHero } from "@/features/welcome/WelcomeHero";
import { deleteProject, getProjectContextSummary, listProjects, type Project } from "@/lib/records/projects";
import { useSettingsStore } from "@/stores/settings";
import { CreateProjectDialog } from "./components/CreateProjectDialog";
import { ProjectCard } from "./components/ProjectCard";
import { ProjectsCarousel } from "./components/ProjectsCarousel";
import { bannerName, searchProjects } from "./project-fields";
import { useProjectsStore, type ProjectStats } from "./store";
import "./projects.css";

export function ProjectsPage() {
  const navigate = useNavigate();
  const authLoading = useAuth((s) => s.loading);
  const profile = useAuth((s) => s.profile);
  const profileId = profile?.id;
  const setSelectedProjectId = useSettingsStore((s) => s.setSelectedProjectId);

  const [projects, setProjects] = useState<Project[]>([]);
  const [counts, setCounts] = useState<Map<string, ProjectStats>>(new Map());
  const [loading, setLoading] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<Project | null>(null);
  const [search, setSearch] = useState("");
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Project | null>(null);

  useEffect(() => {
    if (!profileId) return;
    let current = true;
    void (async () => {
      setLoading(true);
      const { data, error } = await listProjects(profileId);
      if (!current) return;
      if (error) {
        console.error("[Projects] Failed to load projects:", error);
        toast.error(error.message);
        setProjects([]);
        setLoading(false);
        return;
      }
      const list = data ?? [];
      setProjects(list);
      const selected = useSettingsStore.getState().selectedProjectId;
      if (list.length && (!selected || !list.some((p) => p.id === selected))) setSelectedProjectId(list[0].id);
      // One summary after the other, each awaited before the next.
      const collected = new Map<string, ProjectStats>();
      for (const p of list) {
        const summary = await getProjectContextSummary(profileId, p.id);
        if (summary.data) collected.set(p.id, summary.data);
      }
      if (!current) return;
      setCounts((prev) => new Map([...prev, ...collected]));
      setLoading(false);
    })();
    return () => {
      current = false;
    };
  }, [profileId, setSelectedProjectId]);

  const shown = useMemo(() => searchProjects(projects, search), [projects, search]);
  const first = projects[0];

  const openCreate = useCallback(() => {
    setEditing(null);
    setDialogOpen(true);
  }, []);

  const goWith = (project: Project, to: string) => {
    setSelectedProjectId(project.id);
    navigate(to);
  };
  const discoveryOf = (p: Project) => goWith(p, `/discovery/new?project=${encodeURIComponent(p.id)}`);
  const flowsOf = (p: Project) => goWith(p, `${ROUTES.flows}?projectId=${encodeURIComponent(p.id)}`);

  const onDelete = async (project: Project) => {
    if (!profileId) return;
    setConfirming(null);
    setDeletingId(project.id);
    const { error } = await deleteProject(profileId, project.id);
    setDeletingId(null);
    if (error) {
      console.error("[Projects] Failed to delete project:", error);
      toast.error(error.message);
      return;
    }
    const remaining = projects.filter((p) => p.id !== project.id);
    setProjects((list) => list.filter((p) => p.id !== project.id));
    // The sidebar's list follows at once, and a deleted project stays chosen nowhere.
    useProjectsStore.getState().removeProject(project.id);
    if (useSettingsStore.getState().selectedProjectId === project.id) setSelectedProjectId(remaining[0]?.id ?? null);
    toast.success("Project deleted");
  };

  const header = (
    <header className="page-header-bar">
      <SidebarTrigger />
      <h1>Home</h1>
    </header>
  );

  if (authLoading) {
    return (
      <section className="page" data-testid="projects-page">
        {header}
        <div className="center-block">
          <Workflow size={28} className="pulse" aria-hidden="true" />
          <span>Loading...</span>
        </div>
      </section>
    );
  }

  return (
    <section className="page" data-testid="projects-page">
      {header}
      <WelcomeHero
        displayName={bannerName(profile)}
        isNewUser={projects.length === 0}
        projectId={first?.id}
        onStartDiscovery={() => (first ? discoveryOf(first) : openCreate())}
        onCreateProject={openCreate}
        onViewPersonas={() => navigate(ROUTES.personas)}
      />
      <div className="projects-section-head">
        <div>
          <h2 className="projects-heading">
            Your Projects{shown.length ? <span className="muted">{` (${shown.length})`}</span> : null}
          </h2>
          <p className="muted small">Organize your test flows, discovery sessions, and execution history</p>
        </div>
        <div className="row">
          <label className="search-field">
            <Search size={14} aria-hidden="true" />
            <input type="search" placeholder="Search projects..." aria-label="Search projects" value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <Button onClick={openCreate} aria-label="New Project">
            <Plus size={16} aria-hidden="true" />
            <span className="hide-narrow">New Project</span>
          </Button>
        </div>
      </div>
      {loading ? (
        <div className="placeholder-row">
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} className="project-skeleton" />
          ))}
        </div>
      ) : shown.length === 0 ? (
        <Card className="empty-projects">
          <Folder size={32} className="muted" aria-hidden="true" />
          {search.trim() ? (
            <>
              <strong>No projects found</strong>
              <p className="muted small">Try a different search term</p>
            </>
          ) : (
            <>
              <strong>No projects yet</strong>
              <p className="muted small">Create a project to organize your discoveries, test flows, and visual contexts.</p>
              <Button onClick={openCreate}>Create your first project</Button>
            </>
          )}
        </Card>
      ) : (
        <ProjectsCarousel>
          {shown.map((p, i) => (
            <ProjectCard
              key={p.id}
              project={p}
              index={i}
              stats={counts.get(p.id)}
              deleting={deletingId === p.id}
              onEdit={() => {
                setEditing(p);
                setDialogOpen(true);
              }}
              onDelete={() => setConfirming(p)}
              onDiscovery={() => discoveryOf(p)}
              onFlows={() => flowsOf(p)}
            />
          ))}
        </ProjectsCarousel>
      )}
      <CreateProjectDialog
        open={dialogOpen}
        onOpenChange={(open) => {
          setDialogOpen(open);
          if (!open) setEditing(null);
        }}
        profileId={profileId}
        mode={editing ? "edit" : "create"}
        project={editing}
        onProjectCreated={(created) => {
          setProjects((list) => [created, ...list]);
          useProjectsStore.getState().addProject(created);
        }}
        onProjectUpdated={(updated) => {
          setProjects((list) => list.map((p) => (p.id === updated.id ? updated : p)));
          useProjectsStore.getState().updateProject(updated);
          setEditing(null);
        }}
      />
      <Dialog
        open={confirming !== null}
        onOpenChange={(open) => !open && setConfirming(null)}
        title="Delete Project?"
        description={
          <>
            {`Are you sure you want to delete "${confirming?.name ?? ""}"? This will remove all associated discoveries, flows, and contexts.`}
            <br />
            <br />
            <strong>This action cannot be undone.</strong>
          </>
        }
        footer={
          <>
            <Button variant="outline" onClick={() => setConfirming(null)}>
              Cancel
            </Button>
            <Button variant="danger" onClick={() => confirming && void onDelete(confirming)}>
              Delete Project
            </Button>
          </>
        }
      />
    </section>
  );
}
