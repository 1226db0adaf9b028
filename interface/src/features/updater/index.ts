export { AppUpdater } from "./components/AppUpdater";
export { AppUpdaterBoundary } from "./components/AppUpdaterBoundary";
