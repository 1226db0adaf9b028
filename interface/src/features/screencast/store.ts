import { create } from "zustand";

export interface ScreencastFrame {
  session_id: string;
  data: string;
  timestamp: number;
}

interface ScreencastState {
  frames: Record<string, ScreencastFrame>;
  clearAll(): void;
}

export const useScreencast = create<ScreencastState>()((set) => ({
  frames: {},
  clearAll: () => set({ frames: {} }),
}));
