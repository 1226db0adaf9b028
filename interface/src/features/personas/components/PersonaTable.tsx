import { useState } from "react";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Button } from "@/components/ui/button";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import type { Persona } from "@/lib/api/personas";
import { personaSeed, personaStyle } from "../avatar-styles";
import { lastUpdateText, plural } from "../format";
import { PersonaAvatar } from "../PersonaAvatar";
import { usePersonasStore } from "../store";

export interface PersonaTableProps {
  userId: string | null | undefined;
  onView(persona: Persona): void;
  onEdit(persona: Persona): void;
  onDelete(persona: Persona): void;
}

type StatusChoice = "all" | "active" | "inactive";

const statusOf = (isActive: boolean | undefined): StatusChoice => (isActive === undefined ? "all" : isActive ? "active" : "inactive");

export function PersonaTable({ userId, onView, onEdit, onDelete }: PersonaTableProps) {
  const store = usePersonasStore();
  const { personas, isLoading, isRefreshing, error, lastUpdatedAt, totalCount, queryState } = store;
  const [search, setSearch] = useState(queryState.filters.search ?? "");
  const totalPages = store.totalPages();
  const page = queryState.page;

  const changeStatus = (choice: StatusChoice) => {
    store.setFilters({ is_active: choice === "all" ? undefined : choice === "active" });
  };

  return (
    <div className="stack">
      <div className="row toolbar">
        <input
          className="grow"
          type="search"
          aria-label="Search personas"
          placeholder="Search personas by name or description..."
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            store.setFilters({ search: e.target.value });
          }}
        />
        <label className="row small">
          Status
          <select aria-label="Status" value={statusOf(queryState.filters.is_active)} onChange={(e) => changeStatus(e.target.value as StatusChoice)}>
            <option value="all">All</option>
            <option value="active">Active</option>
            <option value="inactive">Inactive</option>
          </select>
        </label>
        <span className="muted small" data-testid="persona-last-update">
          {lastUpdatedAt ? `Updated ${lastUpdateText(lastUpdatedAt)}` : "Waiting for updates"}
        </span>
        <Button variant="outline" size="sm" disabled={isLoading || isRefreshing} onClick={() => void store.fetchPersonas(userId, { showLoader: false })}>
          <span className={isRefreshing ? "spin" : ""}>⟳</span> Refresh
        </Button>
      </div>

      {error ? (
        <div className="notice error row space-between" role="alert">
          <span>{error}</span>
          <Button variant="outline" size="sm" onClick={() => void store.fetchPersonas(userId, { showLoader: true })}>
            Try again
          </Button>
        </div>
      ) : null}

      <Table aria-label="Personas">
        <TableHeader>
          <TableRow>
            <TableHead>Name</TableHead>
            <TableHead>Goals</TableHead>
            <TableHead>Created</TableHead>
            <TableHead>
              <span className="sr-only">Actions</span>
            </TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {isLoading && personas.length === 0 ? (
            Array.from({ length: queryState.pageSize }, (_, i) => (
              <TableRow key={`placeholder-${i}`} data-testid="persona-placeholder">
                <TableCell colSpan={4}>
                  <div className="skeleton" />
                </TableCell>
              </TableRow>
            ))
          ) : personas.length === 0 ? (
            <TableRow>
              <TableCell colSpan={4} className="center">
                <strong>No personas match your filters yet</strong>
                <p className="muted small">Adjust filters or create a new persona to populate this list.</p>
              </TableCell>
            </TableRow>
          ) : (
            personas.map((p) => (
              <TableRow key={p.id} className="clickable" data-testid="persona-row" onClick={() => onView(p)}>
                <TableCell>
                  <div className="row">
                    <PersonaAvatar style={personaStyle(p)} seed={personaSeed(p)} size={36} />
                    <div className="min0">
                      <div className="strong">{p.name}</div>
                      <div className="muted small truncate">{p.description}</div>
                    </div>
                  </div>
                </TableCell>
                <TableCell>{plural(p.goals?.length ?? 0, "goal")}</TableCell>
                <TableCell>{new Date(p.created_at).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}</TableCell>
                <TableCell onClick={(e) => e.stopPropagation()}>
                  <Menu.Root>
                    <Menu.Trigger asChild>
                      <Button variant="ghost" size="icon">
                        ⋯<span className="sr-only">Open menu</span>
                      </Button>
                    </Menu.Trigger>
                    <Menu.Portal>
                      <Menu.Content className="menu" align="end">
                        <Menu.Item className="menu-item" onSelect={() => onView(p)}>
                          View Details
                        </Menu.Item>
                        <Menu.Item className="menu-item" onSelect={() => onEdit(p)}>
                          Edit
                        </Menu.Item>
                        <Menu.Item className="menu-item danger" onSelect={() => onDelete(p)}>
                          Delete
                        </Menu.Item>
                      </Menu.Content>
                    </Menu.Portal>
                  </Menu.Root>
                </TableCell>
              </TableRow>
            ))
          )}
        </TableBody>
      </Table>

      <div className="row space-between">
        <span className="muted small" data-testid="persona-count">
          {`Showing ${personas.length} of ${totalCount} persona${totalCount === 1 ? "" : "s"}`}
          {totalPages > 0 ? ` (Page ${page + 1} of ${totalPages})` : ""}
        </span>
        <div className="row">
          <select aria-label="Rows per page" value={queryState.pageSize} onChange={(e) => store.setPageSize(Number(e.target.value))}>
            {[10, 20, 30, 50].map((n) => (
              <option key={n} value={n}>
                {n} rows
              </option>
            ))}
          </select>
          <Button variant="outline" size="sm" disabled={page === 0 || isLoading} onClick={() => store.setPage(page - 1)}>
            Previous
          </Button>
          <Button variant="outline" size="sm" disabled={page >= totalPages - 1 || isLoading} onClick={() => store.setPage(page + 1)}>
            Next
          </Button>
        </div>
      </div>
    </div>
  );
}
