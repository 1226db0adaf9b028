import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AppWindow, ChevronDown, FolderOpen, Globe, Sparkles } from "lucide-react";
import { Controller, useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { useNavigate, useSearchParams } from "react-router";
import { toast } from "sonner";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Textarea } from "@/components/ui/textarea";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { useAuth } from "@/features/auth/store";
import { useEnsureConnection } from "@/features/connection/ensure";
import { useDesktopConnection } from "@/features/connection/store";
import { BrowserProfileManager } from "@/features/settings/components/BrowserProfileManager";
import { BrowserProfileSelector } from "@/features/settings/components/BrowserProfileSelector";
import { loadSelectedBrowserProfile, storeSelectedBrowserProfile } from "@/features/settings/selection";
import { startDiscovery } from "@/lib/api/discovery";
import { listProjects, type Project } from "@/lib/records/projects";
import { isDesktopShell } from "@/lib/shell";
import {
  addressParams,
  buildDiscoveryRequest,
  defaultFlowGenerationValues,
  EXAMPLE_EXCLUSION,
  EXAMPLE_URL,
  flowGenerationSchema,
  type FlowGenerationValues,
} from "./form";
import { CreateProjectDialog } from "@/features/projects/components/CreateProjectDialog";
import { useProjectsStore } from "@/features/projects/store";
import { DiscoveryProgress } from "@/features/progress/DiscoveryProgress";
import { useDiscoverySession, type DiscoveryProgressRecord } from "./hooks/use-discovery-session";
import { accessTokenOr } from "./access";
import "./discovery.css";

const REDIRECT_MS = 1_200;

export function NewDiscoveryPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const address = addressParams(params);
  const profile = useAuth((s) => s.profile);
  const { ensureConnection } = useEnsureConnection();
  const form = useForm<FlowGenerationValues>({ resolver: zodResolver(flowGenerationSchema), defaultValues: defaultFlowGenerationValues });
  const { register, handleSubmit, control, formState, setValue, getValues, watch } = form;

  const [projects, setProjects] = useState<Project[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(true);
  const [createOpen, setCreateOpen] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [trackedId, setTrackedId] = useState<string | null>(null);
  const [initialProgress, setInitialProgress] = useState<DiscoveryProgressRecord | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [managerOpen, setManagerOpen] = useState(false);

  // Projects of the signed-in profile, and the project to choose among them.
  useEffect(() => {
    const ownerId = profile?.id;
    if (!ownerId) {
      setProjectsLoading(false);
      return;
    }
    let live = true;
    setProjectsLoading(true);
    void listProjects(ownerId).then(({ data, error }) => {
      if (!live) return;
      if (error) {
        console.error("Failed to load projects", error);
        toast.error(error.message);
        setProjectsLoading(false);
        return;
      }
      const list = data ?? [];
      setProjects(list);
      const current = getValues("project_id");
      const choice =
        (address.projectId && list.some((p) => p.id === address.projectId) ? address.projectId : null) ??
        (current ? current : null) ??
        list[0]?.id ??
        "";
      if (choice !== current) setValue("project_id", choice, { shouldValidate: true });
      setProjectsLoading(false);
    });
    return () => {
      live = false;
    };
    // The address project is read when the profile becomes known, as the list loads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [profile?.id]);

  // The profile the last form chose.
  useEffect(() => {
    void loadSelectedBrowserProfile().then((id) => {
      if (id) setValue("browser_profile_id", id);
    });
  }, [setValue]);

  // A session named in the address is followed live, once: when it fails the
  // form shows again and stays, though the address still names the session.
  const followedFromAddress = useRef<string | null>(null);
  useEffect(() => {
    if (!address.sessionId || trackedId || followedFromAddress.current === address.sessionId) return;
    followedFromAddress.current = address.sessionId;
    setTrackedId(address.sessionId);
  }, [address.sessionId, trackedId]);

  const onComplete = useCallback(() => {
    const projectId = getValues("project_id");
    if (projectId && profile?.id) void useProjectsStore.getState().refreshStats(profile.id, projectId);
    toast.success("Discovery complete! Redirecting to sessions...");
    setTimeout(() => navigate("/discovery/sessions"), REDIRECT_MS);
  }, [getValues, navigate, profile?.id]);
  const onError = useCallback((message: string) => {
    toast.error(`Discovery failed: ${message}`);
    setTrackedId(null);
    setInitialProgress(null);
  }, []);
  const onStopped = useCallback(() => {
    toast.info("Discovery session stopped");
    setTimeout(() => navigate("/discovery/sessions"), REDIRECT_MS);
  }, [navigate]);

  const live = useDiscoverySession({
    sessionId: trackedId,
    initialProgress,
    onSessionComplete: onComplete,
    onSessionError: onError,
    onSessionStopped: onStopped,
  });

  // The form turns into the live view without a change of address, so nothing else resets the
  // scrolling: the live view opens at its top, not where the form had been scrolled to.
  const showsLive = Boolean(trackedId && live.progress);
  useLayoutEffect(() => {
    if (showsLive) window.scrollTo(0, 0);
  }, [showsLive]);

  const start = async (values: FlowGenerationValues) => {
    setSubmitting(true);
    try {
      if (!values.project_id) {
        toast.error("Select a project to attach this discovery to");
        return;
      }
      try {
        const token = await accessTokenOr("Please sign in to continue");
        if (!token) return;
        if (!(await ensureConnection())) return;
        if (isDesktopShell() && useDesktopConnection.getState().activeSessions.length > 0) {
          toast.error("A test is already running on this desktop agent.");
          return;
        }
        await storeSelectedBrowserProfile(values.browser_profile_id || null);
        const body = buildDiscoveryRequest(values);
        const answer = await startDiscovery(body, token);
        if (!answer?.session_id) throw new Error("Session ID missing from discovery response");
        toast.success("AI agent started site discovery");
        setInitialProgress({
          id: answer.session_id,
          status: answer.status || "running",
          started_at: new Date().toISOString(),
          completed_at: null,
          current_phase: "discovery",
          start_url: body.url,
          error_message: null,
        });
        setTrackedId(answer.session_id);
      } catch (e) {
        console.error("Failed to start discovery", e);
        toast.error("Failed to start discovery", { description: e instanceof Error ? e.message : "Please try again." });
      }
    } finally {
      setSubmitting(false);
    }
  };

  if (trackedId && live.progress) {
    const target = live.progress.start_url || getValues("url");
    return (
      <section className="page" data-testid="discovery-live">
        <header className="page-header row">
          <SidebarTrigger />
          <h1>Discovery in Progress</h1>
        </header>
        <div className="stack">
          <DiscoveryProgress
            progress={live.progress}
            updates={live.updates}
            targetUrl={target}
            sessionId={trackedId}
            onStop={() => void live.handleStop()}
            isStopping={live.isStopping}
          />
          <Card>
            <CardHeader>
              <CardTitle>What's happening?</CardTitle>
            </CardHeader>
            <CardContent className="stack">
              <p>
                Our browser agent is currently navigating <strong>{target}</strong>.
              </p>
              <ul>
                <li>Mapping the site structure and identifying key pages.</li>
                <li>Detecting interactive elements like forms and buttons.</li>
                <li>Analyzing user journeys based on your focus areas.</li>
                <li>Capturing visual context so flow generation can stay stable.</li>
              </ul>
              <p className="muted small">You can leave this page. The discovery process will continue in the background.</p>
            </CardContent>
          </Card>
        </div>
      </section>
    );
  }

  const projectId = watch("project_id");
  const chosen = projects.find((p) => p.id === projectId);
  const errors = formState.errors;

  return (
    <section className="page" data-testid="discovery-new">
      <header className="page-header row">
        <SidebarTrigger />
        <h1>New Discovery Session</h1>
      </header>
      <form className="stack" onSubmit={handleSubmit(start)} noValidate>
        <div>
          <h2 className="page-title">Site Discovery</h2>
          <p className="muted">Launch the QA agent with a single URL. We handle coverage, pacing, and the discovery plan automatically.</p>
        </div>
        <Card>
          <CardHeader>
            <CardTitle>
              <FolderOpen aria-hidden size={18} /> Project workspace
            </CardTitle>
            <CardDescription>Keep discoveries, generated flows, and sessions organized by product area.</CardDescription>
          </CardHeader>
          <CardContent>
            {projectsLoading ? (
              <div className="stack" aria-busy="true">
                <div className="placeholder-line" />
                <div className="placeholder-line" />
              </div>
            ) : projects.length === 0 ? (
              <div className="stack">
                <p>Create a project to capture discoveries and flows for each product area.</p>
                <div>
                  <Button variant="outline" onClick={() => setCreateOpen(true)}>
                    Create project
                  </Button>
                </div>
              </div>
            ) : (
              <div className="two-columns">
                <div className="field">
                  <Label htmlFor="discovery-project">Project</Label>
                  <Controller
                    control={control}
                    name="project_id"
                    render={({ field }) => (
                      <Select value={field.value || undefined} onValueChange={field.onChange} disabled={submitting}>
                        <SelectTrigger id="discovery-project" aria-label="Project">
                          <SelectValue placeholder="Choose a project" />
                        </SelectTrigger>
                        <SelectContent>
                          {projects.map((p) => (
                            <SelectItem key={p.id} value={p.id}>
                              {p.name}
                            </SelectItem>
                          ))}
                        </SelectContent>
                      </Select>
                    )}
                  />
                  <p className="field-hint">Flows and discoveries stay scoped to this workspace.</p>
                  {errors.project_id ? <p className="field-error">{errors.project_id.message}</p> : null}
                </div>
                <div className="info-box" data-testid="project-box">
                  {chosen ? (
                    <>
                      <strong>{chosen.name}</strong>
                      <p className="muted small clamp-3">{chosen.description || "Add a note so teammates know when to use this project."}</p>
                      <div className="row wrap">
                        {chosen.tags?.length ? (
                          chosen.tags.map((t) => (
                            <Badge key={t} variant="secondary">
                              {t}
                            </Badge>
                          ))
                        ) : (
                          <span className="muted small">No tags yet</span>
                        )}
                      </div>
                    </>
                  ) : (
                    <span className="muted">Select a project to see its defaults.</span>
                  )}
                </div>
              </div>
            )}
          </CardContent>
        </Card>

        <Card>
          <CardHeader>
            <CardTitle>
              <Globe aria-hidden size={18} /> Discovery setup
            </CardTitle>
            <CardDescription>One URL to kick off mapping. The agent handles depth and scope automatically.</CardDescription>
          </CardHeader>
          <CardContent className="stack">
            <div className="field">
              <Label htmlFor="discovery-url">Start URL</Label>
              <Input id="discovery-url" autoFocus placeholder={EXAMPLE_URL} {...register("url")} />
              <p className="field-hint">We start here and auto-balance coverage across your domain.</p>
              {errors.url ? <p className="field-error">{errors.url.message}</p> : null}
            </div>
            <div className="disclosure">
              <button
                type="button"
                className="disclosure-trigger"
                aria-expanded={advancedOpen}
                aria-controls="discovery-advanced"
                onClick={() => setAdvancedOpen((o) => !o)}
              >
                <span className="stack-tight">
                  <strong>Advanced options</strong>
                  <span className="muted small">Custom instructions and excluded URLs (optional)</span>
                </span>
                <span className="row">
                  <Badge variant="outline">Optional</Badge>
                  <ChevronDown aria-hidden size={16} className={`chevron${advancedOpen ? " open" : ""}`} />
                </span>
              </button>
              <div id="discovery-advanced" className="stack" hidden={!advancedOpen}>
                <div className="field">
                  <Label htmlFor="discovery-instructions">Custom instructions</Label>
                  <p className="field-hint">Overrides project defaults for this run only. Keep it concise and outcome-focused.</p>
                  <Textarea
                    id="discovery-instructions"
                    rows={4}
                    placeholder="e.g. Prioritize account onboarding and validation errors. Skip marketing popups."
                    {...register("custom_instructions")}
                  />
                  {errors.custom_instructions ? <p className="field-error">{errors.custom_instructions.message}</p> : null}
                </div>
                <div className="field">
                  <Label htmlFor="discovery-excluded">Excluded URLs</Label>
                  <p className="field-hint">
                    One pattern per line. Wildcards allowed (e.g., <code>{EXAMPLE_EXCLUSION}</code>). Project-level exclusions stay in effect
                    automatically.
                  </p>
                  <Textarea id="discovery-excluded" rows={3} placeholder={EXAMPLE_EXCLUSION} {...register("excluded_urls")} />
                  {errors.excluded_urls ? <p className="field-error">{errors.excluded_urls.message}</p> : null}
                </div>
                <div className="info-box">
                  <strong>
                    <AppWindow aria-hidden size={16} /> Browser Session
                  </strong>
                  <p className="muted small">Reuse browser profiles to maintain login state and cookies during discovery</p>
                  <div className="field">
                    <Label htmlFor="discovery-profile">Browser Profile</Label>
                    <Controller
                      control={control}
                      name="browser_profile_id"
                      render={({ field }) => (
                        <BrowserProfileSelector
                          id="discovery-profile"
                          value={field.value || null}
                          onChange={(id) => field.onChange(id ?? "")}
                          onManageProfiles={() => setManagerOpen(true)}
                          disabled={submitting}
                        />
                      )}
                    />
                    <p className="field-hint">
                      Choose a persistent profile to preserve cookies, session data, and login state during discovery. Perfect for exploring
                      authenticated areas.
                    </p>
                  </div>
                </div>
              </div>
            </div>
          </CardContent>
        </Card>

        <div className="row end">
          <Button type="submit" disabled={submitting || projectsLoading || projects.length === 0}>
            {submitting ? (
              <>
                <Spinner /> Launching...
              </>
            ) : (
              <>
                <Sparkles aria-hidden size={16} /> Start discovery
              </>
            )}
          </Button>
        </div>
      </form>
      <BrowserProfileManager open={managerOpen} onOpenChange={setManagerOpen} />
      {profile?.id ? (
        <CreateProjectDialog
          open={createOpen}
          onOpenChange={setCreateOpen}
          profileId={profile.id}
          onProjectCreated={(project) => {
            setProjects((list) => [project, ...list]);
            setValue("project_id", project.id, { shouldValidate: true });
            setCreateOpen(false);
          }}
        />
      ) : null}
    </section>
  );
}
