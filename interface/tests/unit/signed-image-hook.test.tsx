// useSignedImageUrl when answers come back out of order: the latest path's address wins.
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { backendClient } from "@/lib/backend";
import { useSignedImageUrl } from "@/lib/records/signed-image";

type Answer = { data: { signedUrl: string } | null; error: { message: string } | null };

// Storage whose signing answers are released by the test, path by path.
function deferredStorage() {
  const pending = new Map<string, (answer: Answer) => void>();
  vi.spyOn(backendClient.storage, "from").mockImplementation(
    () =>
      ({
        createSignedUrl: (objectPath: string) =>
          new Promise<Answer>((resolve) => pending.set(objectPath, resolve)),
      }) as unknown as ReturnType<typeof backendClient.storage.from>,
  );
  return {
    release: (objectPath: string, answer: Answer) =>
      act(async () => {
        pending.get(objectPath)!(answer);
        await Promise.resolve();
      }),
  };
}

describe("useSignedImageUrl", () => {
  it("keeps the newer path's address when the older answer arrives last", async () => {
    const storage = deferredStorage();
    const { result, rerender } = renderHook(({ path }) => useSignedImageUrl(path), {
      initialProps: { path: "old.png" },
    });
    rerender({ path: "new.png" });
    await storage.release("new.png", { data: { signedUrl: "https://store/new?token=2" }, error: null });
    expect(result.current.signedUrl).toBe("https://store/new?token=2");
    await storage.release("old.png", { data: { signedUrl: "https://store/old?token=1" }, error: null });
    expect(result.current.signedUrl).toBe("https://store/new?token=2");
    expect(result.current.isLoading).toBe(false);
    expect(result.current.error).toBeNull();
  });

  it("ignores a late failure of an older path", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const storage = deferredStorage();
    const { result, rerender } = renderHook(({ path }) => useSignedImageUrl(path), {
      initialProps: { path: "old.png" },
    });
    rerender({ path: "new.png" });
    await storage.release("new.png", { data: { signedUrl: "https://store/new?token=2" }, error: null });
    await storage.release("old.png", { data: null, error: { message: "gone" } });
    expect(result.current.signedUrl).toBe("https://store/new?token=2");
    expect(result.current.error).toBeNull();
  });
});
