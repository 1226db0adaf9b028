import { useMemo } from "react";
import type { Flow } from "@/lib/api/flows";

export interface FlowTreeNode {
  id: string;
  name: string;
  parentFlowId: string | null;
  stepCount: number;
  children: FlowTreeNode[];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const parentOf = (f: Flow) => (typeof f.parent_flow_id === "string" && f.parent_flow_id ? f.parent_flow_id : null);

export function buildFlowTree(flows: Flow[]): FlowTreeNode[] {
  const byParent = new Map<string, Flow[]>();
  const roots: Flow[] = [];
  for (const f of flows) {
    const p = parentOf(f);
    if (!p) roots.push(f);
    else byParent.set(p, [...(byParent.get(p) ?? []), f]);
  }
  const seen = new Set<string>();
  const build = (f: Flow): FlowTreeNode => {
    seen.add(f.id);
    const kids = (byParent.get(f.id) ?? [])
      .filter((c) => !seen.has(c.id))
      .sort((a, b) => str(b.created_at).localeCompare(str(a.created_at)));
    return {
      id: f.id,
      name: str(f.name),
      parentFlowId: parentOf(f),
      stepCount: typeof f.step_count === "number" ? f.step_count : 0,
      children: kids.map(build),
    };
  };
  const nodes = roots.map(build);
  const collator = new Intl.Collator();
  return nodes.sort((a, b) => {
    const ka = a.children.length ? 0 : 1;
    const kb = b.children.length ? 0 : 1;
    return ka !== kb ? ka - kb : collator.compare(a.name, b.name);
  });
}

export function filterFlowTree(nodes: FlowTreeNode[], query: string): FlowTreeNode[] {
  const q = query.trim().toLowerCase();
  if (!q) return nodes;
  const keep = (n: FlowTreeNode): FlowTreeNode | null => {
    if (n.name.toLowerCase().includes(q)) return n;
    const kids = n.children.map(keep).filter((c): c is FlowTreeNode => c !== null);
    return kids.length ? { ...n, children: kids } : null;
  };
  return nodes.map(keep).filter((n): n is FlowTreeNode => n !== null);
}

export const countNodes = (nodes: FlowTreeNode[]): number => nodes.reduce((sum, n) => sum + 1 + countNodes(n.children), 0);

export function parentIds(nodes: FlowTreeNode[], out: string[] = []): string[] {
  for (const n of nodes) {
    if (n.children.length) {
      out.push(n.id);
      parentIds(n.children, out);
    }
  }
  return out;
}

export function useFlowTree(flows: Flow[], query: string) {
  const tree = useMemo(() => buildFlowTree(flows), [flows]);
  return useMemo(() => {
    const nodes = filterFlowTree(tree, query);
    return { nodes, parentNodeIds: parentIds(tree), totalCount: countNodes(tree), filteredCount: countNodes(nodes) };
  }, [tree, query]);
}
