import { ImageIcon } from "lucide-react";
import { useState } from "react";
import { Spinner } from "@/components/ui/spinner";

/** A context's picture area: a spinner while its address is signed, the image, or a faint
 * icon (also when the image at the address does not load). */
export function ContextImage({ url, loading, alt, fit }: { url: string | null; loading: boolean; alt: string; fit: "cover" | "contain" }) {
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  if (loading) return <Spinner />;
  if (url && brokenUrl !== url)
    return <img src={url} alt={alt} className={`zoom-on-hover ${fit}`} onError={() => setBrokenUrl(url)} />;
  return <ImageIcon size={28} className="faint" aria-label="No screenshot" />;
}
