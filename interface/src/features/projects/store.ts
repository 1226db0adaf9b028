import { create } from "zustand";
import { listProjects, type Project } from "@/lib/records/projects";

interface ProjectsState {
  projects: Project[];
  isLoadingProjects: boolean;
  error: string | null;
  fetchProjects(ownerId: string): Promise<void>;
  reset(): void;
}

const initial = { projects: [] as Project[], isLoadingProjects: false, error: null as string | null };

export const useProjectsStore = create<ProjectsState>()((set) => ({
  ...initial,
  fetchProjects: async (ownerId) => {
    set({ isLoadingProjects: true, error: null });
    const { data, error } = await listProjects(ownerId);
    set({ projects: data ?? [], isLoadingProjects: false, error: error?.message ?? null });
  },
  reset: () => set({ ...initial }),
}));
