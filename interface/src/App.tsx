import { lazy, Suspense, type ReactNode } from "react";
import { createBrowserRouter, Navigate, Outlet, RouterProvider, ScrollRestoration } from "react-router";
import { ROUTES } from "@/config/constants";
import { LoginPage } from "@/features/auth/LoginPage";
import { AppLayout } from "@/features/layout/AppLayout";
import { ProjectsPage } from "@/features/projects/ProjectsPage";
import { NotFound } from "@/pages/NotFound";
const PersonasPage = lazy(() => import("@/features/personas/components/PersonasPage").then((m) => ({ default: m.PersonasPage })));
const ExecutionsPage = lazy(() => import("@/features/executions/components/ExecutionsPage").then((m) => ({ default: m.ExecutionsPage })));
const ExecutionDetailsPage = lazy(() =>
  import("@/features/executions/components/ExecutionDetailsPage").then((m) => ({ default: m.ExecutionDetailsPage })),
);
const FlowsPage = lazy(() => import("@/features/flows/components/FlowsPage").then((m) => ({ default: m.FlowsPage })));
const NewFlowPage = lazy(() => import("@/features/flows/components/CreationPages").then((m) => ({ default: m.NewFlowPage })));
const GenerateFlowsPage = lazy(() => import("@/features/flows/components/CreationPages").then((m) => ({ default: m.GenerateFlowsPage })));
const FlowDetailsRedirect = lazy(() => import("@/features/flows/components/CreationPages").then((m) => ({ default: m.FlowDetailsRedirect })));
const SettingsPage = lazy(() => import("@/features/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));
const NewDiscoveryPage = lazy(() => import("@/features/discovery/NewDiscoveryPage").then((m) => ({ default: m.NewDiscoveryPage })));
const DiscoverySessionsPage = lazy(() =>
  import("@/features/discovery/DiscoverySessionsPage").then((m) => ({ default: m.DiscoverySessionsPage })),
);
const DiscoverySessionDetailsPage = lazy(() =>
  import("@/features/discovery/DiscoverySessionDetailsPage").then((m) => ({ default: m.DiscoverySessionDetailsPage })),
);
const page = (node: ReactNode) => <Suspense fallback={null}>{node}</Suspense>;

/** Every route: a page opens at its top; back and forward return to where the user was. */
function Root() {
  return (
    <>
      <ScrollRestoration />
      <Outlet />
    </>
  );
}

// Every route of the exported site; the native asset server answers unknown
// paths with index.html, so the router alone decides what a path shows.
export const router = createBrowserRouter([
  {
    element: <Root />,
    children: [
      { path: "/", element: <Navigate to={ROUTES.projects} replace /> },
      { path: "/login", element: <LoginPage /> },
      {
        element: <AppLayout />,
        children: [
          { path: "/projects", element: <ProjectsPage /> },
          { path: "/discovery/new", element: page(<NewDiscoveryPage />) },
          { path: "/discovery/sessions", element: page(<DiscoverySessionsPage />) },
          { path: "/discovery/sessions/details", element: page(<DiscoverySessionDetailsPage />) },
          { path: "/flows", element: page(<FlowsPage />) },
          { path: "/flows/new", element: page(<NewFlowPage />) },
          { path: "/flows/generate", element: page(<GenerateFlowsPage />) },
          { path: "/flows/details", element: page(<FlowDetailsRedirect />) },
          { path: "/executions", element: page(<ExecutionsPage />) },
          { path: "/executions/details", element: page(<ExecutionDetailsPage />) },
          { path: "/personas", element: page(<PersonasPage />) },
          { path: "/settings", element: page(<SettingsPage />) },
        ],
      },
      { path: "/404", element: <NotFound /> },
      { path: "/404.html", element: <NotFound /> },
      { path: "*", element: <NotFound /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
