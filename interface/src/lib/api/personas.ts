import { call } from "./request";

export type Archetype = "power_user" | "novice" | "accessibility_user" | "mobile_first";
export type Level = "low" | "medium" | "high";
export type Pace = "slow" | "medium" | "fast";
export type ExplorationStyle = "thorough" | "goal_oriented" | "impulsive";

export interface Persona {
  id: string;
  created_by: string;
  name: string;
  description: string;
  archetype: Archetype | null;
  goals: string[];
  constraints: string[] | null;
  technical_proficiency: Level | null;
  interaction_pace: Pace | null;
  exploration_style: ExplorationStyle | null;
  source: string;
  generation_prompt: string | null;
  is_active: boolean;
  created_at: string;
  updated_at: string;
  avatar_style: string | null;
  avatar_seed: string | null;
}

export type PersonaSummary = Partial<
  Pick<Persona, "id" | "name" | "description" | "archetype" | "source" | "is_active" | "created_at" | "updated_at" | "avatar_style" | "avatar_seed">
>;

export interface PersonaList {
  personas?: PersonaSummary[];
  total?: number;
}

export interface ListPersonasOptions {
  is_active?: boolean;
  search?: string;
  limit?: number;
  offset?: number;
}

export function listPersonas(token: string, options: ListPersonasOptions = {}) {
  return call<PersonaList>("GET", "/api/v1/personas", token, {
    query: {
      is_active: options.is_active === undefined ? undefined : String(options.is_active),
      search: options.search ? options.search : undefined,
      limit: options.limit,
      offset: options.offset,
    },
  });
}

export const getPersona = (id: string, token: string) => call<Persona>("GET", `/api/v1/personas/${encodeURIComponent(id)}`, token);
export const createPersona = (persona: Record<string, unknown>, token: string) =>
  call<unknown>("POST", "/api/v1/personas", token, { body: persona });
export const updatePersona = (id: string, persona: Record<string, unknown>, token: string) =>
  call<unknown>("PUT", `/api/v1/personas/${encodeURIComponent(id)}`, token, { body: persona });
export const deletePersona = (id: string, token: string) =>
  call<unknown>("DELETE", `/api/v1/personas/${encodeURIComponent(id)}`, token);

export interface GeneratePersonasRequest {
  url: string;
  custom_context?: string;
  num_personas: number;
}

export function generatePersonas(request: GeneratePersonasRequest, token: string) {
  const body: Record<string, unknown> = { url: request.url };
  const context = request.custom_context?.trim();
  if (context) body.custom_context = context;
  body.num_personas = request.num_personas;
  return call<{ task_id: string }>("POST", "/api/v1/personas/generate", token, { body });
}
