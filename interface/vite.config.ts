import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// Build-time settings keep their NEXT_PUBLIC_ names so that one environment file
// serves the interface build and the deployment scripts alike.
export default defineConfig({
  plugins: [react()],
  envPrefix: "NEXT_PUBLIC_",
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  base: "/",
  build: {
    outDir: process.env.KORVANE_OUT_DIR || "dist",
    emptyOutDir: true,
    // The native side hashes every script file for the security policy; no
    // module-preload polyfill (it would be an inline script).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
  },
  server: { port: 3000, strictPort: true },
});
