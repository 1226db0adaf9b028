// Build-time settings (replaced by the bundler). Every value is optional text.
export const env = {
  serverApiUrl: import.meta.env.NEXT_PUBLIC_SERVER_API_URL ?? "",
  desktopHttpForceWeb: import.meta.env.NEXT_PUBLIC_DESKTOP_HTTP_FORCE_WEB ?? "",
  enableAutoUpdate: import.meta.env.NEXT_PUBLIC_ENABLE_AUTO_UPDATE ?? "",
  backendUrl: import.meta.env.NEXT_PUBLIC_BACKEND_URL ?? "",
  backendKey: import.meta.env.NEXT_PUBLIC_BACKEND_KEY ?? "",
  analyticsKey: import.meta.env.NEXT_PUBLIC_ANALYTICS_KEY ?? "",
  analyticsHost: import.meta.env.NEXT_PUBLIC_ANALYTICS_HOST ?? "",
  docsUrl: import.meta.env.NEXT_PUBLIC_DOCS_URL ?? "",
  webAppUrl: import.meta.env.NEXT_PUBLIC_WEB_APP_URL ?? "",
} as const;
