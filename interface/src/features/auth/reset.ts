import { useProjectsStore } from "@/features/projects/store";
import { usePersonasStore } from "@/features/personas/store";
import { useSettingsStore } from "@/stores/settings";
import { useFlowTreeStore } from "@/features/flows/tree-store";
import { useExecutionPreferences } from "@/features/executions/preferences-store";
import { useDesktopConnection } from "@/features/connection/store";
import { useScreencast } from "@/features/screencast/store";

/** Clears everything that belongs to the signed-in user. */
export function resetAllStores(): void {
  useProjectsStore.getState().reset();
  usePersonasStore.getState().reset();
  useSettingsStore.getState().setSelectedProjectId(null);
  useFlowTreeStore.getState().reset();
  useExecutionPreferences.getState().reset();
  useDesktopConnection.getState().clearAllData();
  useScreencast.getState().clearAll();
}
