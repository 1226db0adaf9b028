import { backendClient } from "@/lib/backend";
import { call } from "./request";

export interface ProjectSummary {
  sessions_count: number;
  flows_count: number;
  visual_contexts_count: number;
  completed_sessions_count: number;
  running_sessions_count: number;
}

export function getProjectSummary(projectId: string, accessToken: string): Promise<ProjectSummary> {
  return call<ProjectSummary>("GET", `/api/v1/projects/${projectId}/summary`, accessToken);
}

export interface ProjectEligibility {
  canGenerate: boolean;
  reason?: string;
  completedSessionsCount: number;
  runningSessionsCount: number;
  visualContextsCount: number;
  existingFlowsCount: number;
}

function refused(reason: string, counts: Partial<ProjectEligibility> = {}): ProjectEligibility {
  return {
    canGenerate: false,
    reason,
    completedSessionsCount: 0,
    runningSessionsCount: 0,
    visualContextsCount: 0,
    existingFlowsCount: 0,
    ...counts,
  };
}

/** Whether flows can be generated for a project; never throws. */
export async function checkProjectEligibility(projectId: string): Promise<ProjectEligibility> {
  try {
    const { data } = await backendClient.auth.getSession();
    const token = data.session?.access_token;
    if (!token) return refused("Please sign in to check project eligibility");
    const s = await getProjectSummary(projectId, token);
    const counts = {
      completedSessionsCount: s.completed_sessions_count,
      runningSessionsCount: s.running_sessions_count,
      visualContextsCount: s.visual_contexts_count,
      existingFlowsCount: s.flows_count,
    };
    if (s.running_sessions_count > 0) {
      return refused("Discovery session in progress. Wait for completion before generating flows.", counts);
    }
    if (s.completed_sessions_count === 0) {
      return refused("No discovery sessions found. Run a discovery session first to capture visual context.", {
        existingFlowsCount: s.flows_count,
      });
    }
    if (s.visual_contexts_count === 0) {
      return refused("No visual contexts discovered yet. Run a discovery session first.", {
        completedSessionsCount: s.completed_sessions_count,
        existingFlowsCount: s.flows_count,
      });
    }
    return { canGenerate: true, ...counts };
  } catch (e) {
    console.error("Error checking project eligibility:", e);
    return refused("Failed to check project eligibility");
  }
}
