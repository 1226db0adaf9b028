/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly NEXT_PUBLIC_SERVER_API_URL?: string;
  readonly NEXT_PUBLIC_DESKTOP_HTTP_FORCE_WEB?: string;
  readonly NEXT_PUBLIC_ENABLE_AUTO_UPDATE?: string;
  readonly NEXT_PUBLIC_BACKEND_URL?: string;
  readonly NEXT_PUBLIC_BACKEND_KEY?: string;
  readonly NEXT_PUBLIC_ANALYTICS_KEY?: string;
  readonly NEXT_PUBLIC_ANALYTICS_HOST?: string;
  readonly NEXT_PUBLIC_DOCS_URL?: string;
  readonly NEXT_PUBLIC_WEB_APP_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
