import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { Pagination } from "@/components/Pagination";
import { useAuth } from "@/features/auth/store";
import { useDesktopConnection } from "@/features/connection/store";
import { useEnsureConnection } from "@/features/connection/ensure";
import { isTerminalEvent } from "@/features/connection/progress";
import { useSettingsStore } from "@/stores/settings";
import { executeFlow, getProjectExecutions, type ExecutionSummary } from "@/lib/api/executions";
import { currentAccessToken, messageOf } from "@/lib/api/access-token";
import { filterGroupsByName, groupExecutionsByFlow, isLive, latestExecutionEvents, livePercentages } from "../calc";
import { ExecutionConfigDialog, type RunConfiguration } from "./ExecutionConfigDialog";
import { detailsPath, FlowExecutionGroup } from "./ExecutionGroups";

const PAGE_SIZE = 25;

const STATUS_OPTIONS = [
  ["all", "All Statuses"],
  ["running", "Running"],
  ["pending", "Pending"],
  ["completed", "Completed"],
  ["failed", "Failed"],
  ["cancelled", "Cancelled"],
] as const;

export function ExecutionFilterBar({
  search,
  onSearchChange,
  status,
  onStatusChange,
  refreshing,
  onRefresh,
}: {
  search: string;
  onSearchChange(text: string): void;
  status: string;
  onStatusChange(status: string): void;
  refreshing: boolean;
  onRefresh(): void;
}) {
  const [draft, setDraft] = useState(search);
  useEffect(() => setDraft(search), [search]);
  useEffect(() => {
    const t = setTimeout(() => {
      if (draft !== search) onSearchChange(draft);
    }, 300);
    return () => clearTimeout(t);
  }, [draft, search, onSearchChange]);
  return (
    <div className="card row toolbar">
      <div className="row grow search-box">
        <input className="grow" aria-label="Search flows" placeholder="Search flows..." value={draft} onChange={(e) => setDraft(e.target.value)} />
        {draft ? (
          <Button
            variant="ghost"
            size="icon"
            onClick={() => {
              setDraft("");
              onSearchChange("");
            }}
          >
            ×<span className="sr-only">Clear search</span>
          </Button>
        ) : null}
      </div>
      <select aria-label="Filter by status" value={status} onChange={(e) => onStatusChange(e.target.value)}>
        {STATUS_OPTIONS.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <Button variant="outline" size="icon" aria-label="Refresh" disabled={refreshing} onClick={onRefresh}>
        <span className={refreshing ? "spin" : ""}>⟳</span>
      </Button>
    </div>
  );
}

export function ExecutionsPage() {
  const navigate = useNavigate();
  const profile = useAuth((s) => s.profile);
  const projectId = useSettingsStore((s) => s.selectedProjectId);
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  const progressVersion = useDesktopConnection((s) => s.progressVersion);
  const { ensureConnection } = useEnsureConnection();

  const [executions, setExecutions] = useState<ExecutionSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [status, setStatus] = useState("all");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [total, setTotal] = useState(0);
  const handled = useRef(new Set<string>());
  const [runFlow, setRunFlow] = useState<{ id: string; name: string } | null>(null);
  const [executing, setExecuting] = useState(false);

  // A change of project empties the list and goes back to page 0 in the same render, so the
  // load that follows asks for the new project's first page and no request for the old page
  // goes out with the new project.
  const [listedProject, setListedProject] = useState(projectId);
  if (listedProject !== projectId) {
    setListedProject(projectId);
    setExecutions([]);
    setPage(0);
    setTotal(0);
  }

  // Each load takes the next number; only the newest one writes its answer and ends the
  // loading flags, so a late answer to an earlier load never overwrites a later one.
  const latestLoad = useRef(0);
  const load = useCallback(
    async (quiet: boolean) => {
      const n = ++latestLoad.current;
      const current = () => n === latestLoad.current;
      if (!profile || !projectId) {
        setLoading(false);
        setRefreshing(false);
        return;
      }
      if (quiet) setRefreshing(true);
      else setLoading(true);
      try {
        const token = await currentAccessToken();
        if (!token) return;
        const result = await getProjectExecutions(projectId, token, { limit: PAGE_SIZE, offset: PAGE_SIZE * page, status });
        if (!current()) return;
        setExecutions(result.items ?? []);
        setTotal(result.total ?? 0);
      } catch (e) {
        if (!current()) return;
        console.error("Failed to fetch executions:", e);
        toast.error("Failed to load executions", { description: messageOf(e, "Please try again.") });
      } finally {
        if (current()) {
          setLoading(false);
          setRefreshing(false);
        }
      }
    },
    [profile, projectId, page, status],
  );

  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    void load(false);
  }, [load]);

  const resetList = () => {
    setExecutions([]);
    setPage(0);
    setTotal(0);
  };

  const latest = useMemo(() => latestExecutionEvents(progressUpdates), [progressUpdates, progressVersion]);
  const percents = useMemo(() => livePercentages(latest), [latest]);
  useEffect(() => {
    for (const [key, u] of latest) {
      if (!isTerminalEvent(u.type) || handled.current.has(key)) continue;
      handled.current.add(key);
      void loadRef.current(true);
    }
  }, [latest]);

  const groups = useMemo(() => filterGroupsByName(groupExecutionsByFlow(executions), search), [executions, search]);
  const running = executions.filter((e) => isLive(e.status)).length;
  const n = executions.length;
  const countLine =
    (total > 0 ? `Showing ${n} of ${total} execution${total === 1 ? "" : "s"}` : `${n} execution${n === 1 ? "" : "s"}`) +
    (running > 0 ? ` • ${running} running` : "");

  const openRun = (flowId: string) => {
    const first = executions.find((e) => e.flow_id === flowId);
    setRunFlow({ id: flowId, name: first?.flow_name || "Unknown Flow" });
  };

  const confirmRun = async (config: RunConfiguration) => {
    if (!runFlow) return;
    if (!(await ensureConnection())) return;
    setExecuting(true);
    try {
      const token = await currentAccessToken();
      if (!token) {
        toast.error("Authentication required");
        return;
      }
      const answer = await executeFlow(runFlow.id, token, { browserProfileId: config.browserProfileId, personaId: config.personaId });
      toast.success("Test execution started", { description: "Watch the progress panel for live updates." });
      const flowId = runFlow.id;
      setRunFlow(null);
      navigate(detailsPath(answer.execution_id, flowId));
    } catch (e) {
      console.error("Failed to start execution:", e);
      toast.error("Failed to start execution", { description: messageOf(e, "Please try again.") });
    } finally {
      setExecuting(false);
    }
  };

  return (
    <section className="page" data-testid="executions-page">
      <header className="page-header row">
        <SidebarTrigger />
        <div>
          <h1>Test Executions</h1>
          <p className="muted small" data-testid="executions-count">
            {countLine}
          </p>
        </div>
      </header>
      <p className="muted">Monitor test runs, review step-by-step results, and track pass rates across your test flows.</p>
      <ExecutionFilterBar
        search={search}
        onSearchChange={setSearch}
        status={status}
        onStatusChange={(s) => {
          resetList();
          setStatus(s);
        }}
        refreshing={refreshing}
        onRefresh={() => void load(true)}
      />
      <div className="stack">
        {loading ? (
          [0, 1, 2].map((i) => <div key={i} className="skeleton tall" />)
        ) : groups.length === 0 ? (
          search ? (
            <div className="empty center">
              <strong>No matching flows</strong>
              <p className="muted">{`No flows match "${search}". Try a different search term.`}</p>
            </div>
          ) : (
            <div className="empty center">
              <strong>No test executions yet</strong>
              <p className="muted">Run your first test flow to see execution results here.</p>
              <Button onClick={() => navigate("/flows")}>Go to Test Flows</Button>
            </div>
          )
        ) : (
          groups.map((g, i) => (
            <FlowExecutionGroup key={g.flowId} group={g} defaultExpanded={i === 0} livePercents={percents} onRunAgain={() => openRun(g.flowId)} />
          ))
        )}
      </div>
      <Pagination currentPage={page} totalPages={Math.max(1, Math.ceil(total / PAGE_SIZE))} onPageChange={setPage} />
      <ExecutionConfigDialog
        open={runFlow !== null}
        onOpenChange={(o) => !o && setRunFlow(null)}
        flowName={runFlow?.name}
        onConfirm={confirmRun}
        isExecuting={executing}
      />
    </section>
  );
}
