import { useMemo, useState } from "react";
import { Link } from "react-router";
import { Activity } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle } from "@/components/ui/sheet";
import { SidebarMenuButton } from "@/components/ui/sidebar";
import { useDesktopConnection } from "@/features/connection/store";
import type { ProgressUpdate } from "@/features/connection/progress";
import { AIProgressDisplay, type OperationType } from "@/features/progress/AIProgressDisplay";
import { discoveryTitle, extractActiveOperations } from "./active-operations";

interface SheetEntry {
  key: string;
  title: string;
  percentage: number;
  detailsHref?: string;
}

function useActiveOperations() {
  const progressUpdates = useDesktopConnection((s) => s.progressUpdates);
  return useMemo(() => extractActiveOperations(progressUpdates), [progressUpdates]);
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

function Section({ heading, kind, entries, updates }: { heading: string; kind: OperationType; entries: SheetEntry[]; updates: Record<string, ProgressUpdate[]> }) {
  if (!entries.length) return null;
  return (
    <section className="stack" aria-label={heading}>
      <h3 className="sheet-section-title">{heading}</h3>
      {entries.map((e) => (
        <div key={e.key} className="stack active-operation">
          <AIProgressDisplay
            updates={updates[e.key] ?? []}
            operationType={kind}
            status="running"
            percentage={e.percentage}
            title={e.title}
            variant="compact"
            showProgress
            showTerminalLog
            maxLogLines={4}
          />
          {e.detailsHref ? (
            <Link className="btn btn-outline btn-sm" to={e.detailsHref}>
              View Details
            </Link>
          ) : null}
        </div>
      ))}
    </section>
  );
}

/** The sidebar's button for the running AI jobs, and the sheet that lists them. */
export function ActiveOperationsButton() {
  const [open, setOpen] = useState(false);
  const ops = useActiveOperations();
  const updates = useDesktopConnection((s) => s.progressUpdates);
  const count = ops.total;
  const sections: { heading: string; kind: OperationType; entries: SheetEntry[] }[] = [
    {
      heading: "Discovery Sessions",
      kind: "discovery",
      entries: ops.discoveries.map((d) => ({
        key: d.sessionId,
        title: discoveryTitle(d.targetUrl),
        percentage: d.percentage,
        detailsHref: `/discovery/new?sessionId=${encodeURIComponent(d.sessionId)}`,
      })),
    },
    { heading: "Flow Generation", kind: "generation", entries: ops.generations.map((g) => ({ key: g.sessionId, title: "Generating flows", percentage: g.percentage })) },
    { heading: "Edge Case Generation", kind: "fuzzing", entries: ops.fuzzings.map((f) => ({ key: f.taskId, title: "Generating edge case flows", percentage: f.percentage })) },
    { heading: "Flow Refinement", kind: "refinement", entries: ops.refinements.map((r) => ({ key: r.executionId, title: "Refining flow", percentage: r.percentage })) },
    {
      heading: "Persona Generation",
      kind: "persona_generation",
      entries: ops.personaGenerations.map((p) => ({ key: p.taskId, title: "Generating personas", percentage: p.percentage })),
    },
  ];

  return (
    <>
      <SidebarMenuButton tooltip="Active Operations" title="Active Operations" onClick={() => setOpen(true)} data-testid="active-operations-button">
        <Activity size={16} className={`icon${count > 0 ? " pulse" : ""}`} aria-hidden="true" />
        <span>{count === 1 ? "Progress Update" : "Progress Updates"}</span>
        {count > 0 ? <Badge className="menu-count">{count}</Badge> : null}
      </SidebarMenuButton>
      <Sheet open={open} onOpenChange={setOpen}>
        <SheetContent side="right">
          <SheetHeader>
            <SheetTitle>Progress Updates</SheetTitle>
            <SheetDescription>{plural(count, "active operation")}</SheetDescription>
          </SheetHeader>
          {count === 0 ? (
            <div className="empty-state">
              <strong>No active operations</strong>
              <p className="muted small">Discovery, generation, edge cases, refinement, and persona generation progress will appear here</p>
            </div>
          ) : (
            <div className="stack">
              {sections.map((section) => (
                <Section key={section.kind} {...section} updates={updates} />
              ))}
            </div>
          )}
        </SheetContent>
      </Sheet>
    </>
  );
}
