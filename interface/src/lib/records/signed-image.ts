import { useCallback, useEffect, useRef, useState } from "react";
import { backendClient } from "@/lib/backend";
import { ok, unexpected, type RecordResult } from "./result";

export function isUsableImageUrl(path: string): boolean {
  return path.startsWith("https://") || path.startsWith("http://") || path.includes("token=");
}

/** Which bucket and object a stored path names. */
export function resolveStoredObject(path: string, bucket?: string): { bucket: string; objectPath: string } {
  const trimmed = path.replace(/^\/+/, "");
  const chosen = bucket ?? (trimmed.startsWith("visual-contexts/") ? "visual-contexts" : "screenshots");
  const objectPath = trimmed.startsWith(`${chosen}/`) ? trimmed.slice(chosen.length + 1) : trimmed;
  return { bucket: chosen, objectPath };
}

export async function getSignedImageUrl(path: string, expiresInSeconds = 600, bucket?: string): Promise<RecordResult<string>> {
  if (isUsableImageUrl(path)) return ok(path);
  const target = resolveStoredObject(path, bucket);
  try {
    const { data, error } = await backendClient.storage.from(target.bucket).createSignedUrl(target.objectPath, expiresInSeconds);
    if (error || !data?.signedUrl) {
      return {
        data: null,
        error: { message: `Failed to get signed URL for ${target.objectPath}`, details: error?.message },
      };
    }
    return ok(data.signedUrl);
  } catch (e) {
    return unexpected("Unexpected error while creating signed URL", e);
  }
}

export interface SignedImageOptions {
  expiresInSeconds?: number;
  bucket?: string;
}

export function useSignedImageUrl(path: string | null | undefined, options: SignedImageOptions = {}) {
  const { expiresInSeconds = 600, bucket } = options;
  const [signedUrl, setSignedUrl] = useState<string | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each load takes a ticket; only the latest one may set the state, so an answer for an
  // older path that arrives late never replaces the newer path's address.
  const latest = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++latest.current;
    const current = () => ticket === latest.current;
    if (!path) {
      setSignedUrl(null);
      setIsLoading(false);
      setError(null);
      return;
    }
    if (isUsableImageUrl(path)) {
      setSignedUrl(path);
      setError(null);
      return;
    }
    setIsLoading(true);
    setError(null);
    try {
      const result = await getSignedImageUrl(path, expiresInSeconds, bucket);
      if (result.error) throw new Error(result.error.message || "Failed to generate signed URL");
      if (!result.data) throw new Error("No signed URL returned");
      if (current()) setSignedUrl(result.data);
    } catch (e) {
      if (!current()) return;
      console.error("Error generating signed URL:", e);
      setError((e instanceof Error && e.message) || "Failed to load image");
      setSignedUrl(null);
    } finally {
      if (current()) setIsLoading(false);
    }
  }, [path, expiresInSeconds, bucket]);

  useEffect(() => {
    void load();
    // Unmounting or a new path makes any load in flight stale.
    return () => {
      latest.current++;
    };
  }, [load]);

  return { signedUrl, isLoading, error, refresh: load };
}
