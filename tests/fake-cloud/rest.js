'use strict';
// The cloud's REST interface under /api/v1/ as the interface calls it. Every
// route needs the backend session's access token as a bearer token.

const crypto = require('node:crypto');
const { router, sendJson, sendText } = require('./http-util');

function attach(server, ctx) {
  const db = { flows: [], steps: new Map(), executions: [], sessions: [], personas: [] };
  ctx.rest = db;
  const r = router();
  const now = () => new Date().toISOString();
  const find = (list, id) => list.find((x) => x.id === id);
  const notFound = (res, what) => sendJson(res, 404, { detail: `${what} not found` });

  r.post('/api/v1/desktop/generate-token', ({ res, user }) => {
    const token = `dt_${crypto.randomBytes(24).toString('hex')}`;
    ctx.desktopTokens.set(token, { userId: user.id, email: user.email, issuedAt: Date.now() });
    sendJson(res, 200, { token, expires_in: 3600 });
  });

  r.get('/api/v1/projects/:id/summary', ({ res, params }) => {
    const sessions = db.sessions.filter((s) => s.project_id === params.id);
    const contexts = (ctx.backend?.tables.test_flow_visual_context || []).filter((c) =>
      sessions.some((s) => s.id === c.discovered_in_session_id),
    );
    sendJson(res, 200, {
      sessions_count: sessions.length,
      flows_count: db.flows.filter((f) => f.project_id === params.id).length,
      visual_contexts_count: contexts.length,
      completed_sessions_count: sessions.filter((s) => s.status === 'completed').length,
      running_sessions_count: sessions.filter((s) => s.status === 'running').length,
    });
  });

  // Flows and their steps.
  r.post('/api/v1/flows', ({ res, body }) => {
    if (!body?.name || !body?.project_id) return sendJson(res, 422, { detail: 'name and project_id are required' });
    const flow = { id: crypto.randomUUID(), status: 'draft', created_at: now(), updated_at: now(), ...body };
    db.flows.push(flow);
    db.steps.set(flow.id, []);
    sendJson(res, 201, { flow });
  });
  r.get('/api/v1/projects/:id/flows', ({ res, params, query }) => {
    let flows = db.flows.filter((f) => f.project_id === params.id);
    if (query.get('status')) flows = flows.filter((f) => f.status === query.get('status'));
    if (query.get('search')) flows = flows.filter((f) => String(f.name).toLowerCase().includes(query.get('search').toLowerCase()));
    if (query.get('session_id')) flows = flows.filter((f) => f.discovery_session_id === query.get('session_id'));
    const offset = Number(query.get('offset') || 0);
    const limit = Number(query.get('limit') || 100);
    sendJson(res, 200, { flows: flows.slice(offset, offset + limit), total: flows.length });
  });
  r.get('/api/v1/flows/:id', ({ res, params }) => {
    const flow = find(db.flows, params.id);
    return flow ? sendJson(res, 200, { flow }) : notFound(res, 'Flow');
  });
  r.put('/api/v1/flows/:id', ({ res, params, body }) => {
    const flow = find(db.flows, params.id);
    if (!flow) return notFound(res, 'Flow');
    Object.assign(flow, body || {}, { id: flow.id, updated_at: now() });
    sendJson(res, 200, { flow });
  });
  r.delete('/api/v1/flows/:id', ({ res, params }) => {
    if (!find(db.flows, params.id)) return notFound(res, 'Flow');
    db.flows = db.flows.filter((f) => f.id !== params.id);
    db.steps.delete(params.id);
    sendText(res, 200, '');
  });
  r.post('/api/v1/flows/generate', ({ res, body }) => {
    if (!body?.project_id) return sendJson(res, 422, { detail: 'project_id is required' });
    const refusal = ctx.tasks?.refusal();
    if (refusal) return sendJson(res, 200, { status: 'failed', message: refusal });
    const taskId = ctx.tasks ? ctx.tasks.generateFlows(body.project_id) : crypto.randomUUID();
    sendJson(res, 200, { status: 'running', message: 'Flow generation started', task_id: taskId });
  });
  r.get('/api/v1/flows/:id/steps', ({ res, params }) => {
    if (!db.steps.has(params.id)) return notFound(res, 'Flow');
    sendJson(res, 200, { steps: db.steps.get(params.id) });
  });
  r.post('/api/v1/flows/:id/steps', ({ res, params, body }) => {
    const steps = db.steps.get(params.id);
    if (!steps) return notFound(res, 'Flow');
    const step = { id: crypto.randomUUID(), step_number: steps.length + 1, ...body };
    steps.push(step);
    steps.sort((a, b) => (a.step_number ?? 0) - (b.step_number ?? 0));
    sendJson(res, 201, { step });
  });
  r.patch('/api/v1/flows/:id/steps/:stepId', ({ res, params, body }) => {
    const step = (db.steps.get(params.id) || []).find((s) => s.id === params.stepId);
    if (!step) return notFound(res, 'Step');
    Object.assign(step, body || {}, { id: step.id });
    sendJson(res, 200, { step });
  });
  r.delete('/api/v1/flows/:id/steps/:stepId', ({ res, params }) => {
    const steps = db.steps.get(params.id) || [];
    const i = steps.findIndex((s) => s.id === params.stepId);
    if (i < 0) return notFound(res, 'Step');
    steps.splice(i, 1);
    steps.forEach((s, n) => (s.step_number = n + 1));
    sendText(res, 200, '');
  });
  r.post('/api/v1/flows/:id/steps/:stepId/move', ({ res, params, body }) => {
    const steps = db.steps.get(params.id) || [];
    const i = steps.findIndex((s) => s.id === params.stepId);
    // Positions count from 1, as step numbers do.
    const target = Number(body?.target_position);
    if (i < 0) return notFound(res, 'Step');
    if (!Number.isInteger(target) || target < 1 || target > steps.length) return sendJson(res, 422, { detail: 'invalid target_position' });
    const [step] = steps.splice(i, 1);
    steps.splice(target - 1, 0, step);
    steps.forEach((s, n) => (s.step_number = n + 1));
    sendJson(res, 200, { steps });
  });
  r.post('/api/v1/flows/:id/refine', ({ res, params, query }) => {
    const flow = find(db.flows, params.id);
    if (!flow) return notFound(res, 'Flow');
    const refusal = ctx.tasks?.refusal();
    if (refusal) return sendJson(res, 200, { status: 'failed', message: refusal });
    const taskId = ctx.tasks ? ctx.tasks.refine(flow, query.get('custom_instructions') || '') : crypto.randomUUID();
    sendJson(res, 200, { task_id: taskId, status: 'running', message: 'Refinement started' });
  });
  r.post('/api/v1/flows/projects/:projectId/generate-fuzzing', ({ res, body }) => {
    if (!body?.parent_flow_id || !find(db.flows, body.parent_flow_id)) {
      return sendJson(res, 200, { status: 'failed', message: 'Parent flow not found' });
    }
    const refusal = ctx.tasks?.refusal();
    if (refusal) return sendJson(res, 200, { status: 'failed', message: refusal });
    const parent = find(db.flows, body.parent_flow_id);
    sendJson(res, 200, { status: 'running', task_id: ctx.tasks ? ctx.tasks.fuzz(parent, body) : crypto.randomUUID() });
  });

  // Executions.
  r.post('/api/v1/flows/:id/execute', ({ res, params, body }) => {
    const flow = find(db.flows, params.id);
    if (!flow) return notFound(res, 'Flow');
    db.executeBodies?.push({ flowId: flow.id, body: body ?? null });
    // The run needs the agent's browser: without a connected agent it is refused at once.
    const refusal = ctx.execution?.refusal(flow);
    if (refusal) return sendJson(res, refusal.status, { detail: refusal.detail });
    const execution = {
      id: crypto.randomUUID(),
      flow_id: flow.id,
      flow_name: flow.name ?? '',
      project_id: flow.project_id,
      status: 'running',
      steps_total: (db.steps.get(flow.id) || []).length,
      steps_passed: 0,
      steps_failed: 0,
      total_duration_ms: null,
      started_at: now(),
      step_executions: [],
      browser_profile_id: body?.browser_profile_id ?? null,
      persona_id: body?.persona_id ?? null,
      created_at: now(),
    };
    db.executions.push(execution);
    ctx.execution?.begin(execution, flow);
    sendJson(res, 200, { execution_id: execution.id });
  });
  r.post('/api/v1/flows/:id/executions/:executionId/cancel', ({ res, params }) => {
    const execution = find(db.executions, params.executionId);
    if (!execution || execution.flow_id !== params.id) return notFound(res, 'Execution');
    // A played run stops after its current step and reports "execution:stopped".
    ctx.execution?.cancel(execution.id);
    execution.status = 'cancelled';
    sendJson(res, 200, { status: 'cancelled' });
  });
  r.get('/api/v1/flow-executions/:id', ({ res, params }) => {
    const execution = find(db.executions, params.id);
    return execution ? sendJson(res, 200, execution) : notFound(res, 'Execution');
  });
  r.get('/api/v1/projects/:id/executions', ({ res, params, query }) => {
    let items = db.executions.filter((e) => e.project_id === params.id);
    if (query.get('status')) items = items.filter((e) => e.status === query.get('status'));
    const limit = Number(query.get('limit') || 20);
    const offset = Number(query.get('offset') || 0);
    sendJson(res, 200, { executions: items.slice(offset, offset + limit), total: items.length, limit, offset });
  });

  // Discovery sessions. One record serves the REST list, the progress read and the
  // backend's "test_flow_discovery_sessions" row; discovery.js plays the job itself.
  db.newSession = (fields) => {
    const session = {
      id: crypto.randomUUID(),
      project_id: null,
      start_url: '',
      custom_instructions: null,
      excluded_urls: [],
      status: 'running',
      current_phase: 'discovery',
      started_at: now(),
      completed_at: null,
      pages_explored: 0,
      screenshots_captured: 0,
      visual_states_identified: 0,
      contextual_summary: '',
      error_message: null,
      created_at: now(),
      ...fields,
    };
    db.sessions.push(session);
    ctx.backend?.tables.test_flow_discovery_sessions.push(session);
    return session;
  };
  r.post('/api/v1/discovery/sessions', ({ res, body, raw }) => {
    ctx.discovery?.record(raw.toString('utf8'), body);
    if (!body?.url || !body?.project_id) return sendJson(res, 422, { detail: 'url and project_id are required' });
    const session = db.newSession({
      project_id: body.project_id,
      start_url: body.url,
      custom_instructions: body.custom_instructions ?? null,
      excluded_urls: Array.isArray(body.excluded_urls) ? body.excluded_urls : [],
    });
    ctx.discovery?.begin(session);
    sendJson(res, 200, { session_id: session.id, status: session.status });
  });
  r.get('/api/v1/discovery/sessions/:id', ({ res, params }) => {
    const session = find(db.sessions, params.id);
    return session ? sendJson(res, 200, session) : notFound(res, 'Discovery session');
  });
  r.delete('/api/v1/discovery/sessions/:id', ({ res, params }) => {
    if (!find(db.sessions, params.id)) return notFound(res, 'Discovery session');
    db.sessions = db.sessions.filter((s) => s.id !== params.id);
    if (ctx.backend) {
      const rows = ctx.backend.tables.test_flow_discovery_sessions;
      rows.splice(0, rows.length, ...rows.filter((s) => s.id !== params.id));
    }
    sendText(res, 200, '');
  });
  r.post('/api/v1/discovery/sessions/:id/stop', ({ res, params }) => {
    const session = find(db.sessions, params.id);
    if (!session) return notFound(res, 'Discovery session');
    // A played job stops after its current page and reports "discovery:stopped".
    if (ctx.discovery?.stop(session.id)) session.status = 'stopping';
    else {
      session.status = 'stopped';
      session.completed_at = session.completed_at || now();
    }
    sendJson(res, 200, { status: session.status });
  });
  r.get('/api/v1/projects/:id/sessions', ({ res, params, query }) => {
    let sessions = db.sessions.filter((s) => s.project_id === params.id);
    if (query.get('status')) sessions = sessions.filter((s) => s.status === query.get('status'));
    if (query.get('search')) sessions = sessions.filter((s) => String(s.start_url).includes(query.get('search')));
    sessions = [...sessions].sort((a, b) => String(b.started_at).localeCompare(String(a.started_at)));
    const page = Number(query.get('page') || 0);
    const size = Number(query.get('page_size') || 10);
    sendJson(res, 200, { sessions: sessions.slice(page * size, page * size + size), total: sessions.length });
  });

  // Personas.
  r.get('/api/v1/personas', ({ res, query }) => {
    let personas = db.personas;
    if (query.has('is_active')) personas = personas.filter((p) => String(p.is_active) === query.get('is_active'));
    if (query.get('search')) personas = personas.filter((p) => String(p.name).toLowerCase().includes(query.get('search').toLowerCase()));
    const offset = Number(query.get('offset') || 0);
    const limit = Number(query.get('limit') || 100);
    sendJson(res, 200, { personas: personas.slice(offset, offset + limit), total: personas.length });
  });
  r.get('/api/v1/personas/:id', ({ res, params }) => {
    const persona = find(db.personas, params.id);
    return persona ? sendJson(res, 200, persona) : notFound(res, 'Persona');
  });
  r.post('/api/v1/personas', ({ res, body }) => {
    if (!body?.name) return sendJson(res, 422, { detail: 'name is required' });
    const persona = { id: crypto.randomUUID(), is_active: true, created_at: now(), ...body };
    db.personas.push(persona);
    sendJson(res, 201, persona);
  });
  r.put('/api/v1/personas/:id', ({ res, params, body }) => {
    const persona = find(db.personas, params.id);
    if (!persona) return notFound(res, 'Persona');
    Object.assign(persona, body || {}, { id: persona.id });
    sendJson(res, 200, persona);
  });
  r.delete('/api/v1/personas/:id', ({ res, params }) => {
    if (!find(db.personas, params.id)) return notFound(res, 'Persona');
    db.personas = db.personas.filter((p) => p.id !== params.id);
    sendJson(res, 200, { deleted: true });
  });
  r.post('/api/v1/personas/generate', ({ res, body, user }) => {
    if (!body?.url) return sendJson(res, 422, { detail: 'url is required' });
    const refusal = ctx.tasks?.refusal();
    if (refusal) return sendJson(res, 409, { detail: refusal });
    const taskId = ctx.tasks ? ctx.tasks.generatePersonas(body, user) : crypto.randomUUID();
    db.personaGenerations?.push({ task_id: taskId, body });
    sendJson(res, 200, { task_id: taskId });
  });

  require('./rest-executions').attach(server, ctx);
  require('./rest-flows').attach(ctx, db);
  require('./discovery').attach(server, ctx);
  require('./execution').attach(server, ctx);
  require('./tasks').attach(server, ctx);

  ctx.addRoute(async (req, res, url, raw) => {
    if (!url.pathname.startsWith('/api/v1/')) return false;
    const user = ctx.userOf(req);
    if (!user) {
      sendJson(res, 401, { detail: 'Not authenticated' });
      return true;
    }
    let body;
    try {
      body = raw.length ? JSON.parse(raw.toString('utf8')) : undefined;
    } catch {
      sendJson(res, 400, { detail: 'Request body is not valid JSON' });
      return true;
    }
    const routed = await r.handle(req, res, url, body, { user, raw });
    if (!routed) sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });
}

module.exports = { attach };
