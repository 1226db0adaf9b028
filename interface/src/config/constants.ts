import { env } from "./env";

export const APP_NAME = "Korvane";
export const APP_TAGLINE = "QA Platform";
export const APP_VERSION = "3.0.3";

export const DEFAULT_USER = {
  name: "Demo User",
  email: "demo@korvane.app",
  initials: "DU",
} as const;

// The defaults lie inside the opener's URL scope of window "main"
// (app-config/capabilities/main.json); an address outside it cannot be opened.
export const DOCS_URL = env.docsUrl || "https://docs.korvane.ai";
export const WEB_APP_URL = env.webAppUrl || "https://korvane.ai";

export const ROUTES = {
  dashboard: "/projects",
  settings: "/settings",
  flows: "/flows",
  projects: "/projects",
  personas: "/personas",
  discovery: "/discovery",
  executions: "/executions",
} as const;
