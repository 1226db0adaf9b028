// First: the router reads the address when its module loads.
import "@/lib/entry-path-apply";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootLayout } from "@/features/shell/RootProviders";
import { startAuth } from "@/features/auth/store";
import { startDesktopConnection } from "@/features/connection/store";
import { startScreencast } from "@/features/screencast/store";
import "@/stores/analytics";
import "./styles.css";

startAuth();
startDesktopConnection();
startScreencast();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RootLayout>
      <App />
    </RootLayout>
  </StrictMode>,
);
