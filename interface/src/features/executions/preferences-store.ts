import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

interface ExecutionPreferences {
  lastPersonaId: string | null;
  setLastPersonaId(id: string | null): void;
  reset(): void;
}

export const useExecutionPreferences = create<ExecutionPreferences>()(
  persist(
    (set) => ({
      lastPersonaId: null,
      setLastPersonaId: (id) => set({ lastPersonaId: id }),
      reset: () => set({ lastPersonaId: null }),
    }),
    {
      name: "execution-preferences-store",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ lastPersonaId: s.lastPersonaId }),
    },
  ),
);
