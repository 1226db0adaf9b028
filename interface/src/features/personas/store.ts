import { useEffect } from "react";
import { create } from "zustand";
import { devtools } from "zustand/middleware";
import { getPersona, listPersonas, type Persona, type PersonaSummary } from "@/lib/api/personas";
import { currentAccessToken } from "@/lib/api/access-token";

export type PersonaSortField = "name" | "created_at" | "updated_at";

export interface PersonaFilters {
  is_active?: boolean;
  search?: string;
}

export interface PersonaQueryState {
  page: number;
  pageSize: number;
  sortBy: PersonaSortField;
  sortOrder: "asc" | "desc";
  filters: PersonaFilters;
}

interface PersonasState {
  personas: Persona[];
  totalCount: number;
  isLoading: boolean;
  isRefreshing: boolean;
  error: string | null;
  lastUpdatedAt: Date | null;
  queryState: PersonaQueryState;
  totalPages(): number;
  currentPage(): number;
  setPage(page: number): void;
  setPageSize(size: number): void;
  setSorting(field: string, order: "asc" | "desc"): void;
  setFilters(filters: Partial<PersonaFilters>): void;
  fetchPersonas(userId: string | null | undefined, options?: { showLoader?: boolean }): Promise<void>;
  refetch(userId: string | null | undefined, options?: { showLoader?: boolean }): Promise<void>;
  reset(): void;
}

const initialQuery = (): PersonaQueryState => ({
  page: 0,
  pageSize: 10,
  sortBy: "created_at",
  sortOrder: "desc",
  filters: { is_active: true },
});

const initialData = () => ({
  personas: [] as Persona[],
  totalCount: 0,
  isLoading: true,
  isRefreshing: false,
  error: null as string | null,
  lastUpdatedAt: null as Date | null,
  queryState: initialQuery(),
});

// The automatic load waiting for its moment; setFilters and leaving the page cancel it.
let pendingLoad: ReturnType<typeof setTimeout> | null = null;
function cancelPendingLoad() {
  if (pendingLoad !== null) clearTimeout(pendingLoad);
  pendingLoad = null;
}

// Each load takes the next number; only the newest load writes its answer and ends the loading
// flags, so a slow earlier search never replaces the rows of a later one.
let latestLoad = 0;

/** The summary standing in for a persona whose record could not be read. */
export function personaFromSummary(s: PersonaSummary & { id: string }): Persona {
  const now = new Date().toISOString();
  return {
    id: s.id,
    created_by: "unknown",
    name: s.name || "Untitled persona",
    description: s.description || "",
    archetype: s.archetype ?? null,
    goals: [],
    constraints: null,
    technical_proficiency: null,
    interaction_pace: null,
    exploration_style: null,
    generation_prompt: null,
    source: s.source as string,
    is_active: s.is_active ?? true,
    created_at: s.created_at || now,
    updated_at: s.updated_at || now,
    avatar_style: s.avatar_style || "lorelei",
    avatar_seed: s.avatar_seed ?? null,
  };
}

const collator = new Intl.Collator();

export function sortPersonas(list: Persona[], field: PersonaSortField, order: "asc" | "desc"): Persona[] {
  const sign = order === "asc" ? 1 : -1;
  return [...list].sort((a, b) => {
    if (field === "name") return sign * collator.compare(a.name ?? "", b.name ?? "");
    return sign * (new Date(a[field]).getTime() - new Date(b[field]).getTime());
  });
}

export const usePersonasStore = create<PersonasState>()(
  devtools(
    (set, get) => ({
      ...initialData(),
      totalPages: () => Math.ceil(get().totalCount / get().queryState.pageSize),
      currentPage: () => get().queryState.page,
      setPage: (page) => set((s) => ({ queryState: { ...s.queryState, page } })),
      setPageSize: (pageSize) => set((s) => ({ queryState: { ...s.queryState, pageSize, page: 0 } })),
      setSorting: (field, sortOrder) =>
        set((s) => ({
          queryState: {
            ...s.queryState,
            sortBy: field === "name" || field === "created_at" || field === "updated_at" ? field : "created_at",
            sortOrder,
          },
        })),
      setFilters: (filters) => {
        cancelPendingLoad();
        set((s) => ({ queryState: { ...s.queryState, filters: { ...s.queryState.filters, ...filters }, page: 0 } }));
      },

      fetchPersonas: async (userId, { showLoader = false } = {}) => {
        if (!userId) return;
        const load = ++latestLoad;
        const current = () => load === latestLoad;
        set(showLoader ? { isLoading: true, error: null } : { isRefreshing: true, error: null });
        try {
          const token = await currentAccessToken();
          if (!token) throw new Error("Not authenticated");
          const { page, pageSize, sortBy, sortOrder, filters } = get().queryState;
          const answer = await listPersonas(token, {
            is_active: filters.is_active,
            search: filters.search,
            limit: pageSize,
            offset: page * pageSize,
          });
          const summaries = (answer.personas ?? []).filter((s): s is PersonaSummary & { id: string } => !!s.id);
          const records = await Promise.all(
            summaries.map(async (summary) => {
              try {
                const record = await getPersona(summary.id, token);
                return { ...record, goals: record.goals ?? [], constraints: record.constraints ?? null };
              } catch (e) {
                console.warn("[PersonasStore] Falling back to summary for persona", summary.id, e);
                return personaFromSummary(summary);
              }
            }),
          );
          if (!current()) return;
          set({
            personas: sortPersonas(records, sortBy, sortOrder),
            totalCount: typeof answer.total === "number" ? answer.total : records.length,
            lastUpdatedAt: new Date(),
          });
        } catch (e) {
          console.error("[PersonasStore] Unable to load personas", e);
          if (current()) set({ error: "Unable to load personas right now. Please try again." });
        } finally {
          // The newest load ends both flags: the loads it overtook no longer answer.
          if (current()) set({ isLoading: false, isRefreshing: false });
        }
      },
      refetch: (userId, options) => get().fetchPersonas(userId, options),
      reset: () => {
        cancelPendingLoad();
        latestLoad++;
        set(initialData());
      },
    }),
    { name: "personas-store" },
  ),
);

/** Loads the library whenever the user or the query changes; a search waits 300 ms for typing to stop. */
export function useAutoFetchPersonas(userId: string | null | undefined) {
  const query = usePersonasStore((s) => s.queryState);
  const { page, pageSize, sortBy, sortOrder, filters } = query;
  useEffect(() => {
    cancelPendingLoad();
    const load = () => {
      pendingLoad = null;
      void usePersonasStore.getState().fetchPersonas(userId, { showLoader: true });
    };
    if ("search" in filters) pendingLoad = setTimeout(load, 300);
    else load();
    return cancelPendingLoad;
  }, [userId, page, pageSize, sortBy, sortOrder, filters]);
}
