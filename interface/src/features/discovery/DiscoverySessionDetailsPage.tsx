import { useCallback, useEffect, useMemo, useState } from "react";
import { ArrowLeft, ExternalLink, FileText, ImageOff, Sparkles, Trash2, Workflow } from "lucide-react";
import { useNavigate, useSearchParams } from "react-router";
import { toast } from "sonner";
import { MarkdownViewer, safeHref } from "@/components/MarkdownViewer";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Dialog } from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { deleteDiscoverySession } from "@/lib/api/discovery";
import { getSessionStory, type DiscoverySessionRow } from "@/lib/records/sessions";
import { useSignedImageUrl } from "@/lib/records/signed-image";
import type { SessionStory, VisualContextRow } from "@/lib/records/story";
import { DeleteSessionDialog } from "./components/DeleteSessionDialog";
import { Figure } from "./components/Figure";
import { SessionStatusBadge } from "./components/SessionStatusBadge";
import { openLink, UrlAnalysisPanel } from "./components/UrlAnalysisPanel";
import { useProjectsStore } from "@/features/projects/store";
import { DiscoveryProgress } from "@/features/progress/DiscoveryProgress";
import { InlineContextDetails } from "./components/InlineContextDetails";
import type { VisualContext } from "./components/visual-context";
import { useDiscoverySession } from "./hooks/use-discovery-session";
import { contextTypeLabel, durationMinutes, errorText, isTerminalStatus, num, plural, sinceText, str } from "./session-format";
import { accessTokenOr } from "./access";
import "./discovery.css";

const GRID_PAGE = 12;
const FILTERS = [
  ["all", "All"],
  ["landmark", "Landmarks"],
  ["component", "Components"],
  ["action_outcome", "Action Outcomes"],
  ["journey_pattern", "Journeys"],
] as const;
type Filter = (typeof FILTERS)[number][0];


/** Every context of the story once, by id, in section order. */
export function uniqueContexts(bySection: Record<string, VisualContextRow[]>): VisualContextRow[] {
  const seen = new Set<unknown>();
  const out: VisualContextRow[] = [];
  for (const list of Object.values(bySection)) {
    for (const c of list) {
      if (seen.has(c.id)) continue;
      seen.add(c.id);
      out.push(c);
    }
  }
  return out;
}

export function DiscoverySessionDetailsPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const id = params.get("id");
  const profileId = useAuth((s) => s.profile?.id);
  const [story, setStory] = useState<SessionStory<DiscoverySessionRow> | null>(null);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [gridPage, setGridPage] = useState(0);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const loadStory = useCallback(async () => {
    if (!id) {
      toast.error("Session ID missing");
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const { data, error } = await getSessionStory(id);
      if (error) toast.error(error.message);
      else if (data) setStory(data);
    } catch (e) {
      console.error("Failed to fetch session story:", e);
      toast.error("Failed to load session details", { description: errorText(e) });
    } finally {
      setLoading(false);
    }
  }, [id]);

  useEffect(() => {
    void loadStory();
  }, [loadStory]);

  const session = story?.session;
  const running = session?.status === "running" || session?.status === "stopping";
  const live = useDiscoverySession({
    sessionId: running ? id : null,
    initialSession: running ? session : null,
    onSessionComplete: () => void loadStory().then(() => toast.success("Discovery complete!")),
    onSessionError: (message) => {
      toast.error(`Discovery failed: ${message}`);
      void loadStory();
    },
    onSessionStopped: () => {
      toast.info("Discovery session stopped");
      void loadStory();
    },
  });

  const contexts = useMemo(() => uniqueContexts(story?.contextsBySection ?? {}), [story]);
  const counts = useMemo(() => {
    const c: Record<Filter, number> = { all: contexts.length, landmark: 0, component: 0, action_outcome: 0, journey_pattern: 0 };
    for (const ctx of contexts) {
      const t = ctx.context_type as Filter;
      if (t && t !== "all" && t in c) c[t] += 1;
    }
    return c;
  }, [contexts]);
  const shown = filter === "all" ? contexts : contexts.filter((c) => c.context_type === filter);
  const tabCount = counts.all || story?.stats.totalContexts || 0;
  const pages = Math.max(1, Math.ceil(shown.length / GRID_PAGE));
  const current = Math.min(gridPage, pages - 1);

  useEffect(() => setGridPage(0), [filter, story]);

  const selectedContext = useMemo(() => {
    if (!selected || !story) return null;
    for (const list of Object.values(story.contextsBySection)) {
      const found = list.find((c) => c.id === selected);
      if (found) return found;
    }
    return null;
  }, [selected, story]);

  const remove = async () => {
    if (!id || !story) return;
    setDeleting(true);
    try {
      const token = await accessTokenOr("Please sign in to delete sessions");
      if (!token) return;
      await deleteDiscoverySession(id, token);
      toast.success("Discovery session deleted");
      const projectId = str(story.session.project_id);
      if (projectId && profileId) void useProjectsStore.getState().refreshStats(profileId, projectId);
      navigate("/discovery/sessions");
    } catch (e) {
      console.error("Failed to delete session:", e);
      toast.error("Failed to delete session", { description: errorText(e) });
    } finally {
      setDeleting(false);
      setConfirmOpen(false);
    }
  };

  if (loading) {
    return (
      <div className="center-block">
        <Spinner label="Loading session" />
      </div>
    );
  }
  if (!story || !id || !session) {
    return (
      <section className="page center stack" data-testid="session-not-found">
        <h2>Session not found</h2>
        <div>
          <Button onClick={() => navigate("/discovery/sessions")}>Back to Sessions</Button>
        </div>
      </section>
    );
  }

  const terminal = isTerminalStatus(session.status);
  const minutes = durationMinutes(session.started_at, session.completed_at);
  const summary = str(session.contextual_summary);
  const total = story.stats.totalContexts;
  const generateHref = `/flows/generate?sessionId=${encodeURIComponent(id)}${session.project_id ? `&projectId=${encodeURIComponent(str(session.project_id))}` : ""}`;

  return (
    <section className="page" data-testid="session-details">
      <header className="page-header row space-between">
        <div className="row">
          <SidebarTrigger />
          <Button variant="ghost" onClick={() => navigate("/discovery/sessions")}>
            <ArrowLeft size={16} /> Back
          </Button>
          <h1>Discovery Session</h1>
        </div>
        {terminal ? (
          <Button variant="outline" className="destructive" onClick={() => setConfirmOpen(true)}>
            <Trash2 size={16} /> Delete
          </Button>
        ) : null}
      </header>

      {running && live.progress ? (
        <DiscoveryProgress
          progress={live.progress}
          updates={live.updates}
          targetUrl={str(session.start_url)}
          sessionId={id}
          onStop={() => void live.handleStop()}
          isStopping={live.isStopping}
        />
      ) : (
        <div className="stack">
          <Card data-testid="session-overview">
            <CardHeader>
              <CardTitle>Discovery Journey</CardTitle>
              <a
                href={safeHref(str(session.start_url)) ?? undefined}
                target="_blank"
                rel="noopener noreferrer"
                onClick={(e) => {
                  e.preventDefault();
                  openLink(str(session.start_url));
                }}
              >
                {str(session.start_url)} <ExternalLink aria-hidden size={14} />
              </a>
            </CardHeader>
            <CardContent className="stack">
              <div className="row wrap">
                <SessionStatusBadge status={str(session.status)} />
                <span className="muted small">
                  Started {sinceText(session.started_at)}
                  {minutes !== null ? ` • Duration: ${minutes} min` : ""}
                </span>
              </div>
              <div className="figures">
                <Figure label="Pages Explored" value={num(session.pages_explored)} />
                <Figure label="Visual Contexts" value={total} />
                <Figure label="Landmarks" value={story.stats.landmarkCount} />
                <Figure label="Screenshots" value={num(session.screenshots_captured)} />
              </div>
            </CardContent>
          </Card>

          {summary ? (
            <Card>
              <CardHeader>
                <CardTitle>
                  <FileText aria-hidden size={18} /> Discovery Summary
                </CardTitle>
              </CardHeader>
              <CardContent>
                <MarkdownViewer content={summary} />
              </CardContent>
            </Card>
          ) : null}

          {total > 0 && session.status === "completed" ? (
            <Card className="highlight-card" data-testid="generate-card">
              <CardHeader>
                <CardTitle>
                  <Workflow aria-hidden size={18} /> Generate Test Flows
                </CardTitle>
                <CardDescription>
                  This session captured {plural(total, "visual context")}. Generate comprehensive test flows from this discovery session.
                </CardDescription>
              </CardHeader>
              <CardContent className="stack">
                <p className="muted small">
                  <em>Progress will be tracked on the Flows page. To generate edge cases, navigate to an individual test flow.</em>
                </p>
                <div>
                  <Button onClick={() => navigate(generateHref)}>
                    <Sparkles size={16} /> Generate Test Flows
                  </Button>
                </div>
              </CardContent>
            </Card>
          ) : null}

          <Tabs defaultValue="contexts">
            <TabsList>
              <TabsTrigger value="contexts">
                Visual Contexts <Badge variant="secondary">{tabCount}</Badge>
              </TabsTrigger>
              <TabsTrigger value="urls">URL Analysis</TabsTrigger>
            </TabsList>
            <TabsContent value="contexts">
              <Card>
                <CardHeader>
                  <div className="row space-between wrap">
                    <div>
                      <CardTitle>Visual Contexts Discovered</CardTitle>
                      <CardDescription data-testid="contexts-showing">
                        Showing {shown.length} of {tabCount} contexts
                        {filter !== "all" ? ` · Filtered by ${filter.replace("_", " ")}` : ""}
                      </CardDescription>
                    </div>
                    <span className="muted small">Based on captured screenshots and semantic descriptions from discovery</span>
                  </div>
                </CardHeader>
                <CardContent className="stack">
                  <div className="row wrap" role="group" aria-label="Context type">
                    {FILTERS.map(([value, label]) => (
                      <Button
                        key={value}
                        size="sm"
                        variant={filter === value ? "primary" : "outline"}
                        aria-pressed={filter === value}
                        onClick={() => setFilter(value)}
                      >
                        {label} <Badge variant="secondary">{counts[value] ?? 0}</Badge>
                      </Button>
                    ))}
                  </div>
                  {shown.length === 0 ? (
                    <p className="muted">No visual contexts match this filter yet.</p>
                  ) : (
                    <div className="context-grid">
                      {shown.slice(current * GRID_PAGE, current * GRID_PAGE + GRID_PAGE).map((c) => (
                        <ContextTile key={String(c.id)} context={c} onSelect={() => setSelected(String(c.id))} />
                      ))}
                    </div>
                  )}
                  {pages > 1 ? (
                    <div className="row space-between">
                      <span className="muted small">
                        Page {current + 1} of {pages}
                      </span>
                      <div className="row">
                        <Button size="sm" variant="outline" disabled={current === 0} onClick={() => setGridPage(current - 1)}>
                          Previous
                        </Button>
                        <Button size="sm" variant="outline" disabled={current >= pages - 1} onClick={() => setGridPage(current + 1)}>
                          Next
                        </Button>
                      </div>
                    </div>
                  ) : null}
                </CardContent>
              </Card>
            </TabsContent>
            <TabsContent value="urls">
              <UrlAnalysisPanel session={session} />
            </TabsContent>
          </Tabs>
        </div>
      )}

      <Dialog open={selectedContext !== null} onOpenChange={(open) => !open && setSelected(null)} title="Visual context" className="dialog-wide context-dialog">
        {selectedContext ? <InlineContextDetails context={selectedContext as VisualContext} /> : null}
      </Dialog>
      <DeleteSessionDialog
        open={confirmOpen}
        startUrl={str(session.start_url)}
        deleting={deleting}
        onOpenChange={setConfirmOpen}
        onConfirm={() => {
          setConfirmOpen(false);
          void remove();
        }}
      />
    </section>
  );
}


// The crossed-out icon stands for no address and for an image that does not load at it.
export function ContextThumbnail({ context }: { context: VisualContextRow }) {
  const path = str(context.screenshot_thumbnail) || str(context.screenshot_path) || null;
  const { signedUrl, isLoading } = useSignedImageUrl(path, { bucket: "visual-contexts" });
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  const alt = str(context.content_synopsis) || str(context.semantic_description) || "Visual context";
  return (
    <div className="context-thumb">
      {isLoading ? (
        <Spinner />
      ) : signedUrl && brokenUrl !== signedUrl ? (
        <img src={signedUrl} alt={alt} onError={() => setBrokenUrl(signedUrl)} />
      ) : (
        <ImageOff aria-label="No screenshot" size={28} className="muted" />
      )}
    </div>
  );
}

function ContextTile({ context, onSelect }: { context: VisualContextRow; onSelect(): void }) {
  return (
    <button type="button" className="context-tile" onClick={onSelect} data-testid="context-tile">
      <ContextThumbnail context={context} />
      <div className="context-body">
        <div className="row space-between">
          <Badge variant="outline">{contextTypeLabel(context.context_type)}</Badge>
          <span className="stack-tight right">
            {context.page_title ? <span className="one-line small">{context.page_title}</span> : null}
            <span className="one-line muted small">{str(context.url_domain) || str(context.url_pattern)}</span>
          </span>
        </div>
        <span className="clamp-3 small">{str(context.content_synopsis) || str(context.semantic_description)}</span>
        {context.agent_description ? <span className="clamp-2 muted small">{str(context.agent_description)}</span> : null}
        {context.last_seen_at ? <span className="muted small">{sinceText(context.last_seen_at)}</span> : null}
      </div>
    </button>
  );
}
