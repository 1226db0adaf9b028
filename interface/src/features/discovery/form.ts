import { z } from "zod";
import type { StartDiscovery } from "@/lib/api/discovery";

export const EXAMPLE_URL = "https://app.example.com";
export const EXAMPLE_EXCLUSION = "https://app.example.com/admin/**";

const isAbsoluteUrl = (text: string) => {
  try {
    new URL(text.trim());
    return true;
  } catch {
    return false;
  }
};

export const flowGenerationSchema = z.object({
  url: z.string().refine(isAbsoluteUrl, { message: `Please enter a valid URL (e.g., ${EXAMPLE_URL})` }),
  project_id: z.string().uuid({ message: "Select a project to keep flows organized" }),
  custom_instructions: z.string().max(500, { message: "Instructions must be under 500 characters" }).optional(),
  excluded_urls: z.string().max(1000, { message: "Keep exclusions concise (under 1000 characters)" }).optional(),
  browser_profile_id: z.string().optional(),
});

export type FlowGenerationValues = z.infer<typeof flowGenerationSchema>;

export const defaultFlowGenerationValues: FlowGenerationValues = {
  url: "",
  project_id: "",
  custom_instructions: "",
  excluded_urls: "",
  browser_profile_id: "",
};

/** Exclusions split at line breaks and commas, trimmed, blanks and repeats dropped, in order. */
export function parseExclusions(text: string | undefined): string[] {
  const seen = new Set<string>();
  for (const piece of (text ?? "").split(/\r\n|\r|\n|,/)) {
    const p = piece.trim();
    if (p) seen.add(p);
  }
  return [...seen];
}

/** The body of a discovery start, keys in the cloud's order; empty optional parts are left out. */
export function buildDiscoveryRequest(values: FlowGenerationValues): StartDiscovery {
  const body: StartDiscovery = { url: values.url.trim(), project_id: values.project_id };
  const instructions = (values.custom_instructions ?? "").trim();
  if (instructions) body.custom_instructions = instructions;
  const excluded = parseExclusions(values.excluded_urls);
  if (excluded.length) body.excluded_urls = excluded;
  return body;
}

/** Where the page is asked to start: the project to preselect and a session to follow. */
export function addressParams(params: URLSearchParams): { projectId: string | null; sessionId: string | null } {
  return { projectId: params.get("project") ?? params.get("projectId"), sessionId: params.get("sessionId") };
}
