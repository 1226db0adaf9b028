/**
 * The address the router should see for a page file path: the window opens
 * "index.html", and a folder's "index.html" stands for the folder's route.
 */
export function routePathOf(pathname: string): string {
  if (pathname === "/index.html") return "/";
  if (pathname.endsWith("/index.html")) return pathname.slice(0, -"/index.html".length) || "/";
  return pathname;
}
