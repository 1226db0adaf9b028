import { backendClient } from "@/lib/backend";
import { getProjectSummary, type ProjectSummary } from "@/lib/api/projects";
import { ok, queryFailure, unexpected, type RecordResult } from "./result";

export interface Project {
  id: string;
  name: string;
  description: string | null;
  tags: string[] | null;
  metadata: Record<string, unknown> | null;
  created_at: string;
  updated_at: string;
  created_by: string;
}

const PROJECT_COLUMNS = "id, name, description, tags, metadata, created_at, updated_at, created_by";

export async function listProjects(ownerId: string): Promise<RecordResult<Project[]>> {
  try {
    const { data, error } = await backendClient
      .from("projects")
      .select(PROJECT_COLUMNS)
      .eq("created_by", ownerId)
      .order("updated_at", { ascending: false });
    if (error) return queryFailure("Failed to load projects", error);
    return ok((data ?? []) as Project[]);
  } catch (e) {
    return unexpected("Unexpected error while loading projects", e);
  }
}

export type ProjectFields = Partial<Omit<Project, "id" | "created_by" | "created_at" | "updated_at">> & { name: string };

export async function createProject(ownerId: string, fields: ProjectFields): Promise<RecordResult<Project>> {
  try {
    const { data, error } = await backendClient
      .from("projects")
      .insert({ ...fields, created_by: ownerId, metadata: {} })
      .select()
      .single();
    if (error) return queryFailure("Failed to create project", error);
    return ok(data as Project);
  } catch (e) {
    return unexpected("Unexpected error while creating project", e);
  }
}

export async function updateProject(ownerId: string, project: Partial<Project> & { id: string }): Promise<RecordResult<Project>> {
  try {
    const { id, ...fields } = project;
    const { data, error } = await backendClient
      .from("projects")
      .update(fields)
      .eq("id", id)
      .eq("created_by", ownerId)
      .select()
      .single();
    if (error) return queryFailure("Failed to update project", error);
    return ok(data as Project);
  } catch (e) {
    return unexpected("Unexpected error while updating project", e);
  }
}

export async function deleteProject(ownerId: string, projectId: string): Promise<RecordResult<null>> {
  try {
    const { error } = await backendClient.from("projects").delete().eq("id", projectId).eq("created_by", ownerId);
    if (error) return queryFailure("Failed to delete project", error);
    return ok(null);
  } catch (e) {
    return unexpected("Unexpected error while deleting project", e);
  }
}

export interface ProjectContextSummary {
  discoverySessions: number;
  testFlows: number;
  visualContexts: number;
  completedSessionsCount: number;
  runningSessionsCount: number;
}

/** A project's counts as the pages show them, from the cloud's project summary. */
export function summaryCounts(s: ProjectSummary): ProjectContextSummary {
  return {
    discoverySessions: s.sessions_count,
    testFlows: s.flows_count,
    visualContexts: s.visual_contexts_count,
    completedSessionsCount: s.completed_sessions_count,
    runningSessionsCount: s.running_sessions_count,
  };
}

export async function getProjectContextSummary(_ownerId: string, projectId: string): Promise<RecordResult<ProjectContextSummary>> {
  try {
    const { data } = await backendClient.auth.getSession();
    const token = data.session?.access_token;
    if (!token) return { data: null, error: { message: "Please sign in to view project stats" } };
    return ok(summaryCounts(await getProjectSummary(projectId, token)));
  } catch (e) {
    return unexpected("Unexpected error while loading project summary", e);
  }
}
