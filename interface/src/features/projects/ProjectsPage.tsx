import { useAuth } from "@/features/auth/store";
import { useProjectsStore } from "./store";

export function ProjectsPage() {
  const profile = useAuth((s) => s.profile);
  const user = useAuth((s) => s.user);
  const projects = useProjectsStore((s) => s.projects);
  const name = profile?.first_name || user?.email || "there";
  return (
    <section className="page" data-testid="projects-page">
      <header className="page-header">
        <h1>Projects</h1>
        <p className="muted">Welcome, {name}</p>
      </header>
      {projects.length ? (
        <ul className="card-list">
          {projects.map((p) => (
            <li key={p.id} className="card">
              <strong>{p.name}</strong>
              {p.description ? <p className="muted small">{p.description}</p> : null}
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted">No projects yet.</p>
      )}
    </section>
  );
}
