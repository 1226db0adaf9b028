import { DEFAULT_USER } from "@/config/constants";
import type { Profile } from "@/features/auth/store";

type NameFields = Pick<Profile, "first_name" | "last_name" | "email"> | null | undefined;

export function displayName(p: NameFields): string {
  const names = [p?.first_name, p?.last_name].filter((n): n is string => !!n);
  if (names.length) return names.join(" ");
  return p?.email || DEFAULT_USER.name;
}

export function displayInitials(p: NameFields): string {
  const emailInitial = p?.email ? p.email.charAt(0).toUpperCase() : "";
  if (p?.first_name || p?.last_name) {
    const initials = `${(p.first_name ?? "").trim().charAt(0)}${(p.last_name ?? "").trim().charAt(0)}`.toUpperCase();
    return initials || emailInitial || DEFAULT_USER.initials;
  }
  return emailInitial || DEFAULT_USER.initials;
}

export const NAV_ITEMS = [
  { title: "Home", description: "Projects and activity overview", route: "/projects" },
  { title: "User Personas", description: "Define user types for testing", route: "/personas" },
  { title: "Discovery Sessions", description: "View all discovery sessions", route: "/discovery/sessions" },
  { title: "Test Flows", description: "Curate and refine flows", route: "/flows" },
  { title: "Test Executions", description: "Monitor test runs", route: "/executions" },
] as const;

export function isNavActive(route: string, pathname: string): boolean {
  if (route === "/discovery/sessions") return pathname.startsWith("/discovery");
  return pathname === route || pathname.startsWith(`${route}/`);
}
