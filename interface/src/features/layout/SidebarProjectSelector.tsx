import { useEffect, useState } from "react";
import { Link } from "react-router";
import { Check, ChevronsUpDown, FolderKanban, Plus, Settings } from "lucide-react";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { SidebarGroup, SidebarGroupLabel, SidebarMenuButton, useSidebar } from "@/components/ui/sidebar";
import { Skeleton } from "@/components/ui/skeleton";
import { Tooltip } from "@/components/ui/tooltip";
import { ROUTES } from "@/config/constants";
import { useAuth } from "@/features/auth/store";
import { useProjectsStore } from "@/features/projects/store";
import type { Project } from "@/lib/records/projects";
import { useSettingsStore } from "@/stores/settings";

// Items carry the project id as their value and the name as keyword: the search looks at names only.
const byName = (_value: string, search: string, keywords?: string[]) =>
  (keywords ?? []).some((k) => k.toLowerCase().includes(search.toLowerCase())) ? 1 : 0;

/** A button with the selected project's name that opens a searchable list of the projects. */
export function ProjectCombobox({
  projects,
  selectedId,
  onSelect,
}: {
  projects: Project[];
  selectedId: string | null;
  onSelect: (id: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const selected = projects.find((p) => p.id === selectedId);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button type="button" role="combobox" aria-expanded={open} aria-label="Project" className="project-combobox">
          <span className="truncate">{selected ? selected.name : "Select a project"}</span>
          <ChevronsUpDown size={14} aria-hidden="true" />
        </button>
      </PopoverTrigger>
      <PopoverContent align="start" className="project-combobox-list">
        <Command filter={byName}>
          <CommandInput placeholder="Search projects..." />
          <CommandList>
            <CommandEmpty>No projects found.</CommandEmpty>
            <CommandGroup>
              {projects.map((p) => (
                <CommandItem
                  key={p.id}
                  value={p.id}
                  keywords={[p.name]}
                  onSelect={() => {
                    onSelect(p.id);
                    setOpen(false);
                  }}
                >
                  <Check size={14} aria-hidden="true" style={{ opacity: p.id === selectedId ? 1 : 0 }} />
                  <span className="truncate">{p.name}</span>
                </CommandItem>
              ))}
            </CommandGroup>
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}

/** The sidebar's choice of the project that the pages show. */
export function SidebarProjectSelector() {
  const profileId = useAuth((s) => s.profile?.id);
  const projects = useProjectsStore((s) => s.projects);
  const loading = useProjectsStore((s) => s.isLoadingProjects);
  const fetchProjects = useProjectsStore((s) => s.fetchProjects);
  const selectedId = useSettingsStore((s) => s.selectedProjectId);
  const setSelected = useSettingsStore((s) => s.setSelectedProjectId);
  const { state } = useSidebar();

  useEffect(() => {
    if (profileId) void fetchProjects(profileId);
  }, [profileId, fetchProjects]);

  useEffect(() => {
    if (projects.length && (!selectedId || !projects.some((p) => p.id === selectedId))) setSelected(projects[0].id);
  }, [projects, selectedId, setSelected]);

  const selected = projects.find((p) => p.id === selectedId);

  if (loading && !projects.length) {
    return (
      <SidebarGroup>
        <SidebarGroupLabel>Project</SidebarGroupLabel>
        <Skeleton className="project-placeholder" />
      </SidebarGroup>
    );
  }
  if (!projects.length) {
    return (
      <SidebarGroup>
        <SidebarGroupLabel>Project</SidebarGroupLabel>
        <SidebarMenuButton asChild tooltip="Create your first project">
          <Link to={ROUTES.projects} title="Create your first project">
            <Plus size={16} className="icon" aria-hidden="true" />
            <span>Create a project</span>
          </Link>
        </SidebarMenuButton>
      </SidebarGroup>
    );
  }
  if (state === "collapsed") {
    return (
      <SidebarGroup>
        <Tooltip side="right" content={selected?.name ?? "Select project"}>
          <Link to={ROUTES.projects} className="ui-sidebar-menu-button" aria-label={selected?.name ?? "Select project"}>
            <FolderKanban size={16} className="icon" aria-hidden="true" />
          </Link>
        </Tooltip>
      </SidebarGroup>
    );
  }
  return (
    <SidebarGroup>
      <div className="row space-between">
        <SidebarGroupLabel>Project</SidebarGroupLabel>
        <Tooltip content="Manage Projects">
          <Link to={ROUTES.projects} className="icon-link" aria-label="Manage Projects">
            <Settings size={13} aria-hidden="true" />
          </Link>
        </Tooltip>
      </div>
      <ProjectCombobox projects={projects} selectedId={selectedId} onSelect={setSelected} />
    </SidebarGroup>
  );
}
