import type { ReactNode } from "react";
import { Toaster } from "sonner";
import { TooltipProvider } from "@/components/ui/tooltip";
import { AnalyticsIdentity } from "@/features/consent/AnalyticsIdentity";
import { ConsentGate } from "@/features/consent/ConsentGate";
import { SessionRefresh } from "@/features/auth/SessionRefresh";
import { ApplicationsFolderWarning } from "./ApplicationsFolderWarning";
import { ChromeSetupCheck } from "./ChromeSetupCheck";
import { SettingsDesktopPersistence } from "./SettingsDesktopPersistence";
import { ThemeProvider, useTheme } from "./ThemeProvider";
import { ThemeSync } from "./ThemeSync";

export function RootProviders({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <TooltipProvider delayDuration={200}>
        <ThemeSync />
        <SettingsDesktopPersistence />
        <AnalyticsIdentity />
        <SessionRefresh />
        <ChromeSetupCheck />
        <ConsentGate />
        {children}
      </TooltipProvider>
    </ThemeProvider>
  );
}

function ThemedToaster() {
  const { resolvedTheme } = useTheme();
  return <Toaster position="top-right" richColors closeButton theme={resolvedTheme} />;
}

/** The root layout: providers around the page, the toasts, the location warning. */
export function RootLayout({ children }: { children: ReactNode }) {
  return (
    <RootProviders>
      {children}
      <ThemedToaster />
      <ApplicationsFolderWarning />
    </RootProviders>
  );
}
