import { create } from "zustand";
import { persist } from "zustand/middleware";

interface ExecutionPreferences {
  browserProfileId: string | null;
  personaId: string | null;
  reset(): void;
}

export const useExecutionPreferences = create<ExecutionPreferences>()(
  persist(
    (set) => ({ browserProfileId: null, personaId: null, reset: () => set({ browserProfileId: null, personaId: null }) }),
    { name: "execution-preferences-store" },
  ),
);
