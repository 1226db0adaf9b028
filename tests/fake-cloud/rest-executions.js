'use strict';
// Test hooks for the persona and execution pages: seeding records that the
// cloud would hold (flows, executions with their step results, personas) and
// reading back what the interface sent to start runs.

const crypto = require('node:crypto');
const { sendJson } = require('./http-util');

function attach(_server, ctx) {
  const db = ctx.rest;
  db.executeBodies = [];
  db.personaGenerations = [];
  const now = () => new Date().toISOString();

  const seedFlow = (f, projectId) => {
    const flow = { id: crypto.randomUUID(), project_id: projectId, status: 'active', name: 'Seeded flow', created_at: now(), updated_at: now(), ...f };
    db.flows.push(flow);
    if (!db.steps.has(flow.id)) db.steps.set(flow.id, []);
    return flow;
  };
  const seedExecution = (e, projectId) => {
    const flow = db.flows.find((f) => f.id === e.flow_id);
    const execution = {
      id: crypto.randomUUID(),
      project_id: projectId,
      flow_name: flow?.name ?? '',
      project_name: 'Demo Shop',
      status: 'completed',
      steps_total: 0,
      steps_passed: 0,
      steps_failed: 0,
      total_duration_ms: null,
      started_at: now(),
      created_at: now(),
      completed_at: null,
      persona_id: null,
      persona_context: null,
      step_executions: [],
      ...e,
    };
    db.executions.push(execution);
    return execution;
  };
  const seedPersona = (p) => {
    const persona = {
      id: crypto.randomUUID(),
      created_by: 'seed',
      name: 'Seeded persona',
      description: '',
      archetype: null,
      goals: [],
      constraints: null,
      technical_proficiency: null,
      interaction_pace: null,
      exploration_style: null,
      source: 'manual',
      generation_prompt: null,
      is_active: true,
      created_at: now(),
      updated_at: now(),
      avatar_style: 'lorelei',
      avatar_seed: null,
      ...p,
    };
    db.personas.push(persona);
    return persona;
  };

  // Ahead of the generic /__fake/ hooks, which answer every other path under it.
  ctx.routes.unshift(async (req, res, url, raw) => {
    const p = url.pathname;
    if (!p.startsWith('/__fake/')) return false;
    const body = () => (raw.length ? JSON.parse(raw.toString('utf8')) : {});
    if (p === '/__fake/seed' && req.method === 'POST') {
      const input = body();
      const projectId = input.projectId || ctx.backend.demoProjectId;
      const flows = (input.flows || []).map((f) => seedFlow(f, projectId));
      const executions = (input.executions || []).map((e) => seedExecution(e, projectId));
      const personas = (input.personas || []).map(seedPersona);
      sendJson(res, 200, { projectId, flows, executions, personas });
      return true;
    }
    if (p === '/__fake/executions' && req.method === 'PATCH') {
      const { id, ...fields } = body();
      const execution = db.executions.find((e) => e.id === id);
      if (!execution) sendJson(res, 404, { detail: 'Execution not found' });
      else sendJson(res, 200, Object.assign(execution, fields));
      return true;
    }
    if (p === '/__fake/execute-bodies' && req.method === 'GET') {
      sendJson(res, 200, db.executeBodies);
      return true;
    }
    if (p === '/__fake/persona-generations' && req.method === 'GET') {
      sendJson(res, 200, db.personaGenerations);
      return true;
    }
    if (p === '/__fake/personas' && req.method === 'DELETE') {
      db.personas.length = 0;
      sendJson(res, 200, {});
      return true;
    }
    return false;
  });
}

module.exports = { attach };
