import { useCallback, useEffect, useRef, useState } from "react";
import { MoreHorizontal, Plus, RefreshCw } from "lucide-react";
import { useNavigate } from "react-router";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { toast } from "sonner";
import { Pagination } from "@/components/Pagination";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip } from "@/components/ui/tooltip";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { isDiscoveryEvent } from "@/features/connection/progress";
import { useDesktopConnection } from "@/features/connection/store";
import { deleteDiscoverySession, listDiscoverySessions, type DiscoverySession } from "@/lib/api/discovery";
import { useSettingsStore } from "@/stores/settings";
import { DeleteSessionDialog } from "./components/DeleteSessionDialog";
import { Figure } from "./components/Figure";
import { SessionStatusBadge } from "./components/SessionStatusBadge";
import { useProjectsStore } from "@/features/projects/store";
import { durationMinutes, errorText, isTerminalStatus, num, pagingText, plural, sinceText, str, totalPages } from "./session-format";
import { accessTokenOr } from "./access";
import "./discovery.css";

const PAGE_SIZE = 10;
const STATUS_CHOICES = [
  ["all", "All Statuses"],
  ["running", "Running"],
  ["completed", "Completed"],
  ["failed", "Failed"],
] as const;


export function DiscoverySessionsPage() {
  const navigate = useNavigate();
  const projectId = useSettingsStore((s) => s.selectedProjectId);
  const profileId = useAuth((s) => s.profile?.id);
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  const [sessions, setSessions] = useState<DiscoverySession[]>([]);
  const [loading, setLoading] = useState(true);
  const [page, setPage] = useState(0);
  const [total, setTotal] = useState(0);
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState("all");
  const [pendingDelete, setPendingDelete] = useState<DiscoverySession | null>(null);
  const announced = useRef(new Set<string>());

  const fetchSessions = useCallback(async () => {
    if (!projectId) {
      setSessions([]);
      setTotal(0);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const token = await accessTokenOr("Please sign in to view sessions");
      if (!token) return;
      const answer = await listDiscoverySessions(projectId, token, {
        page,
        pageSize: PAGE_SIZE,
        status,
        search: search || undefined,
      });
      setSessions(answer.sessions ?? []);
      setTotal(answer.total ?? 0);
    } catch (e) {
      console.error("Failed to fetch sessions:", e);
      toast.error("Failed to load discovery sessions", { description: errorText(e) });
    } finally {
      setLoading(false);
    }
  }, [projectId, page, status, search]);

  useEffect(() => {
    void fetchSessions();
  }, [fetchSessions]);

  // Sessions that finish while the page is open are announced once and refetched.
  useEffect(() => {
    for (const [key, list] of Object.entries(progressUpdates)) {
      if (!list?.length || announced.current.has(key)) continue;
      const discovery = list.filter(isDiscoveryEvent);
      const newest = discovery[discovery.length - 1];
      if (!newest) continue;
      if (newest.type.endsWith(":complete")) {
        announced.current.add(key);
        toast.success("Discovery session completed!");
        void fetchSessions();
        if (projectId && profileId) void useProjectsStore.getState().refreshStats(profileId, projectId);
      } else if (newest.type.endsWith(":error")) {
        announced.current.add(key);
        toast.error("Discovery session failed");
        void fetchSessions();
      }
    }
  }, [progressUpdates, fetchSessions, projectId, profileId]);

  const remove = async (session: DiscoverySession) => {
    try {
      const token = await accessTokenOr("Please sign in to delete sessions");
      if (!token) return;
      await deleteDiscoverySession(session.id, token);
      toast.success("Discovery session deleted");
      void fetchSessions();
      if (projectId && profileId) void useProjectsStore.getState().refreshStats(profileId, projectId);
    } catch (e) {
      console.error("Failed to delete session:", e);
      toast.error("Failed to delete session", { description: errorText(e) });
    }
  };

  const pages = totalPages(total, PAGE_SIZE);
  const filtered = search !== "" || status !== "all";

  return (
    <section className="page" data-testid="discovery-sessions">
      <header className="page-header row space-between">
        <div className="row">
          <SidebarTrigger />
          <div>
            <h1>Discovery Sessions</h1>
            <p className="muted small" data-testid="sessions-total">
              {plural(total, "session")} total
            </p>
          </div>
        </div>
        <Button onClick={() => navigate("/discovery/new")}>
          <Plus size={16} /> New Discovery
        </Button>
      </header>
      <div className="stack">
        <p className="muted">Explore your web application with AI to automatically discover pages, user flows, and testable interactions.</p>
        <Card className="filter-card">
          <Input
            aria-label="Search by URL"
            placeholder="Search by URL..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                setPage(0);
                void fetchSessions();
              }
            }}
          />
          <Select
            value={status}
            onValueChange={(v) => {
              setStatus(v);
              setPage(0);
            }}
          >
            <SelectTrigger aria-label="Status" className="status-choice">
              <SelectValue placeholder="Status" />
            </SelectTrigger>
            <SelectContent>
              {STATUS_CHOICES.map(([value, label]) => (
                <SelectItem key={value} value={value}>
                  {label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          <Tooltip content="Refresh">
            <Button variant="outline" size="icon" aria-label="Refresh" onClick={() => void fetchSessions()}>
              <RefreshCw size={16} className={loading ? "spin" : undefined} />
            </Button>
          </Tooltip>
        </Card>

        {loading && sessions.length === 0 ? (
          <div className="center-block">
            <Spinner label="Loading sessions" />
          </div>
        ) : sessions.length === 0 ? (
          <Card className="center stack empty-card">
            <strong>No discovery sessions found</strong>
            <p className="muted">{filtered ? "Try adjusting your filters" : "Start a new discovery to get started"}</p>
            {!filtered ? (
              <div>
                <Button onClick={() => navigate("/discovery/new")}>New Discovery</Button>
              </div>
            ) : null}
          </Card>
        ) : (
          <ul className="stack plain-list" aria-label="Discovery sessions">
            {sessions.map((s) => {
              const minutes = durationMinutes(s.started_at, s.completed_at);
              return (
                <li key={s.id}>
                  <Card
                    className="session-card"
                    role="link"
                    tabIndex={0}
                    data-testid="session-card"
                    onClick={() => navigate(`/discovery/sessions/details?id=${encodeURIComponent(s.id)}`)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") navigate(`/discovery/sessions/details?id=${encodeURIComponent(s.id)}`);
                    }}
                  >
                    <div className="session-left">
                      <SessionStatusBadge status={str(s.status)} />
                      <span className="one-line">{str(s.start_url)}</span>
                      <span className="muted small">
                        Started {sinceText(s.started_at)}
                        {minutes !== null ? ` • Completed in ${minutes} min` : ""}
                      </span>
                    </div>
                    <div className="figures">
                      <Figure label="Pages" value={num(s.pages_explored)} />
                      <Figure label="Screenshots" value={num(s.screenshots_captured)} />
                      <Figure label="Visual States" value={num(s.visual_states_identified)} />
                      {isTerminalStatus(s.status) ? (
                        <div className="session-menu" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                          <Menu.Root>
                            <Menu.Trigger asChild>
                              <Button variant="ghost" size="icon" aria-label="Open menu">
                                <MoreHorizontal size={16} />
                              </Button>
                            </Menu.Trigger>
                            <Menu.Portal>
                              <Menu.Content className="menu" align="end">
                                <Menu.Label className="menu-label">Actions</Menu.Label>
                                <Menu.Separator className="menu-separator" />
                                <Menu.Item className="menu-item destructive" onSelect={() => setPendingDelete(s)}>
                                  Delete
                                </Menu.Item>
                              </Menu.Content>
                            </Menu.Portal>
                          </Menu.Root>
                        </div>
                      ) : null}
                    </div>
                  </Card>
                </li>
              );
            })}
          </ul>
        )}

        {pages > 1 ? (
          <div className="paging-footer">
            <span className="muted small" data-testid="paging-text">
              {pagingText(page, total, PAGE_SIZE)}
            </span>
            <Pagination currentPage={page} totalPages={pages} onPageChange={setPage} />
          </div>
        ) : null}
      </div>
      <DeleteSessionDialog
        open={pendingDelete !== null}
        startUrl={str(pendingDelete?.start_url)}
        onOpenChange={(open) => !open && setPendingDelete(null)}
        onConfirm={() => {
          const s = pendingDelete;
          setPendingDelete(null);
          if (s) void remove(s);
        }}
      />
    </section>
  );
}

