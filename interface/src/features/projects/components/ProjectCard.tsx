import { Camera, Compass, Pencil, Trash2, Workflow } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import type { Project } from "@/lib/records/projects";
import type { ProjectStats } from "../store";

export interface ProjectCardProps {
  project: Project;
  stats?: ProjectStats;
  index: number;
  deleting: boolean;
  onEdit: () => void;
  onDelete: () => void;
  onDiscovery: () => void;
  onFlows: () => void;
}

const SHOWN_TAGS = 3;

export function ProjectCard({ project, stats, index, deleting, onEdit, onDelete, onDiscovery, onFlows }: ProjectCardProps) {
  const tags = project.tags ?? [];
  const figures = [
    ["Discoveries", Compass, stats?.discoverySessions],
    ["Flows", Workflow, stats?.testFlows],
    ["Contexts", Camera, stats?.visualContexts],
  ] as const;
  return (
    <Card className="project-card" style={{ animationDelay: `${index * 50}ms` }} data-testid="project-card" aria-label={project.name}>
      <div className="project-card-top">
        <div className="project-card-text">
          <h3 className="project-name truncate">{project.name}</h3>
          <p className="project-description">{project.description || "No description"}</p>
        </div>
        <div className="hover-actions">
          <Button variant="ghost" size="icon" aria-label="Edit project" onClick={onEdit}>
            <Pencil size={14} aria-hidden="true" />
          </Button>
          <Button variant="ghost" size="icon" aria-label="Delete project" disabled={deleting} onClick={onDelete}>
            <Trash2 size={14} aria-hidden="true" />
          </Button>
        </div>
      </div>
      <div className="row wrap">
        {tags.length === 0 ? <Badge variant="outline">Untagged</Badge> : null}
        {tags.slice(0, SHOWN_TAGS).map((t) => (
          <Badge key={t} variant="secondary">
            {t}
          </Badge>
        ))}
        {tags.length > SHOWN_TAGS ? <Badge variant="outline">{`+${tags.length - SHOWN_TAGS}`}</Badge> : null}
      </div>
      <dl className="project-figures">
        {figures.map(([label, Icon, value]) => (
          <div key={label}>
            <dt>
              <Icon size={14} aria-hidden="true" /> {label}
            </dt>
            <dd>{value ?? 0}</dd>
          </div>
        ))}
      </dl>
      <div className="hover-actions row">
        <Button variant="outline" size="sm" onClick={onDiscovery}>
          Discovery
        </Button>
        <Button variant="outline" size="sm" onClick={onFlows}>
          Flows
        </Button>
      </div>
    </Card>
  );
}
