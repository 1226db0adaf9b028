// Starts the fake cloud, builds the interface against it, serves the build.
import { spawn, spawnSync, type ChildProcess, type SpawnSyncOptions } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import type { TestProject } from "vitest/node";
import { startStaticServer } from "./static-server";

const here = dirname(fileURLToPath(import.meta.url));
const interfaceDir = join(here, "..", "..");
const fakeCloud = join(interfaceDir, "..", "tests", "fake-cloud", "server.js");
const outDir = join(interfaceDir, "dist-e2e");

export interface E2EInfo {
  appUrl: string;
  cloudUrl: string;
  backendKey: string;
  demo: { email: string; password: string };
}

declare module "vitest" {
  export interface ProvidedContext {
    e2e: E2EInfo;
  }
}

function startCloud(): Promise<{ child: ChildProcess; info: { baseUrl: string; backendUrl: string; backendKey: string; demo: E2EInfo["demo"] } }> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [fakeCloud, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    const timer = setTimeout(() => reject(new Error("fake cloud did not start")), 10_000);
    child.once("exit", (code) => reject(new Error(`fake cloud exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", (line) => {
      clearTimeout(timer);
      resolve({ child, info: JSON.parse(line) });
    });
  });
}

// Runs one step of the build with its output on this process's own; a step that fails (or
// cannot start) ends the fake cloud and the end-to-end run, naming the step.
function buildStep(what: string, cloud: ChildProcess, command: string, args: string[], options: SpawnSyncOptions = {}) {
  const step = spawnSync(command, args, { cwd: interfaceDir, ...options, stdio: "inherit" });
  if (step.status === 0) return;
  cloud.kill();
  const why = step.error ? `could not start: ${step.error.message}`
    : step.signal ? `was ended by ${step.signal}` : `exited with status ${step.status}`;
  throw new Error(`${what} ${why}; its output is above. No end-to-end test ran.`);
}

export default async function setup(project: TestProject) {
  const { child, info } = await startCloud();
  buildStep("The interface build (vite build)", child, join(interfaceDir, "node_modules", ".bin", "vite"),
    ["build", "--logLevel", "warn"], {
      env: {
        ...process.env,
        NODE_ENV: "production",
        KORVANE_OUT_DIR: outDir,
        NEXT_PUBLIC_SERVER_API_URL: info.baseUrl,
        NEXT_PUBLIC_BACKEND_URL: info.backendUrl,
        NEXT_PUBLIC_BACKEND_KEY: info.backendKey,
      },
    });
  buildStep("The interface's post-build step (scripts/postbuild.mjs)", child, process.execPath,
    [join(interfaceDir, "scripts", "postbuild.mjs"), outDir]);

  // The window's policy, less the remote hosts: no inline scripts, no eval.
  const csp = [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob: ${info.baseUrl}`,
    `connect-src 'self' ${info.baseUrl}`,
    "font-src 'self' data:",
    "base-uri 'self'",
    "form-action 'self'",
  ].join("; ") + ";";
  const site = await startStaticServer(outDir, csp);

  project.provide("e2e", { appUrl: site.url, cloudUrl: info.baseUrl, backendKey: info.backendKey, demo: info.demo });

  return async () => {
    await site.close();
    child.kill("SIGTERM");
  };
}
