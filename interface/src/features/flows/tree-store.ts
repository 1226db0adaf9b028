import { create } from "zustand";
import { persist } from "zustand/middleware";

interface FlowTreeState {
  expanded: Record<string, boolean>;
  reset(): void;
}

export const useFlowTreeStore = create<FlowTreeState>()(
  persist((set) => ({ expanded: {}, reset: () => set({ expanded: {} }) }), { name: "flow-tree-store" }),
);
