import "../flows.css";
import { useEffect, useRef, useState } from "react";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { z } from "zod";
import { Navigate, useNavigate, useSearchParams } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { Textarea } from "@/components/ui/textarea";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { useEnsureConnection } from "@/features/connection/ensure";
import { CreateProjectDialog } from "@/features/projects/components/CreateProjectDialog";
import { createFlow, generateFlows } from "@/lib/api/flows";
import { checkProjectEligibility, type ProjectEligibility } from "@/lib/api/projects";
import { listProjects, type Project } from "@/lib/records/projects";
import { readAccessToken } from "../api";
import { errorMessage } from "../flow-rules";

const absoluteUrl = (v: string) => {
  const t = v.trim();
  if (t === "") return true;
  try {
    new URL(t);
    return true;
  } catch {
    return false;
  }
};

export const manualFlowSchema = z.object({
  name: z.string().min(1, "Flow name is required").max(200, "Flow name must be under 200 characters"),
  project_id: z.string().uuid("Select a project"),
  target_url: z.string().refine(absoluteUrl, "Please enter a valid URL (e.g., https://example.com/login)"),
  description: z.string().max(2000, "Description must be under 2000 characters"),
});
export type ManualFlowValues = z.infer<typeof manualFlowSchema>;
export const defaultManualFlowValues: ManualFlowValues = { name: "", project_id: "", target_url: "", description: "" };

/** The signed-in profile's projects; null while loading. */
function useProfileProjects() {
  const profileId = useAuth((s) => s.profile?.id ?? null);
  const [projects, setProjects] = useState<Project[] | null>(null);
  useEffect(() => {
    if (!profileId) {
      setProjects([]);
      return;
    }
    let current = true;
    setProjects(null);
    void listProjects(profileId).then(({ data, error }) => {
      if (!current) return;
      if (error) toast.error(error.message);
      setProjects(data ?? []);
    });
    return () => {
      current = false;
    };
  }, [profileId]);
  return { projects, setProjects, profileId };
}

function FieldError({ message }: { message?: string }) {
  return message ? (
    <p className="field-error" role="alert">
      {message}
    </p>
  ) : null;
}

export function NewFlowPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const addressProject = params.get("project") ?? params.get("projectId");
  const { projects, setProjects, profileId } = useProfileProjects();
  const [creating, setCreating] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const { register, handleSubmit, setValue, getValues, formState } = useForm<ManualFlowValues>({
    resolver: zodResolver(manualFlowSchema),
    defaultValues: defaultManualFlowValues,
  });
  const errors = formState.errors;

  useEffect(() => {
    if (!projects) return;
    const current = getValues("project_id");
    const pick = addressProject && projects.some((p) => p.id === addressProject) ? addressProject : current || projects[0]?.id || "";
    if (pick && pick !== current) setValue("project_id", pick, { shouldValidate: true });
  }, [projects, addressProject, getValues, setValue]);

  const submit = async (values: ManualFlowValues) => {
    setCreating(true);
    try {
      if (!values.project_id) {
        toast.error("Select a project for this flow");
        return;
      }
      const token = await readAccessToken();
      if (!token) {
        toast.error("Please sign in to continue");
        return;
      }
      const description = values.description.trim();
      const target = values.target_url.trim();
      const answer = await createFlow(
        {
          name: values.name.trim(),
          project_id: values.project_id,
          ...(description ? { description } : {}),
          ...(target ? { target_url: target } : {}),
        },
        token,
      );
      const id = answer?.flow?.id;
      if (!id) throw new Error("Flow ID missing from response");
      toast.success("Flow created! Add steps to define your test.");
      navigate(`/flows/details?${new URLSearchParams({ id })}`);
    } catch (e) {
      toast.error("Failed to create flow", { description: errorMessage(e) ?? "Please try again." });
    } finally {
      setCreating(false);
    }
  };

  return (
    <section className="page" data-testid="new-flow-page">
      <header className="page-header">
        <span className="muted small">New Flow</span>
        <h1>Create Test Flow</h1>
        <p className="muted">Define a test flow from scratch. Add steps after creation to build your test case.</p>
      </header>
      <form className="stack narrow-form" onSubmit={handleSubmit(submit)} noValidate>
        <Card>
          <CardHeader>
            <CardTitle>Project workspace</CardTitle>
            <CardDescription>Assign this flow to a project for organization.</CardDescription>
          </CardHeader>
          <CardContent>
            {projects === null ? (
              <div className="skeleton" aria-busy="true" />
            ) : projects.length === 0 ? (
              <div className="stack">
                <p className="muted">Create a project to organize your flows.</p>
                <Button variant="outline" onClick={() => setCreateOpen(true)}>
                  Create project
                </Button>
              </div>
            ) : (
              <div className="form-field">
                <Label htmlFor="flow-project">Project</Label>
                <select id="flow-project" className="input" disabled={creating} {...register("project_id")}>
                  <option value="">Choose a project</option>
                  {projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
                <FieldError message={errors.project_id?.message} />
              </div>
            )}
          </CardContent>
        </Card>
        <Card>
          <CardHeader>
            <CardTitle>Flow details</CardTitle>
            <CardDescription>Basic information about your test flow.</CardDescription>
          </CardHeader>
          <CardContent className="stack">
            <div className="form-field">
              <Label htmlFor="flow-name">Flow name</Label>
              <Input id="flow-name" placeholder="e.g. User login flow" {...register("name")} />
              <p className="muted small">A descriptive name for this test flow.</p>
              <FieldError message={errors.name?.message} />
            </div>
            <div className="form-field">
              <Label htmlFor="flow-target-url">Target URL (optional)</Label>
              <Input id="flow-target-url" placeholder="https://example.com/login" {...register("target_url")} />
              <p className="muted small">The starting URL for this test flow.</p>
              <FieldError message={errors.target_url?.message} />
            </div>
            <div className="form-field">
              <Label htmlFor="flow-description">Description (optional)</Label>
              <Textarea id="flow-description" rows={3} placeholder="Describe what this flow tests..." {...register("description")} />
              <p className="muted small">A brief description of the test scenario.</p>
              <FieldError message={errors.description?.message} />
            </div>
          </CardContent>
        </Card>
        <div className="row">
          <Button type="submit" disabled={creating || projects === null || projects.length === 0}>
            {creating ? (
              <>
                <Spinner /> Creating...
              </>
            ) : (
              "Create flow"
            )}
          </Button>
        </div>
      </form>
      <CreateProjectDialog
        open={createOpen}
        onOpenChange={setCreateOpen}
        profileId={profileId}
        onProjectCreated={(project) => {
          setProjects((list) => [project, ...(list ?? [])]);
          setValue("project_id", project.id, { shouldValidate: true });
          setCreateOpen(false);
        }}
      />
    </section>
  );
}

export function FlowDetailsRedirect() {
  const [params] = useSearchParams();
  const id = params.get("id");
  return (
    <>
      <div className="center-screen">
        <Spinner />
      </div>
      <Navigate to={id ? `/flows?${new URLSearchParams({ id })}` : "/flows"} replace />
    </>
  );
}

const s = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function GenerateFlowsPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const addressProject = params.get("projectId") ?? params.get("project");
  const { projects, profileId } = useProfileProjects();
  const { ensureConnection } = useEnsureConnection();
  const [chosen, setChosen] = useState<string | null>(null);
  const [eligibility, setEligibility] = useState<ProjectEligibility | null>(null);
  const [checking, setChecking] = useState(false);
  const [starting, setStarting] = useState(false);
  const checkSeq = useRef(0);

  useEffect(() => {
    if (!projects) return;
    setChosen((c) => {
      if (c && projects.some((p) => p.id === c)) return c;
      if (addressProject && projects.some((p) => p.id === addressProject)) return addressProject;
      return projects[0]?.id ?? null;
    });
  }, [projects, addressProject]);

  useEffect(() => {
    const seq = ++checkSeq.current;
    setEligibility(null);
    if (!profileId || !chosen) return;
    setChecking(true);
    void checkProjectEligibility(chosen).then((r) => {
      if (seq !== checkSeq.current) return;
      setEligibility(r);
      setChecking(false);
    });
  }, [profileId, chosen]);

  const start = async () => {
    if (!chosen || !eligibility?.canGenerate) {
      toast.error("Project not eligible for generation");
      return;
    }
    if (!(await ensureConnection())) return;
    setStarting(true);
    try {
      const token = await readAccessToken();
      if (!token) {
        toast.error("Not authenticated");
        return;
      }
      const answer = await generateFlows(chosen, token);
      const target = `/flows?${new URLSearchParams({ projectId: chosen })}`;
      if (answer.status === "running") {
        toast.success("Flow generation started!", { description: "Watch progress in the progress update center" });
        setTimeout(() => navigate(target), 1500);
      } else if (answer.status === "completed") {
        toast.success("Flows generated successfully!");
        navigate(target);
      } else {
        toast.error(answer.message || "Generation failed");
      }
    } catch (e) {
      toast.error("Flow generation failed", {
        description: errorMessage(e) ?? "Please try again",
        action: { label: "Retry", onClick: () => void start() },
      });
    } finally {
      setStarting(false);
    }
  };

  if (!profileId || projects === null) {
    return (
      <div className="center-screen">
        <Spinner />
      </div>
    );
  }
  const e = eligibility;
  return (
    <section className="page" data-testid="generate-flows-page">
      <header className="page-header row">
        <SidebarTrigger />
        <Button variant="ghost" onClick={() => navigate("/flows")}>
          Back
        </Button>
        <h1>Generate Test Flows</h1>
      </header>
      <div className="stack narrow-form">
        <Card>
          <CardHeader>
            <CardTitle>Select Project</CardTitle>
            <CardDescription>Generate test flows from ALL discovery data in your project</CardDescription>
          </CardHeader>
          <CardContent>
            <select
              className="input"
              aria-label="Project"
              disabled={!projects.length}
              value={chosen ?? ""}
              onChange={(ev) => setChosen(ev.target.value || null)}
            >
              <option value="">Select a project...</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
            {!projects.length ? (
              <div className="alert" role="alert">
                <strong>No projects yet</strong>
                <p>Create a project to organize your flows and discoveries</p>
                <Button variant="outline" onClick={() => navigate("/projects")}>
                  Create project
                </Button>
              </div>
            ) : null}
          </CardContent>
        </Card>
        {checking && !e ? (
          <Card>
            <CardContent className="row">
              <Spinner /> Checking project...
            </CardContent>
          </Card>
        ) : null}
        {e ? (
          <>
            <Card>
              <CardHeader>
                <CardTitle>Project Discovery Data</CardTitle>
                <CardDescription>Statistics from completed discovery sessions</CardDescription>
              </CardHeader>
              <CardContent className="row stats">
                <div>
                  <strong>{e.completedSessionsCount}</strong> <span className="muted small">Completed Sessions</span>
                </div>
                <div>
                  <strong>{e.visualContextsCount}</strong> <span className="muted small">Visual Contexts</span>
                </div>
                <div>
                  <strong>{e.existingFlowsCount}</strong> <span className="muted small">Existing Flows</span>
                </div>
              </CardContent>
            </Card>
            {e.canGenerate ? (
              <>
                <div className="alert alert-success" role="status">
                  <strong>Ready to generate</strong>
                  <p>{`Project has ${s(e.completedSessionsCount, "completed session")} with ${s(e.visualContextsCount, "visual context")}`}</p>
                </div>
                <Card>
                  <CardHeader>
                    <CardTitle>Generate Flows</CardTitle>
                    <CardDescription>Create test flows using all discovery data from this project</CardDescription>
                  </CardHeader>
                  <CardContent className="stack">
                    <div className="info-box">
                      <strong>What gets generated?</strong>
                      <span>{`• Test flows from ALL ${e.completedSessionsCount} discovery sessions`}</span>
                      <span>{`• Uses ${e.visualContextsCount} visual contexts for assertions`}</span>
                      <span>• Runs asynchronously in background</span>
                    </div>
                    <Button disabled={starting} onClick={() => void start()}>
                      {starting ? "Starting generation..." : "Generate Flows"}
                    </Button>
                  </CardContent>
                </Card>
              </>
            ) : (
              <div className="alert alert-destructive" role="alert">
                <strong>Not ready to generate</strong>
                <p>{e.reason}</p>
                <div className="row">
                  {e.completedSessionsCount === 0 && chosen ? (
                    <Button variant="outline" onClick={() => navigate(`/discovery/new?${new URLSearchParams({ project: chosen })}`)}>
                      Start Discovery
                    </Button>
                  ) : null}
                  {e.runningSessionsCount > 0 ? (
                    <Button variant="outline" onClick={() => navigate("/flows")}>
                      View Sessions
                    </Button>
                  ) : null}
                </div>
              </div>
            )}
          </>
        ) : null}
      </div>
    </section>
  );
}
