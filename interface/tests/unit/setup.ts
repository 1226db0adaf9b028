import { afterEach, vi } from "vitest";

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  delete (window as { __KORVANE__?: unknown }).__KORVANE__;
});
