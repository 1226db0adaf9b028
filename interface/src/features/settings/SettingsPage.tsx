import { useEffect, useState, type ReactNode } from "react";
import { Settings as SettingsIcon } from "lucide-react";
import { useSearchParams } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Badge } from "@/components/ui/badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { SidebarTrigger } from "@/components/ui/sidebar";
import { WEB_APP_URL } from "@/config/constants";
import { useAuth } from "@/features/auth/store";
import { ANALYTICS_SERVICE_NAME } from "@/lib/analytics";
import {
  checkNotificationPermission,
  requestNotificationPermission,
  sendNotification,
  type NotificationPermissionState,
} from "@/lib/notifications";
import { isDesktopShell, openOutside } from "@/lib/shell";
import { useAnalytics } from "@/stores/analytics";
import { useSettingsStore, type ThemeChoice } from "@/stores/settings";
import { BrowserProfileManager } from "./components/BrowserProfileManager";
import { ProfileList } from "./components/ProfileList";
import { useBrowserProfiles } from "./profiles-store";
import "./settings.css";

export const SECTION_IDS = ["account", "appearance", "notifications", "tests", "privacy"] as const;
export type SectionId = (typeof SECTION_IDS)[number];

const NAV_GROUPS: { title: string; items: { id: SectionId; label: string; hint: string }[] }[] = [
  { title: "Account & Profile", items: [{ id: "account", label: "Account", hint: "Your profile and account" }] },
  {
    title: "Preferences",
    items: [
      { id: "appearance", label: "Appearance", hint: "Theme & display" },
      { id: "notifications", label: "Notifications", hint: "Alerts & updates" },
    ],
  },
  { title: "Testing", items: [{ id: "tests", label: "Browser Profiles", hint: "Sessions & auth" }] },
  { title: "Security", items: [{ id: "privacy", label: "Privacy & Security", hint: "Data & telemetry" }] },
];
const NARROW_LABELS: Record<SectionId, string> = {
  account: "Account",
  appearance: "Display",
  notifications: "Alerts",
  tests: "Tests",
  privacy: "Privacy",
};

interface SettingsForm {
  theme: ThemeChoice;
  notificationsOS: boolean;
  shareTelemetry: boolean;
}

export const sectionOf = (value: string | null): SectionId =>
  (SECTION_IDS as readonly string[]).includes(value ?? "") ? (value as SectionId) : "account";

export function SettingsPage() {
  const [params] = useSearchParams();
  const [section, setSection] = useState<SectionId>(() => sectionOf(params.get("section")));
  const [form, setForm] = useState<SettingsForm>(() => {
    const s = useSettingsStore.getState();
    return { theme: s.theme, notificationsOS: s.notificationsOS, shareTelemetry: s.shareTelemetry };
  });
  const [permission, setPermission] = useState<NotificationPermissionState>("default");
  const [requesting, setRequesting] = useState(false);
  const [managerOpen, setManagerOpen] = useState(false);
  const loadProfiles = useBrowserProfiles((s) => s.loadProfiles);

  useEffect(() => {
    setSection(sectionOf(params.get("section")));
  }, [params]);

  useEffect(() => {
    loadProfiles().catch((e) => console.error("Failed to load profiles:", e));
    if (isDesktopShell()) void checkNotificationPermission().then(setPermission);
    else console.debug("[Settings] Notifications not supported (web mode)");
  }, [loadProfiles]);

  const save = () => {
    useSettingsStore.getState().update({ theme: form.theme, notificationsOS: form.notificationsOS, shareTelemetry: form.shareTelemetry });
    toast.success("Settings saved");
  };

  const reset = () => {
    useSettingsStore.getState().reset();
    setForm({ theme: "system", notificationsOS: true, shareTelemetry: true });
    toast("Settings reset to defaults");
  };

  const saveButton = (
    <Button onClick={save} data-testid="save-settings">
      Save Changes
    </Button>
  );

  return (
    <section className="page" data-testid="settings-page">
      <header className="page-header row">
        <SidebarTrigger />
        <h1 className="row">
          <SettingsIcon aria-hidden size={22} /> Settings
        </h1>
      </header>
      <div className="stack">
        <div>
          <h2 className="page-title">Settings</h2>
          <p className="muted">Manage your account preferences and application settings</p>
        </div>
        <nav className="settings-nav-narrow" aria-label="Settings sections">
          {SECTION_IDS.map((id) => (
            <Button key={id} size="sm" variant={section === id ? "primary" : "outline"} onClick={() => setSection(id)}>
              {NARROW_LABELS[id]}
            </Button>
          ))}
        </nav>
        <div className="settings-layout">
          <Card className="settings-nav-card" aria-label="Settings navigation" role="navigation">
            {NAV_GROUPS.map((group) => (
              <div key={group.title} className="settings-nav-group">
                <h4>{group.title}</h4>
                {group.items.map((item) => (
                  <button
                    key={item.id}
                    type="button"
                    className="settings-nav-item"
                    aria-current={section === item.id ? "page" : undefined}
                    onClick={() => setSection(item.id)}
                  >
                    <span>{item.label}</span>
                    <span className="muted small">{item.hint}</span>
                  </button>
                ))}
              </div>
            ))}
          </Card>
          <div className="stack" data-testid={`settings-section-${section}`}>
            {section === "account" ? <AccountSection /> : null}
            {section === "appearance" ? (
              <Card>
                <CardHeader>
                  <CardTitle>Appearance</CardTitle>
                  <CardDescription>Customize the visual appearance of the application</CardDescription>
                </CardHeader>
                <CardContent className="stack">
                  <div className="field">
                    <Label htmlFor="theme">Theme</Label>
                    <Select value={form.theme} onValueChange={(v) => setForm((f) => ({ ...f, theme: v as ThemeChoice }))}>
                      <SelectTrigger id="theme" aria-label="Theme">
                        <SelectValue placeholder="Select theme" />
                      </SelectTrigger>
                      <SelectContent>
                        <SelectItem value="system">
                          System <Badge variant="secondary">Auto</Badge>
                        </SelectItem>
                        <SelectItem value="light">Light</SelectItem>
                        <SelectItem value="dark">Dark</SelectItem>
                      </SelectContent>
                    </Select>
                    <p className="field-hint">Choose how Korvane appears. System will match your OS preference.</p>
                  </div>
                  <div className="row">
                    {saveButton}
                    <Button variant="outline" onClick={reset}>
                      Reset All Settings
                    </Button>
                  </div>
                </CardContent>
              </Card>
            ) : null}
            {section === "notifications" ? (
              <NotificationsSection
                value={form.notificationsOS}
                onChange={(on) => setForm((f) => ({ ...f, notificationsOS: on }))}
                permission={permission}
                setPermission={setPermission}
                requesting={requesting}
                setRequesting={setRequesting}
                saveButton={saveButton}
              />
            ) : null}
            {section === "tests" ? <ProfilesSection onManage={() => setManagerOpen(true)} /> : null}
            {section === "privacy" ? (
              <PrivacySection
                shareTelemetry={form.shareTelemetry}
                onShareTelemetry={(on) => setForm((f) => ({ ...f, shareTelemetry: on }))}
                saveButton={saveButton}
              />
            ) : null}
          </div>
        </div>
      </div>
      <BrowserProfileManager open={managerOpen} onOpenChange={setManagerOpen} />
    </section>
  );
}

function AccountSection() {
  const profile = useAuth((s) => s.profile);
  const names = [profile?.first_name, profile?.last_name].filter((n) => !!n).join(" ");
  const name = names || profile?.email || "User";
  const dashboard = `${WEB_APP_URL}/settings/account`;

  const openDashboard = async () => {
    try {
      if (await openOutside(dashboard)) toast.success("Opening web dashboard in your browser");
    } catch (e) {
      console.error("[Settings] Failed to open URL:", e);
      toast.error("Failed to open web dashboard", { description: `Please visit: ${dashboard}`, duration: 10_000 });
    }
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>Account Information</CardTitle>
        <CardDescription>Your profile as the web application knows it</CardDescription>
      </CardHeader>
      <CardContent className="stack">
        <div className="field">
          <Label htmlFor="account-name">Name</Label>
          <Input id="account-name" value={name} readOnly />
        </div>
        <div className="field">
          <Label htmlFor="account-email">Email</Label>
          <Input id="account-email" value={profile?.email ?? ""} readOnly />
        </div>
        <div className="info-box">
          <strong>Manage your account on the web</strong>
          <p className="muted small">Change your name, password and subscription in the Korvane web application.</p>
          <div>
            <Button variant="outline" onClick={() => void openDashboard()}>
              Open Web Dashboard
            </Button>
          </div>
        </div>
      </CardContent>
    </Card>
  );
}

interface NotificationsProps {
  value: boolean;
  onChange(on: boolean): void;
  permission: NotificationPermissionState;
  setPermission(p: NotificationPermissionState): void;
  requesting: boolean;
  setRequesting(on: boolean): void;
  saveButton: ReactNode;
}

function NotificationsSection({ value, onChange, permission, setPermission, requesting, setRequesting, saveButton }: NotificationsProps) {
  const shell = isDesktopShell();

  const toggle = async (on: boolean) => {
    if (!on) {
      onChange(false);
      toast("Notifications disabled");
      return;
    }
    if (!shell) {
      onChange(true);
      return;
    }
    if (permission === "granted") {
      onChange(true);
      toast.success("Notifications enabled");
      return;
    }
    if (permission !== "default") return;
    setRequesting(true);
    try {
      const answer = await requestNotificationPermission();
      setPermission(answer);
      if (answer === "granted") {
        onChange(true);
        toast.success("Notifications enabled!");
        void sendNotification("Korvane", "Desktop notifications are now enabled!");
      } else if (answer === "denied") {
        onChange(false);
        toast.error("Notification permission denied. Please enable in system settings.");
      }
    } catch (e) {
      console.error("Failed to request notification permission:", e);
      onChange(false);
      toast.error("Failed to request notification permission", { description: e instanceof Error && e.message ? e.message : "Please try again." });
    } finally {
      setRequesting(false);
    }
  };

  const denied = shell && permission === "denied";
  return (
    <Card>
      <CardHeader>
        <CardTitle>Desktop Notifications</CardTitle>
        <CardDescription>Control OS-level notifications from the desktop application</CardDescription>
      </CardHeader>
      <CardContent className="stack">
        <div className="switch-row">
          <div>
            <Label htmlFor="notifications-os">Enable desktop notifications</Label>
            <p className="muted small">Receive OS notifications when tests complete or encounter errors</p>
            {shell && permission === "default" ? <p className="muted small">Permission will be requested when you enable this setting</p> : null}
          </div>
          <Switch id="notifications-os" checked={value} disabled={requesting || denied} onCheckedChange={(on) => void toggle(on)} />
        </div>
        {denied ? (
          <p className="warning-line">
            ⚠️ Notification permission was denied. Please enable notifications in your system settings to use this feature.
          </p>
        ) : null}
        <div className="row">{saveButton}</div>
      </CardContent>
    </Card>
  );
}

function ProfilesSection({ onManage }: { onManage(): void }) {
  const profiles = useBrowserProfiles((s) => s.profiles);
  return (
    <Card>
      <CardHeader>
        <CardTitle>Browser Profiles</CardTitle>
        <CardDescription>Manage persistent browser profiles for authenticated testing</CardDescription>
      </CardHeader>
      <CardContent className="stack">
        <div className="info-box">
          <strong>What are Browser Profiles?</strong>
          <p className="muted small">
            Browser profiles preserve cookies, session data, and login state between tests. This allows you to test authenticated pages
            without needing to log in before every test.
          </p>
          <ul className="muted small">
            <li>Create profiles for different accounts or environments</li>
            <li>Launch a browser to log in and configure sessions</li>
            <li>Reuse profiles across multiple test runs</li>
            <li>Perfect for testing behind login walls</li>
          </ul>
        </div>
        <div className="row space-between">
          <h4 className="section-heading">Your Profiles ({profiles.length})</h4>
          <Button size="sm" onClick={onManage}>
            Create Profile
          </Button>
        </div>
        {profiles.length === 0 ? (
          <div className="center stack">
            <strong>No browser profiles yet</strong>
            <p className="muted small">Create your first profile to reuse browser sessions across tests</p>
            <div>
              <Button variant="outline" onClick={onManage}>
                Create Your First Profile
              </Button>
            </div>
          </div>
        ) : (
          <ProfileList profiles={profiles} launchLabel="Launch" />
        )}
      </CardContent>
    </Card>
  );
}

function PrivacySection({ shareTelemetry, onShareTelemetry, saveButton }: { shareTelemetry: boolean; onShareTelemetry(on: boolean): void; saveButton: ReactNode }) {
  const analyticsEnabled = useAnalytics((s) => s.analyticsEnabled);
  const sessionReplayEnabled = useAnalytics((s) => s.sessionReplayEnabled);

  const setAnalytics = (on: boolean) => {
    useAnalytics.getState().setAnalyticsEnabled(on);
    if (on) toast.success("Analytics enabled", { description: "Thank you for helping us improve Korvane!" });
    else toast("Analytics disabled", { description: "You can re-enable this at any time in settings." });
  };
  const setReplay = (on: boolean) => {
    if (on && !useAnalytics.getState().analyticsEnabled) {
      toast.error("Please enable analytics first");
      return;
    }
    useAnalytics.getState().setSessionReplayEnabled(on);
    if (on) toast.success("Session replay enabled");
    else toast("Session replay disabled");
  };

  return (
    <>
      <Card>
        <CardHeader>
          <CardTitle>Privacy & Security</CardTitle>
          <CardDescription>
            Control data collection and security preferences. These features are enabled by default to provide the best experience, but you
            can opt-out anytime.
          </CardDescription>
        </CardHeader>
        <CardContent>
          <div className="switch-row">
            <div>
              <Label htmlFor="share-telemetry">Share anonymized telemetry</Label>
              <p className="muted small">
                Help improve Korvane by sharing anonymous usage metrics and crash reports. Enabled by default to help us build a better
                product.
              </p>
            </div>
            <Switch id="share-telemetry" checked={shareTelemetry} onCheckedChange={onShareTelemetry} />
          </div>
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>Product Analytics</CardTitle>
          <CardDescription>
            Help us improve Korvane by sharing product usage data (powered by {ANALYTICS_SERVICE_NAME}). These features are enabled by
            default, but you can disable them anytime.
          </CardDescription>
        </CardHeader>
        <CardContent className="stack">
          <div className="switch-row">
            <div>
              <Label htmlFor="analytics-enabled">Enable Analytics</Label>
              <p className="muted small">
                Track feature usage, errors, and performance metrics to help us improve the product. All data is anonymized and never
                includes sensitive information. Enabled by default for new users.
              </p>
            </div>
            <Switch id="analytics-enabled" checked={analyticsEnabled} onCheckedChange={setAnalytics} />
          </div>
          <div className="switch-row">
            <div>
              <Label htmlFor="session-replay">Enable Session Replay</Label>
              <p className="muted small">
                Record anonymized session replays to help debug issues and improve UX. Text and sensitive data are automatically masked.
                Requires analytics to be enabled. Enabled by default for new users.
              </p>
            </div>
            <Switch id="session-replay" checked={sessionReplayEnabled} disabled={!analyticsEnabled} onCheckedChange={setReplay} />
          </div>
          <div className="info-box">
            <strong>Your Privacy is Important to Us</strong>
            <p className="muted small">
              These features are enabled by default to help us build a better product, but you have full control. We never collect
              sensitive data such as URLs you test, credentials, or personal information. All analytics data is anonymized and used solely
              to improve the product experience. You can opt-out of any feature at any time.
            </p>
          </div>
        </CardContent>
      </Card>
      <div className="row">{saveButton}</div>
    </>
  );
}
