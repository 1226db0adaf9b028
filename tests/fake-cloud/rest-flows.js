'use strict';
// Test hooks of the flow routes: what the interface sent (method, path and
// body of every flow request), answers forced to fail, and seeding of flows,
// steps, discovery sessions and visual contexts for the demo project.
//
//   GET    /__flows/calls      flow requests seen, oldest first
//   DELETE /__flows/calls      forget them
//   POST   /__flows/fail       {method, path, status, times?}: the next matching requests fail
//   POST   /__flows/seed       {flows?, steps?: {flowId: [...]}, sessions?, contexts?} → {projectId}
//   DELETE /__flows/projects   the demo user has no project until the next reset
//   POST   /__flows/reset      drop flows, steps, calls and forced failures; the demo
//                              project is again the demo user's only project

const crypto = require('node:crypto');
const { sendJson } = require('./http-util');

function attach(ctx, db) {
  const calls = [];
  let failures = [];
  const now = () => new Date().toISOString();
  const demoProject = ctx.backend && ctx.backend.tables.projects.find((p) => p.id === ctx.backend.demoProjectId);
  const demoProjectRow = demoProject ? { ...demoProject } : null;

  const readJson = (raw) => {
    try {
      return raw.length ? JSON.parse(raw.toString('utf8')) : undefined;
    } catch {
      return undefined;
    }
  };

  ctx.addRoute(async (req, res, url, raw) => {
    if (url.pathname.startsWith('/__flows/')) {
      const body = readJson(raw) || {};
      const route = `${req.method} ${url.pathname}`;
      if (route === 'GET /__flows/calls') sendJson(res, 200, calls);
      else if (route === 'DELETE /__flows/calls') {
        calls.length = 0;
        sendJson(res, 200, {});
      } else if (route === 'POST /__flows/fail') {
        failures.push({ method: body.method, path: body.path, status: body.status || 500, times: body.times || 1 });
        sendJson(res, 200, {});
      } else if (route === 'POST /__flows/reset') {
        db.flows.length = 0;
        db.steps.clear();
        db.sessions.length = 0;
        calls.length = 0;
        failures = [];
        if (ctx.backend) {
          ctx.backend.tables.test_flows.length = 0;
          ctx.backend.tables.test_flow_visual_context.length = 0;
          if (demoProjectRow) ctx.backend.tables.projects.splice(0, Infinity, { ...demoProjectRow });
        }
        sendJson(res, 200, {});
      } else if (route === 'DELETE /__flows/projects') {
        if (ctx.backend) ctx.backend.tables.projects.length = 0;
        sendJson(res, 200, {});
      } else if (route === 'POST /__flows/seed') {
        const projectId = ctx.backend.demoProjectId;
        for (const f of body.flows || []) {
          const flow = { id: crypto.randomUUID(), project_id: projectId, created_at: now(), updated_at: now(), ...f };
          db.flows.push(flow);
          if (!db.steps.has(flow.id)) db.steps.set(flow.id, []);
          if (flow.flow_id) ctx.backend.tables.test_flows.push({ id: flow.id, flow_id: flow.flow_id, name: flow.name, project_id: flow.project_id });
        }
        for (const [flowId, steps] of Object.entries(body.steps || {})) {
          db.steps.set(
            flowId,
            steps.map((s, i) => ({ id: crypto.randomUUID(), step_number: i + 1, ...s })),
          );
        }
        for (const s of body.sessions || []) db.sessions.push({ id: crypto.randomUUID(), project_id: projectId, created_at: now(), ...s });
        for (const c of body.contexts || []) ctx.backend.tables.test_flow_visual_context.push({ id: crypto.randomUUID(), ...c });
        sendJson(res, 200, { projectId, flows: db.flows, steps: Object.fromEntries(db.steps), sessions: db.sessions });
      } else sendJson(res, 404, { detail: 'Not Found' });
      return true;
    }
    if (!url.pathname.startsWith('/api/v1/') || !url.pathname.includes('/flows')) return false;
    calls.push({ method: req.method, path: url.pathname, query: url.search, body: readJson(raw) ?? null, at: Date.now() });
    const i = failures.findIndex((f) => f.method === req.method && url.pathname.includes(f.path));
    if (i >= 0) {
      const f = failures[i];
      if (--f.times <= 0) failures.splice(i, 1);
      sendJson(res, f.status, { detail: `forced failure ${f.status}` });
      return true;
    }
    return false;
  });
}

module.exports = { attach };
