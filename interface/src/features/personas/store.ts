import { create } from "zustand";
import type { Persona } from "@/lib/api/personas";

interface PersonasState {
  personas: Persona[];
  reset(): void;
}

export const usePersonasStore = create<PersonasState>()((set) => ({
  personas: [],
  reset: () => set({ personas: [] }),
}));
