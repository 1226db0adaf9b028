import { formatAssertionType as assertionName, getActionOption as actionOption } from "@/features/flows/vocabulary";

// The step vocabulary as the inspector reads it: absent values have no option and no name.
export const getActionOption = (value: string | null | undefined) => (value ? actionOption(value) : undefined);

export function formatAssertionType(value: string | null | undefined): string {
  return value ? assertionName(value) : "";
}

/** The action name inside an "agent_action" that is a JSON object text. */
export function actionNameOf(agentAction: string | null | undefined): string | null {
  if (!agentAction) return null;
  try {
    const parsed: unknown = JSON.parse(agentAction);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const o = parsed as Record<string, unknown>;
    for (const key of ["action", "type", "action_type"]) if (typeof o[key] === "string") return o[key] as string;
    return null;
  } catch {
    return null;
  }
}
