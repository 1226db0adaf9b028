import { routePathOf } from "./entry-path";

const routePath = routePathOf(window.location.pathname);
if (routePath !== window.location.pathname) {
  window.history.replaceState(window.history.state, "", `${routePath}${window.location.search}${window.location.hash}`);
}
