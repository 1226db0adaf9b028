import "../flows.css";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Sheet, SheetContent, SheetTitle } from "@/components/ui/sheet";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { isFlowGenerationSession } from "@/features/connection/progress";
import { useDesktopConnection } from "@/features/connection/store";
import { CreateProjectDialog } from "@/features/projects/components/CreateProjectDialog";
import { useProjectsStore } from "@/features/projects/store";
import { getProjectFlows, type Flow } from "@/lib/api/flows";
import type { Project } from "@/lib/records/projects";
import { useSettingsStore } from "@/stores/settings";
import { readAccessToken } from "../api";
import { errorMessage } from "../flow-rules";
import { plural } from "../scenarios";
import { useFlowTree, buildFlowTree, type FlowTreeNode } from "../tree";
import { useFlowTreeStore } from "../tree-store";
import { FlowDetailsPanel } from "./FlowDetailsPanel";
import { FlowSubtreeDialog } from "./FlowTree";
import { FlowEmptyState, FlowTreePanel } from "./FlowTreePanel";

const NARROW = "(max-width: 767px)";

function useNarrow() {
  const [narrow, setNarrow] = useState(() => typeof window !== "undefined" && window.matchMedia(NARROW).matches);
  useEffect(() => {
    const m = window.matchMedia(NARROW);
    const on = () => setNarrow(m.matches);
    m.addEventListener("change", on);
    return () => m.removeEventListener("change", on);
  }, []);
  return narrow;
}

/** Two panes with a drag handle between them; the tree takes 20 to 50 % of the width. */
function SplitPanes({ left, right }: { left: React.ReactNode; right: React.ReactNode }) {
  const [share, setShare] = useState(30);
  const box = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const clamp = (v: number) => Math.min(50, Math.max(20, v));
  const onMove = (e: PointerEvent) => {
    if (!dragging.current || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setShare(clamp(((e.clientX - r.left) / r.width) * 100));
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft") setShare((s) => clamp(s - 2));
    else if (e.key === "ArrowRight") setShare((s) => clamp(s + 2));
  };
  return (
    <div className="split-panes" ref={box} onPointerMove={onMove} onPointerUp={() => (dragging.current = false)}>
      <div className="split-left" style={{ width: `${share}%` }}>
        {left}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(share)}
        aria-valuemin={20}
        aria-valuemax={50}
        aria-label="Resize flow tree"
        tabIndex={0}
        className="split-handle"
        onPointerDown={(e) => {
          dragging.current = true;
          (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onKeyDown={onKey}
      />
      <div className="split-right">{right}</div>
    </div>
  );
}

export function FlowsPage() {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const profile = useAuth((s) => s.profile);
  const projects = useProjectsStore((s) => s.projects);
  const isLoadingProjects = useProjectsStore((s) => s.isLoadingProjects);
  const fetchProjects = useProjectsStore((s) => s.fetchProjects);
  const addProject = useProjectsStore((s) => s.addProject);
  const updateProject = useProjectsStore((s) => s.updateProject);
  const refreshStats = useProjectsStore((s) => s.refreshStats);
  const selectedProjectId = useSettingsStore((s) => s.selectedProjectId);
  const setSelectedProjectId = useSettingsStore((s) => s.setSelectedProjectId);
  const query = useFlowTreeStore((s) => s.searchQuery);
  const expandNode = useFlowTreeStore((s) => s.expandNode);
  const narrow = useNarrow();

  const [flows, setFlows] = useState<Flow[]>([]);
  const [loading, setLoading] = useState(true);
  const [highlighted, setHighlighted] = useState<string[]>([]);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [subtree, setSubtree] = useState<FlowTreeNode | null>(null);
  const handled = useRef(new Set<string>());
  const loadSeq = useRef(0);

  const addressProject = params.get("projectId") ?? params.get("project");
  const chosenProject = addressProject ?? selectedProjectId ?? null;
  const selectedId = params.get("id");
  const profileId = profile?.id ?? null;

  useEffect(() => {
    if (profileId) void fetchProjects(profileId);
  }, [profileId, fetchProjects]);

  useEffect(() => {
    if (isLoadingProjects || !addressProject) return;
    if (projects.some((p) => p.id === addressProject) && addressProject !== selectedProjectId) setSelectedProjectId(addressProject);
  }, [isLoadingProjects, projects, addressProject, selectedProjectId, setSelectedProjectId]);

  const projectId = chosenProject ?? projects[0]?.id ?? null;

  const loadFlows = useCallback(async () => {
    if (!profileId || isLoadingProjects) return;
    const seq = ++loadSeq.current;
    if (!projects.length) {
      setFlows([]);
      setLoading(false);
      return;
    }
    if (!projectId) return;
    setLoading(true);
    try {
      const token = await readAccessToken();
      if (!token) return;
      const list = await getProjectFlows(projectId, token);
      // A slower answer for an earlier project is dropped.
      if (seq === loadSeq.current) setFlows(list);
    } catch (e) {
      if (seq === loadSeq.current) toast.error("Failed to load flows", { description: errorMessage(e) ?? "Please try again." });
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }, [profileId, isLoadingProjects, projects, projectId]);

  useEffect(() => {
    void loadFlows();
  }, [loadFlows]);

  // The store's counts show at once; a quiet reload keeps them current with sessions run elsewhere.
  useEffect(() => {
    if (chosenProject && profileId) void refreshStats(profileId, chosenProject);
  }, [chosenProject, profileId, refreshStats]);

  const tree = useFlowTree(flows, query);
  const fullTree = useMemo(() => buildFlowTree(flows), [flows]);
  const stats = useProjectsStore((s) => (chosenProject ? s.getStats(chosenProject) : null));
  const hasDiscovery = !!stats && stats.discoverySessions > 0;

  const select = useCallback(
    (id: string) => {
      setParams(
        (p) => {
          const next = new URLSearchParams(p);
          next.set("id", id);
          return next;
        },
        { preventScrollReset: true },
      );
      setSheetOpen(false);
    },
    [setParams],
  );

  // Finished flow generations: announce, reload, expand the parent and show the new flows.
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  const progressVersion = useDesktopConnection((s) => s.progressVersion);
  useEffect(() => {
    for (const [key, list] of Object.entries(progressUpdates)) {
      if (!list?.length || !isFlowGenerationSession(list)) continue;
      const latest = list[list.length - 1];
      if (!latest.type.endsWith(":complete") || handled.current.has(key)) continue;
      handled.current.add(key);
      const data = latest.data && typeof latest.data === "object" ? (latest.data as Record<string, unknown>) : {};
      const n = typeof data.flows_generated === "number" ? data.flows_generated : 0;
      const ids = Array.isArray(data.flow_ids) ? data.flow_ids.filter((x): x is string => typeof x === "string") : null;
      const parent = typeof data.parent_flow_id === "string" ? data.parent_flow_id : null;
      toast.success(n > 0 ? `${plural(n, "flow")} generated!` : "Flow generation complete!");
      void loadFlows();
      if (parent) expandNode(parent);
      if (ids) {
        setHighlighted(ids);
        setTimeout(() => setHighlighted([]), 5000);
        if (ids[0]) select(ids[0]);
      }
      if (chosenProject && profileId) void refreshStats(profileId, chosenProject);
    }
  }, [progressUpdates, progressVersion, loadFlows, expandNode, select, chosenProject, profileId, refreshStats]);

  // Links carry the chosen project only; without one the page reached picks its own.
  const withProject = (path: string, key: string) => (chosenProject ? `${path}?${new URLSearchParams({ [key]: chosenProject })}` : path);
  const needProject = (message: string) => {
    toast.info(message);
    setCreateOpen(true);
  };
  // A project made or edited in the dialog becomes the one the library shows.
  const choose = (project: Project, created: boolean) => {
    if (created) addProject(project);
    else updateProject(project);
    setSelectedProjectId(project.id);
    setParams(
      (p) => {
        const next = new URLSearchParams(p);
        if (project.id) next.set("projectId", project.id);
        else next.delete("projectId");
        return next;
      },
      { replace: true, preventScrollReset: true },
    );
  };
  const newFlow = () => (projects.length ? navigate(withProject("/flows/new", "project")) : needProject("Create a project first to organize your flows"));
  const generate = () => navigate(withProject("/flows/generate", "projectId"));
  const discovery = () =>
    projects.length ? navigate(withProject("/discovery/new", "project")) : needProject("Create a project first to keep discoveries organized");

  const treePanel = (
    <FlowTreePanel
      tree={tree}
      fullTree={fullTree}
      loading={loading || isLoadingProjects}
      hasDiscovery={hasDiscovery}
      selectedId={selectedId}
      highlighted={highlighted}
      onSelect={select}
      onMore={setSubtree}
    />
  );
  const right = selectedId ? (
    <FlowDetailsPanel
      flowId={selectedId}
      onFlowDeleted={() => {
        setParams(
          (p) => {
            const next = new URLSearchParams(p);
            next.delete("id");
            return next;
          },
          { preventScrollReset: true },
        );
        void loadFlows();
      }}
      onEdgeCasesGenerated={(parentId) => expandNode(parentId)}
    />
  ) : (
    <FlowEmptyState
      hasFlows={flows.length > 0}
      hasDiscovery={hasDiscovery}
      narrow={narrow}
      onOpenTree={() => setSheetOpen(true)}
      onGenerate={generate}
      onDiscovery={discovery}
      onCreate={newFlow}
    />
  );

  return (
    <section className="page flows-page" data-testid="flows-page">
      <header className="page-header row space-between">
        <div className="row">
          <SidebarTrigger />
          {narrow ? (
            <Button variant="ghost" aria-label="Open flow tree" onClick={() => setSheetOpen(true)}>
              ☰
            </Button>
          ) : null}
          <h1>Test Flows</h1>
        </div>
        <div className="row">
          <Button variant="outline" disabled={isLoadingProjects || (!chosenProject && !projects.length)} onClick={newFlow}>
            New Flow
          </Button>
          <Button onClick={generate}>Generate Flows</Button>
        </div>
      </header>
      {narrow ? (
        <>
          <div className="flows-single">{right}</div>
          <Sheet open={sheetOpen} onOpenChange={setSheetOpen}>
            <SheetContent side="left">
              <SheetTitle className="sr-only">Test Flows</SheetTitle>
              {treePanel}
            </SheetContent>
          </Sheet>
        </>
      ) : (
        <SplitPanes left={treePanel} right={right} />
      )}
      <FlowSubtreeDialog node={subtree} onClose={() => setSubtree(null)} selectedId={selectedId} onSelect={select} />
      <CreateProjectDialog
        open={createOpen}
        onOpenChange={setCreateOpen}
        profileId={profileId}
        onProjectCreated={(project) => choose(project, true)}
        onProjectUpdated={(project) => choose(project, false)}
      />
    </section>
  );
}
