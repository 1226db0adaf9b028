import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { useFlowTreeStore } from "../tree-store";
import type { FlowTreeNode } from "../tree";
import { FlowQuickNavigator, FlowTree } from "./FlowTree";

export interface TreeResult {
  nodes: FlowTreeNode[];
  parentNodeIds: string[];
  totalCount: number;
  filteredCount: number;
}

export function FlowTreePanel({
  tree,
  fullTree,
  loading,
  hasDiscovery,
  selectedId,
  highlighted,
  onSelect,
  onMore,
}: {
  tree: TreeResult;
  /** The unfiltered tree, for the quick navigator's own search. */
  fullTree: FlowTreeNode[];
  loading: boolean;
  hasDiscovery: boolean;
  selectedId: string | null;
  highlighted: string[];
  onSelect: (id: string) => void;
  onMore: (node: FlowTreeNode) => void;
}) {
  const expanded = useFlowTreeStore((s) => s.expandedNodes);
  const query = useFlowTreeStore((s) => s.searchQuery);
  const setQuery = useFlowTreeStore((s) => s.setSearchQuery);
  const toggle = useFlowTreeStore((s) => s.toggleExpanded);
  const expandAll = useFlowTreeStore((s) => s.expandAll);
  const collapseAll = useFlowTreeStore((s) => s.collapseAll);
  const allOpen = tree.parentNodeIds.every((id) => expanded.includes(id));

  let body;
  if (loading) {
    body = (
      <div className="stack" aria-busy="true">
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} className="skeleton tree-skeleton" />
        ))}
      </div>
    );
  } else if (!tree.nodes.length) {
    body = query ? (
      <p className="muted small">No flows match your search</p>
    ) : (
      <div className="stack center">
        <p>No test flows yet</p>
        <p className="muted small">{hasDiscovery ? "Generate flows from your discovery data" : "Run a discovery session to get started"}</p>
      </div>
    );
  } else {
    body = <FlowTree nodes={tree.nodes} expanded={expanded} onToggle={toggle} selectedId={selectedId} onSelect={onSelect} onMore={onMore} highlighted={highlighted} />;
  }

  return (
    <aside className="flow-tree-panel" data-testid="flow-tree-panel">
      <div className="row space-between">
        <h2 className="panel-title">Test Flows</h2>
        <span className="muted small" data-testid="flow-counts">{`${tree.filteredCount} / ${tree.totalCount}`}</span>
      </div>
      <Input aria-label="Search flows" placeholder="Search flows..." value={query} onChange={(e) => setQuery(e.target.value)} />
      {tree.parentNodeIds.length ? (
        <div className="row">
          <Button size="sm" variant="ghost" disabled={allOpen} onClick={() => expandAll(tree.parentNodeIds)}>
            Expand all
          </Button>
          <Button size="sm" variant="ghost" disabled={expanded.length === 0} onClick={collapseAll}>
            Collapse all
          </Button>
          <FlowQuickNavigator nodes={fullTree} totalCount={tree.totalCount} selectedId={selectedId} onSelect={onSelect} onMore={onMore} />
        </div>
      ) : null}
      <div className="flow-tree-body">{body}</div>
    </aside>
  );
}

export function FlowEmptyState({
  hasFlows,
  hasDiscovery,
  narrow,
  onOpenTree,
  onGenerate,
  onDiscovery,
  onCreate,
}: {
  hasFlows: boolean;
  hasDiscovery: boolean;
  narrow: boolean;
  onOpenTree: () => void;
  onGenerate: () => void;
  onDiscovery: () => void;
  onCreate: () => void;
}) {
  if (hasFlows) {
    return (
      <div className="empty-state" data-testid="flow-empty-state">
        <h3>Select a Test Flow</h3>
        <p className="muted">Choose a flow from the tree on the left to view and edit its details.</p>
        <p className="muted small">Click a flow in the tree to get started</p>
        {narrow ? <Button onClick={onOpenTree}>Open flow tree</Button> : null}
      </div>
    );
  }
  return (
    <div className="empty-state" data-testid="flow-empty-state">
      <h3>No Test Flows Yet</h3>
      {hasDiscovery ? (
        <>
          <p className="muted">Your project has visual context from discovery sessions. Generate test flows from this data.</p>
          <div className="row">
            <Button onClick={onGenerate}>Generate Flows</Button>
            <Button variant="outline" onClick={onDiscovery}>
              Run New Discovery
            </Button>
          </div>
        </>
      ) : (
        <>
          <p className="muted">Run a discovery session to capture visual context, then generate test flows from that data.</p>
          <div className="row">
            <Button onClick={onDiscovery}>Start Discovery</Button>
            <Button variant="outline" onClick={onCreate}>
              Create Manually
            </Button>
          </div>
        </>
      )}
    </div>
  );
}
