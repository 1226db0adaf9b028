import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

// View state of the flow tree. Expanded rows survive restarts; the search
// query starts empty on every launch.
interface FlowTreeState {
  expandedNodes: string[];
  searchQuery: string;
  toggleExpanded(id: string): void;
  expandNode(id: string): void;
  collapseNode(id: string): void;
  expandAll(ids: string[]): void;
  collapseAll(): void;
  setSearchQuery(text: string): void;
  reset(): void;
}

export const useFlowTreeStore = create<FlowTreeState>()(
  persist(
    (set) => ({
      expandedNodes: [],
      searchQuery: "",
      toggleExpanded: (id) =>
        set((s) => ({
          expandedNodes: s.expandedNodes.includes(id) ? s.expandedNodes.filter((x) => x !== id) : [...s.expandedNodes, id],
        })),
      expandNode: (id) => set((s) => (s.expandedNodes.includes(id) ? {} : { expandedNodes: [...s.expandedNodes, id] })),
      collapseNode: (id) => set((s) => ({ expandedNodes: s.expandedNodes.filter((x) => x !== id) })),
      expandAll: (ids) =>
        set((s) => {
          const next = [...s.expandedNodes];
          for (const id of ids) if (!next.includes(id)) next.push(id);
          return { expandedNodes: next };
        }),
      collapseAll: () => set({ expandedNodes: [] }),
      setSearchQuery: (text) => set({ searchQuery: text }),
      reset: () => set({ expandedNodes: [], searchQuery: "" }),
    }),
    {
      name: "flow-tree-store",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ expandedNodes: s.expandedNodes }),
      // A damaged stored value must not break the tree: keep only a list of texts.
      merge: (persisted, current) => {
        const list = (persisted as { expandedNodes?: unknown } | undefined)?.expandedNodes;
        const ids = Array.isArray(list) ? [...new Set(list.filter((x): x is string => typeof x === "string"))] : [];
        return { ...current, expandedNodes: ids };
      },
    },
  ),
);
