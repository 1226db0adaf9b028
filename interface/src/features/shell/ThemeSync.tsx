import { useEffect } from "react";
import { useSettingsStore } from "@/stores/settings";
import { useTheme } from "./ThemeProvider";

export function ThemeSync() {
  const theme = useSettingsStore((s) => s.theme);
  const { setTheme } = useTheme();
  useEffect(() => setTheme(theme), [theme, setTheme]);
  return null;
}
