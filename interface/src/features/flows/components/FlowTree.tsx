import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { TooltipTrigger } from "@/components/ui/tooltip";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { useFlowTreeStore } from "../tree-store";
import { countNodes, filterFlowTree, type FlowTreeNode } from "../tree";

const CLOUD = "M7 15a4 4 0 1 1 .8-7.9A5 5 0 0 1 17.5 9 3 3 0 0 1 17 15z";
const ICON_PATHS: Record<string, string> = {
  sun: "M12 7a5 5 0 1 0 0 10a5 5 0 1 0 0-10zM12 1v3M12 20v3M1 12h3M20 12h3M4.2 4.2l2.1 2.1M17.7 17.7l2.1 2.1M4.2 19.8l2.1-2.1M17.7 6.3l2.1-2.1",
  "cloud-rain": `${CLOUD}M8 18l-1 3M12 18l-1 3M16 18l-1 3`,
  "cloud-snow": `${CLOUD}M8 19h.01M12 21h.01M16 19h.01M10 23h.01M14 23h.01`,
};

export function TreeIcon({ name, className = "" }: { name: string; className?: string }) {
  return (
    <svg className={`tree-icon ${className}`.trim()} data-icon={name} viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}

const ICONS = [
  { name: "sun", tone: "tone-amber" },
  { name: "cloud-rain", tone: "tone-blue" },
  { name: "cloud-snow", tone: "tone-sky" },
];
const iconFor = (depth: number) => ICONS[Math.min(depth, 2)];

export interface FlowTreeProps {
  nodes: FlowTreeNode[];
  expanded: string[];
  onToggle: (id: string) => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onMore?: (node: FlowTreeNode) => void;
  startDepth?: number;
  highlighted?: string[];
}

/** Moves focus between the visible rows of one tree. */
function focusSibling(from: HTMLElement, step: 1 | -1) {
  const tree = from.closest('[role="tree"]');
  if (!tree) return;
  const rows = [...tree.querySelectorAll<HTMLElement>('[data-tree-row="true"]')];
  const next = rows[rows.indexOf(from) + step];
  next?.focus();
}

function Node({ node, d, props }: { node: FlowTreeNode; d: number; props: FlowTreeProps }) {
  const s = props.startDepth ?? 0;
  const hasChildren = node.children.length > 0;
  const isOpen = hasChildren && props.expanded.includes(node.id);
  const selected = props.selectedId === node.id;
  const icon = iconFor(d + s);
  const highlight = d === 0 && (props.highlighted ?? []).includes(node.id);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      props.onSelect(node.id);
    } else if (e.key === "ArrowRight" && hasChildren && !isOpen) {
      e.preventDefault();
      props.onToggle(node.id);
    } else if (e.key === "ArrowLeft" && isOpen) {
      e.preventDefault();
      props.onToggle(node.id);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      focusSibling(e.currentTarget, e.key === "ArrowDown" ? 1 : -1);
    }
  };

  return (
    <li role="none">
      <div
        role="treeitem"
        aria-selected={selected}
        aria-expanded={hasChildren ? isOpen : undefined}
        aria-level={d + 1}
        tabIndex={0}
        data-tree-row="true"
        data-flow-id={node.id}
        className={`tree-row ${selected ? "is-selected" : ""} ${highlight ? "is-highlighted" : ""}`}
        style={{ paddingLeft: `${d * 1.1 + 0.25}rem` }}
        onClick={() => props.onSelect(node.id)}
        onKeyDown={onKey}
      >
        {d > 0 ? (
          hasChildren ? (
            <button
              type="button"
              className="tree-connector"
              aria-label={isOpen ? "Collapse branch" : "Expand branch"}
              tabIndex={-1}
              onClick={(e) => {
                e.stopPropagation();
                props.onToggle(node.id);
              }}
            />
          ) : (
            <span className="tree-connector" aria-hidden="true" />
          )
        ) : null}
        {hasChildren ? (
          <button
            type="button"
            className={`tree-chevron ${isOpen ? "is-open" : ""}`}
            aria-label={isOpen ? "Collapse" : "Expand"}
            tabIndex={-1}
            onClick={(e) => {
              e.stopPropagation();
              props.onToggle(node.id);
            }}
          >
            ›
          </button>
        ) : (
          <span className="tree-chevron-space" />
        )}
        <TreeIcon name={icon.name} className={icon.tone} />
        <RadixTooltip.Root delayDuration={300}>
          <TooltipTrigger asChild>
            <span className="tree-name truncate">{node.name}</span>
          </TooltipTrigger>
          <RadixTooltip.Portal>
            <RadixTooltip.Content className="tooltip" sideOffset={6}>
              {node.name}
            </RadixTooltip.Content>
          </RadixTooltip.Portal>
        </RadixTooltip.Root>
        {node.stepCount > 0 ? <span className="muted small tree-count">{`${node.stepCount} steps`}</span> : null}
      </div>
      {isOpen ? (
        d >= 3 ? (
          <div style={{ paddingLeft: `${(d + 1) * 1.1 + 0.25}rem` }}>
            <button type="button" className="link small" onClick={() => props.onMore?.(node)}>
              +{node.children.length} more variants...
            </button>
          </div>
        ) : (
          <ul role="group">
            {node.children.map((c) => (
              <Node key={c.id} node={c} d={d + 1} props={props} />
            ))}
          </ul>
        )
      ) : null}
    </li>
  );
}

export function FlowTree(props: FlowTreeProps) {
  return (
    <ul role="tree" aria-label="Test flows" className="flow-tree">
      {props.nodes.map((n) => (
        <Node key={n.id} node={n} d={0} props={props} />
      ))}
    </ul>
  );
}

export function FlowQuickNavigator({
  nodes,
  totalCount,
  selectedId,
  onSelect,
  onMore,
}: {
  nodes: FlowTreeNode[];
  totalCount: number;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onMore: (node: FlowTreeNode) => void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const expanded = useFlowTreeStore((s) => s.expandedNodes);
  const toggle = useFlowTreeStore((s) => s.toggleExpanded);
  const field = useRef<HTMLInputElement>(null);
  const keepQuery = useRef(false);
  const shown = filterFlowTree(nodes, query);
  useEffect(() => {
    if (open) setTimeout(() => field.current?.focus(), 0);
  }, [open]);

  const close = (keep: boolean) => {
    keepQuery.current = keep;
    setOpen(false);
  };
  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        // A dismissal (Escape, outside click, the button) clears the search; a pick keeps it.
        if (!o && !keepQuery.current) setQuery("");
        keepQuery.current = false;
      }}
    >
      <RadixTooltip.Root delayDuration={300}>
        <TooltipTrigger asChild>
          <PopoverTrigger asChild>
            <Button size="sm" variant="ghost" aria-label="Quick navigate to flow">
              ⌕
            </Button>
          </PopoverTrigger>
        </TooltipTrigger>
        <RadixTooltip.Portal>
          <RadixTooltip.Content className="tooltip" sideOffset={6}>
            Quick navigate
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      </RadixTooltip.Root>
      <PopoverContent className="quick-nav" align="start">
        <div className="row space-between">
          <strong>Navigate to Flow</strong>
          <span className="muted small">{`${countNodes(shown)} / ${totalCount}`}</span>
        </div>
        <div className="row">
          <Input ref={field} aria-label="Search flows" placeholder="Search flows..." value={query} onChange={(e) => setQuery(e.target.value)} />
          {query ? (
            <Button
              size="sm"
              variant="ghost"
              aria-label="Clear search"
              onClick={() => {
                setQuery("");
                field.current?.focus();
              }}
            >
              ×
            </Button>
          ) : null}
        </div>
        <div className="quick-nav-body">
          {shown.length ? (
            <FlowTree
              nodes={shown}
              expanded={expanded}
              onToggle={toggle}
              selectedId={selectedId}
              onSelect={(id) => {
                close(true);
                onSelect(id);
              }}
              onMore={(n) => {
                close(true);
                onMore(n);
              }}
            />
          ) : (
            <p className="muted small">{query ? "No flows match your search" : "No flows available"}</p>
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}

export function FlowSubtreeDialog({
  node,
  onClose,
  selectedId,
  onSelect,
}: {
  node: FlowTreeNode | null;
  onClose: () => void;
  selectedId: string | null;
  onSelect: (id: string) => void;
}) {
  const storeExpanded = useFlowTreeStore((s) => s.expandedNodes);
  const toggleStore = useFlowTreeStore((s) => s.toggleExpanded);
  const [expanded, setExpanded] = useState<string[]>([]);
  const [inner, setInner] = useState<FlowTreeNode | null>(null);
  useEffect(() => {
    if (!node) return;
    const childIds = new Set(node.children.map((c) => c.id));
    setExpanded([node.id, ...storeExpanded.filter((id) => childIds.has(id))]);
    setInner(null);
    // Only on opening for a node: later store changes come through toggles.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [node]);
  const root = inner ?? node;
  if (!root) return null;
  const n = countNodes(root.children);
  return (
    <Dialog
      open={!!node}
      onOpenChange={(o) => !o && onClose()}
      className="wide"
      title={
        <span>
          <TreeIcon name="cloud-snow" className="tone-sky" />{" "}
          {root.name}
        </span>
      }
      description={`${n} nested flow${n === 1 ? "" : "s"} in this branch`}
    >
      <FlowTree
        nodes={[root]}
        startDepth={3}
        expanded={expanded}
        onToggle={(id) => {
          setExpanded((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));
          toggleStore(id);
        }}
        selectedId={selectedId}
        onSelect={(id) => {
          onClose();
          onSelect(id);
        }}
        onMore={(deeper) => {
          setInner(deeper);
          setExpanded([deeper.id]);
        }}
      />
    </Dialog>
  );
}
