import { env } from "./env";

export const APP_NAME = "Korvane";
export const APP_TAGLINE = "QA Platform";
export const APP_VERSION = "3.0.3";

export const DEFAULT_USER = {
  name: "Demo User",
  email: "demo@korvane.app",
  initials: "DU",
} as const;

export const DOCS_URL = env.docsUrl || "https://docs.korvane.app";
export const WEB_APP_URL = env.webAppUrl || "https://korvane.app";

export const ROUTES = {
  dashboard: "/projects",
  settings: "/settings",
  flows: "/flows",
  projects: "/projects",
  personas: "/personas",
  discovery: "/discovery",
  executions: "/executions",
} as const;
