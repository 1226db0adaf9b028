import { create } from "zustand";
import { devtools } from "zustand/middleware";
import { getProjectSummary } from "@/lib/api/projects";
import { backendClient } from "@/lib/backend";
import { listProjects, summaryCounts, type Project, type ProjectContextSummary } from "@/lib/records/projects";

export type ProjectStats = ProjectContextSummary;

/** A non-empty list loaded less than this long ago is not requested again. */
export const PROJECTS_FRESH_MS = 30_000;

interface ProjectsState {
  projects: Project[];
  isLoadingProjects: boolean;
  projectsError: string | null;
  lastFetchedProjects: number | null;
  stats: Map<string, ProjectStats>;
  loadingStats: Set<string>;
  statsError: string | null;
  version: number;
  fetchProjects(ownerId: string | null | undefined): Promise<void>;
  addProject(project: Project): void;
  updateProject(project: Project): void;
  removeProject(projectId: string): void;
  fetchStats(ownerId: string | null | undefined, projectId: string | null | undefined): Promise<void>;
  refreshStats(ownerId: string | null | undefined, projectId: string | null | undefined): Promise<void>;
  getStats(projectId: string): ProjectStats | null;
  isLoadingStats(projectId: string): boolean;
  clearStats(projectId: string): void;
  reset(): void;
}

const initialState = () => ({
  projects: [] as Project[],
  isLoadingProjects: false,
  projectsError: null as string | null,
  lastFetchedProjects: null as number | null,
  stats: new Map<string, ProjectStats>(),
  loadingStats: new Set<string>(),
  statsError: null as string | null,
  version: 0,
});

const without = <T,>(set: Set<T>, value: T) => {
  const next = new Set(set);
  next.delete(value);
  return next;
};

async function accessToken(): Promise<string | null> {
  const { data } = await backendClient.auth.getSession();
  return data.session?.access_token ?? null;
}

export const useProjectsStore = create<ProjectsState>()(
  devtools(
    (set, get) => ({
      ...initialState(),

      fetchProjects: async (ownerId) => {
        if (!ownerId) return;
        const now = Date.now();
        const { lastFetchedProjects, projects } = get();
        if (lastFetchedProjects !== null && now - lastFetchedProjects < PROJECTS_FRESH_MS && projects.length > 0) return;
        set({ isLoadingProjects: true, projectsError: null }, false, "fetchProjects:loading");
        const { data, error } = await listProjects(ownerId);
        if (error) {
          set({ isLoadingProjects: false, projectsError: error.message }, false, "fetchProjects:error");
          return;
        }
        set(
          (s) => ({ projects: data ?? [], isLoadingProjects: false, lastFetchedProjects: now, version: s.version + 1 }),
          false,
          "fetchProjects:success",
        );
      },

      addProject: (project) => set((s) => ({ projects: [project, ...s.projects], version: s.version + 1 }), false, "addProject"),

      updateProject: (project) =>
        set(
          (s) => ({ projects: s.projects.map((p) => (p.id === project.id ? project : p)), version: s.version + 1 }),
          false,
          "updateProject",
        ),

      removeProject: (projectId) =>
        set(
          (s) => {
            const stats = new Map(s.stats);
            stats.delete(projectId);
            return { projects: s.projects.filter((p) => p.id !== projectId), stats, version: s.version + 1 };
          },
          false,
          "removeProject",
        ),

      fetchStats: async (_ownerId, projectId) => {
        if (!projectId) return;
        set((s) => ({ loadingStats: new Set(s.loadingStats).add(projectId), statsError: null }), false, "fetchStats:loading");
        try {
          const token = await accessToken();
          if (!token) {
            set(
              (s) => ({ statsError: "Please sign in to view project stats", loadingStats: without(s.loadingStats, projectId) }),
              false,
              "fetchStats:authError",
            );
            return;
          }
          const counts = summaryCounts(await getProjectSummary(projectId, token));
          set(
            (s) => ({
              stats: new Map(s.stats).set(projectId, counts),
              loadingStats: without(s.loadingStats, projectId),
              version: s.version + 1,
            }),
            false,
            "fetchStats:success",
          );
        } catch (e) {
          console.error("[ProjectsStore] Failed to fetch stats:", e);
          set(
            (s) => ({
              loadingStats: without(s.loadingStats, projectId),
              statsError: e instanceof Error ? e.message : "Failed to load project stats",
            }),
            false,
            "fetchStats:error",
          );
        }
      },

      refreshStats: async (_ownerId, projectId) => {
        if (!projectId) return;
        try {
          const token = await accessToken();
          if (!token) return;
          const counts = summaryCounts(await getProjectSummary(projectId, token));
          set((s) => ({ stats: new Map(s.stats).set(projectId, counts), version: s.version + 1 }), false, "refreshStats:success");
        } catch (e) {
          console.error("[ProjectsStore] Failed to refresh stats:", e);
        }
      },

      getStats: (projectId) => get().stats.get(projectId) ?? null,
      isLoadingStats: (projectId) => get().loadingStats.has(projectId),

      clearStats: (projectId) =>
        set(
          (s) => {
            const stats = new Map(s.stats);
            stats.delete(projectId);
            return { stats, version: s.version + 1 };
          },
          false,
          "clearStats",
        ),

      reset: () => set(initialState(), false, "reset"),
    }),
    { name: "projects-store" },
  ),
);
