import { call } from "./request";

export type Persona = Record<string, unknown> & { id: string };

export function listPersonas(token: string, options: { isActive?: boolean; search?: string; limit?: number; offset?: number } = {}) {
  return call<{ personas: Persona[] }>("GET", "/api/v1/personas", token, {
    query: {
      is_active: options.isActive === undefined ? undefined : String(options.isActive),
      search: options.search,
      limit: options.limit,
      offset: options.offset,
    },
  });
}

export const getPersona = (id: string, token: string) => call<Persona>("GET", `/api/v1/personas/${id}`, token);
export const createPersona = (persona: Record<string, unknown>, token: string) =>
  call<unknown>("POST", "/api/v1/personas", token, { body: persona });
export const updatePersona = (id: string, persona: Record<string, unknown>, token: string) =>
  call<unknown>("PUT", `/api/v1/personas/${id}`, token, { body: persona });
export const deletePersona = (id: string, token: string) => call<unknown>("DELETE", `/api/v1/personas/${id}`, token);

export function generatePersonas(request: { url: string; customContext?: string; numPersonas: number }, token: string) {
  const body: Record<string, unknown> = { url: request.url };
  if (request.customContext) body.custom_context = request.customContext;
  body.num_personas = request.numPersonas;
  return call<{ task_id: string }>("POST", "/api/v1/personas/generate", token, { body });
}
