import { useEffect, useState } from "react";
import { Copy, ExternalLink } from "lucide-react";
import { toast } from "sonner";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { safeHref } from "@/components/MarkdownViewer";
import { getSessionUrlArrays } from "@/lib/records/sessions";
import { openOutside } from "@/lib/shell";

type Variant = "sitemap" | "available" | "visited" | "excluded";
const PREVIEW = 5;

const CARDS: { title: string; variant: Variant; description: string }[] = [
  { title: "Sitemap URLs", variant: "sitemap", description: "URLs discovered from sitemap.xml" },
  { title: "Available URLs", variant: "available", description: "URLs available for exploration" },
  { title: "Visited URLs", variant: "visited", description: "URLs actually visited during discovery" },
  { title: "Excluded URLs", variant: "excluded", description: "URLs excluded by pattern or configuration" },
];

interface UrlLists {
  sitemap_urls: string[];
  available_urls: string[];
  visited_urls: string[];
  excluded_urls: string[];
}

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** Opens a listed address outside the application; only http, https and mailto are live. */
export function openLink(url: string) {
  const href = safeHref(url);
  if (href) openOutside(href).catch((e) => console.error("Failed to open URL:", e));
}

async function copy(text: string, message: string) {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(message);
  } catch (e) {
    console.error("Failed to copy:", e);
  }
}

export function UrlListCard({ title, urls, variant, description }: { title: string; urls: string[]; variant: Variant; description: string }) {
  const [open, setOpen] = useState(false);
  const rest = urls.length - PREVIEW;
  const row = (url: string, i: number) => (
    <div key={`${i}-${url}`} className="url-row">
      <ExternalLink aria-hidden size={14} />
      <a
        href={safeHref(url) ?? undefined}
        title={url}
        className="one-line"
        onClick={(e) => {
          e.preventDefault();
          openLink(url);
        }}
      >
        {url}
      </a>
      <Button size="icon" variant="ghost" aria-label={`Copy ${url}`} onClick={() => void copy(url, "URL copied to clipboard")}>
        <Copy size={14} />
      </Button>
    </div>
  );
  return (
    <Card data-testid={`url-card-${variant}`}>
      <CardHeader>
        <div className="row space-between">
          <CardTitle>{title}</CardTitle>
          <Badge className={`url-badge-${variant}`}>{urls.length}</Badge>
        </div>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent className="stack">
        {urls.length === 0 ? (
          <p className="muted">No URLs {variant}</p>
        ) : (
          <>
            <div className="stack-tight">{urls.slice(0, PREVIEW).map(row)}</div>
            {rest > 0 ? (
              <>
                <button type="button" className="dashed" onClick={() => setOpen((o) => !o)}>
                  {open ? "Hide" : "Show"} {rest} more URL{rest === 1 ? "" : "s"}
                </button>
                {open ? <div className="url-scroll">{urls.slice(PREVIEW).map((u, i) => row(u, i + PREVIEW))}</div> : null}
              </>
            ) : null}
            {urls.length > 1 ? (
              <div>
                <Button size="sm" variant="outline" onClick={() => void copy(urls.join("\n"), `${urls.length} URLs copied to clipboard`)}>
                  Copy All {urls.length} URLs
                </Button>
              </div>
            ) : null}
          </>
        )}
      </CardContent>
    </Card>
  );
}

export function UrlAnalysisPanel({ session }: { session: Record<string, unknown> & { id: string } }) {
  const [lists, setLists] = useState<UrlLists | null>(null);
  const [error, setError] = useState<string | null>(null);
  const carries = "sitemap_urls" in session || "available_urls" in session || "visited_urls" in session;
  const key = JSON.stringify([session.id, session.sitemap_urls, session.available_urls, session.visited_urls, session.excluded_urls]);

  useEffect(() => {
    let live = true;
    setError(null);
    if (carries) {
      setLists({
        sitemap_urls: list(session.sitemap_urls),
        available_urls: list(session.available_urls),
        visited_urls: list(session.visited_urls),
        excluded_urls: list(session.excluded_urls),
      });
      return;
    }
    setLists(null);
    void getSessionUrlArrays(session.id, list(session.excluded_urls)).then(({ data, error: failure }) => {
      if (!live) return;
      if (failure || !data) setError(failure?.message ?? "Unknown error");
      else setLists(data);
    });
    return () => {
      live = false;
    };
    // The lists are compared by value: a reloaded story with the same URLs reads nothing again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (error) return <div className="alert-destructive" role="alert">Failed to load URLs: {error}</div>;
  if (!lists) {
    return (
      <div className="two-columns" aria-busy="true">
        {CARDS.map((c) => (
          <div key={c.variant} className="placeholder-line tall" />
        ))}
      </div>
    );
  }
  const by: Record<Variant, string[]> = {
    sitemap: lists.sitemap_urls,
    available: lists.available_urls,
    visited: lists.visited_urls,
    excluded: lists.excluded_urls,
  };
  return (
    <div className="two-columns">
      {CARDS.map((c) => (
        <UrlListCard key={c.variant} title={c.title} variant={c.variant} description={c.description} urls={by[c.variant]} />
      ))}
    </div>
  );
}
