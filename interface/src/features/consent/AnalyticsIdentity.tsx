import { useEffect } from "react";
import { useAuth } from "@/features/auth/store";
import { AnalyticsEvents, identifyUser, resetUser, trackEvent } from "@/lib/analytics";
import { useAnalytics } from "@/stores/analytics";

export function AnalyticsIdentity() {
  const user = useAuth((s) => s.user);
  const profile = useAuth((s) => s.profile);
  const enabled = useAnalytics((s) => s.analyticsEnabled);

  useEffect(() => {
    if (!enabled) return;
    if (user && profile) {
      identifyUser(user.id, { email: user.email, account_status: profile.account_status });
      trackEvent(AnalyticsEvents.USER_SIGNED_IN);
    } else {
      resetUser();
    }
  }, [user, profile, enabled]);

  return null;
}
