import { Component, type ErrorInfo, type ReactNode } from "react";
import { nativeLog } from "@/lib/shell";

/** Keeps a crash of the updater from reaching the pages: the updater is then left out. */
export class AppUpdaterBoundary extends Component<{ children: ReactNode }, { crashed: boolean }> {
  state = { crashed: false };

  static getDerivedStateFromError() {
    return { crashed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("AppUpdater error boundary caught error:", error);
    nativeLog(5, `AppUpdater crashed: ${error.message}\nStack: ${error.stack ?? ""}\nComponent Stack: ${info.componentStack ?? ""}`);
  }

  render() {
    return this.state.crashed ? null : this.props.children;
  }
}
