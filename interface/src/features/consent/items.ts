import { ANALYTICS_SERVICE_NAME } from "@/lib/analytics";

export type ConsentItemId = "notifications" | "telemetry" | "analytics" | "sessionReplay";

export const CONSENT_ITEMS: { id: ConsentItemId; title: string; description: string; details: string }[] = [
  {
    id: "notifications",
    title: "Desktop Notifications",
    description: "Get notified when tests complete, fail, or encounter errors",
    details:
      "We'll show system notifications for important events like test completions and errors. You can disable this anytime in settings.",
  },
  {
    id: "telemetry",
    title: "Share Telemetry",
    description: "Help improve Korvane with anonymous crash reports and usage metrics",
    details:
      "We collect anonymous data about app crashes and basic usage patterns to improve stability and performance. No personal information or test data is collected.",
  },
  {
    id: "analytics",
    title: "Product Analytics",
    description: "Help us understand which features are most valuable to you",
    details: `We use ${ANALYTICS_SERVICE_NAME} to track feature usage and app navigation patterns. All data is anonymized and no sensitive information is collected.`,
  },
  {
    id: "sessionReplay",
    title: "Session Replay",
    description: "Anonymous session recordings to improve user experience",
    details:
      "We record anonymized sessions to identify UX issues and improve workflows. All sensitive data is automatically masked. No test URLs or credentials are recorded.",
  },
];
