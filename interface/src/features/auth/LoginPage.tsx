import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { useForm } from "react-hook-form";
import { zodResolver } from "@hookform/resolvers/zod";
import { z } from "zod";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { WEB_APP_URL } from "@/config/constants";
import { errorText, openOutside } from "@/lib/shell";
import { useAuth } from "./store";

const schema = z.object({
  email: z.string().email("Enter a valid email address"),
  password: z.string().min(1, "Enter your password"),
});
type LoginForm = z.infer<typeof schema>;

function openExternal(url: string) {
  openOutside(url).catch((e) => {
    console.error("[LoginPage] Failed to open link:", errorText(e));
    toast.error("Failed to open the page", { description: `Please visit: ${url}`, duration: 10_000 });
  });
}

export function LoginPage() {
  const navigate = useNavigate();
  const user = useAuth((s) => s.user);
  const signIn = useAuth((s) => s.signIn);
  const signInWithOAuth = useAuth((s) => s.signInWithOAuth);
  const sessionError = useAuth((s) => s.sessionError);
  const [error, setError] = useState<string | null>(sessionError);
  const [submitting, setSubmitting] = useState(false);
  const { register, handleSubmit, formState } = useForm<LoginForm>({ resolver: zodResolver(schema) });

  useEffect(() => {
    if (user) navigate("/", { replace: true });
  }, [user, navigate]);

  useEffect(() => {
    if (sessionError) setError(sessionError);
  }, [sessionError]);

  const onSubmit = async (values: LoginForm) => {
    setError(null);
    setSubmitting(true);
    try {
      const { error: failure } = await signIn(values.email, values.password);
      if (failure) setError(failure.message);
      else navigate("/", { replace: true });
    } catch {
      setError("An unexpected error occurred. Please try again.");
    } finally {
      setSubmitting(false);
    }
  };

  const onGitHub = async () => {
    setError(null);
    try {
      await signInWithOAuth("github");
    } catch (e) {
      const message = (e instanceof Error && e.message) || "Failed to sign in with GitHub";
      setError(message);
      toast.error(message);
    }
  };

  return (
    <main className="login-page">
      <div className="login-card">
        <div className="login-brand">
          <img src="/logo.svg" width={64} height={64} alt="Korvane Logo" />
          <h1>Korvane</h1>
          <p className="muted">QA Test Agent System</p>
        </div>
        <h2>Welcome back</h2>
        <p className="muted">Sign in to your account to continue</p>
        <form className="stack" onSubmit={handleSubmit(onSubmit)} noValidate>
          <div className="field">
            <label htmlFor="login-email">Email</label>
            <input id="login-email" type="email" required placeholder="you@example.com" autoComplete="email" {...register("email")} />
            {formState.errors.email ? <span className="field-error">{formState.errors.email.message}</span> : null}
          </div>
          <div className="field">
            <div className="row space-between">
              <label htmlFor="login-password">Password</label>
              <button type="button" className="link small" onClick={() => openExternal(`${WEB_APP_URL}/reset-password`)}>
                Forgot password?
              </button>
            </div>
            <input
              id="login-password"
              type="password"
              required
              placeholder="••••••"
              autoComplete="current-password"
              {...register("password")}
            />
            {formState.errors.password ? <span className="field-error">{formState.errors.password.message}</span> : null}
          </div>
          <Button type="submit" disabled={submitting}>
            {submitting ? "Signing in..." : "Sign in"}
          </Button>
        </form>
        {error ? (
          <div className="notice error" role="alert" data-testid="login-error">
            {error}
          </div>
        ) : null}
        <div className="divider">
          <span>OR CONTINUE WITH</span>
        </div>
        <Button variant="outline" onClick={onGitHub}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="currentColor">
            <path d="M8 0C3.58 0 0 3.58 0 8c0 3.54 2.29 6.53 5.47 7.59.4.07.55-.17.55-.38 0-.19-.01-.82-.01-1.49-2.01.37-2.53-.49-2.69-.94-.09-.23-.48-.94-.82-1.13-.28-.15-.68-.52-.01-.53.63-.01 1.08.58 1.23.82.72 1.21 1.87.87 2.33.66.07-.52.28-.87.51-1.07-1.78-.2-3.64-.89-3.64-3.95 0-.87.31-1.59.82-2.15-.08-.2-.36-1.02.08-2.12 0 0 .67-.21 2.2.82.64-.18 1.32-.27 2-.27.68 0 1.36.09 2 .27 1.53-1.04 2.2-.82 2.2-.82.44 1.1.16 1.92.08 2.12.51.56.82 1.27.82 2.15 0 3.07-1.87 3.75-3.65 3.95.29.25.54.73.54 1.48 0 1.07-.01 1.93-.01 2.2 0 .21.15.46.55.38A8.013 8.013 0 0016 8c0-4.42-3.58-8-8-8z" />
          </svg>
          GitHub
        </Button>
        <p className="muted small center">
          Don&apos;t have an account?{" "}
          <button type="button" className="link" onClick={() => openExternal(`${WEB_APP_URL}/signup`)}>
            Sign up
          </button>
        </p>
      </div>
    </main>
  );
}
