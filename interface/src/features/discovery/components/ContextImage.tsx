import { ImageIcon } from "lucide-react";
import { Spinner } from "@/components/ui/spinner";

/** A context's picture area: a spinner while its address is signed, the image, or a faint icon. */
export function ContextImage({ url, loading, alt, fit }: { url: string | null; loading: boolean; alt: string; fit: "cover" | "contain" }) {
  if (loading) return <Spinner />;
  if (url) return <img src={url} alt={alt} className={`zoom-on-hover ${fit}`} />;
  return <ImageIcon size={28} className="faint" aria-label="No screenshot" />;
}
