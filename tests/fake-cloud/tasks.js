'use strict';
// The cloud's generation jobs, played against the connected agent over the control channel
// (they need no browser): each answers its start with a task id, then reports
// "<job>:start", one "<job>:progress" per thing it makes and "<job>:complete" with what it
// made, the pause between two reports being `stepMs`. The interface follows them by the
// task id (the agent forwards them as "test:status").
//   - flow generation (POST /api/v1/flows/generate): flows whose steps walk the pages that
//     the project's completed discovery sessions visited; on the demo shop a journey through
//     its pages (passes when run) and the contact form (its last assertion fails when run,
//     the shop shows no confirmation); completion data {flows_generated, flow_ids, project_id};
//   - refinement (POST /api/v1/flows/:id/refine): the flow's steps get descriptions and an
//     assertion each where they had none, the flow its quality figures and the instructions;
//     completion data {flow_refined, flow_id, steps_changed};
//   - edge cases (POST /api/v1/flows/projects/:id/generate-fuzzing): new child flows of the
//     parent with its steps and hostile input in place of its typed text; completion data
//     {flows_generated, flow_ids, parent_flow_id, project_id};
//   - persona generation (POST /api/v1/personas/generate): personas for the site from the
//     request's count and context; completion data {persona_ids, personas_created}.
// With no agent connected a start is refused at once with a clear message.
//
// Test hooks over HTTP:
//   POST /__test/tasks/config      {drive?: bool, stepMs?: number}
//        drive false: starts are answered as running, nothing is played
//   GET  /__test/tasks/runs        every played task: {taskId, kind, steps, outcome}
//   POST /__test/tasks/clear       forget the runs
//   POST /__test/tasks/shop-flows  {projectId?} the flows a generation makes from a full visit
//        of the demo shop, stored at once → {flows}

const crypto = require('node:crypto');
const { sendJson, testBody } = require('./http-util');
const { sleep } = require('./browser-driver');
const { PAGES, SITE } = require('./discovery');
const { NO_AGENT } = require('./execution');

const str = (v) => (typeof v === 'string' ? v : '');

// Hostile input of each kind of edge case, in place of a flow's typed text.
const EDGE_INPUTS = {
  boundary_value: { label: 'Boundary Values', inputs: ['', ' ', '0'] },
  invalid_format: { label: 'Invalid Format', inputs: ['not-an-email', 'buyer@@example', '31/02/2026'] },
  special_characters: { label: 'Special Characters', inputs: ["' OR 1=1 --", '<script>alert(1)</script>', 'Ünïcødé ✓ 漢字'] },
  field_length: { label: 'Field Length', inputs: ['x'.repeat(300), 'a', 'y'.repeat(5000)] },
  type_mismatch: { label: 'Type Mismatch', inputs: ['12345', 'true', '{"a":1}'] },
  required_field: { label: 'Required Field', inputs: ['', '', ''] },
  injection_attack: { label: 'Injection Attack', inputs: ['; rm -rf /', '{"$gt": ""}', '*)(uid=*'] },
  xss_variants: { label: 'XSS Variants', inputs: ['"><img src=x onerror=alert(1)>', 'javascript:alert(1)', '<svg onload=alert(1)>'] },
};
const DEFAULT_EDGE = 'boundary_value';

const PERSONAS = [
  { name: 'Dana Quick', archetype: 'power_user', technical_proficiency: 'high', interaction_pace: 'fast', exploration_style: 'goal_oriented',
    goals: ['Find a product and check out in under a minute', 'Use keyboard shortcuts and search'], constraints: ['Little patience for slow pages'] },
  { name: 'Sam First-Visit', archetype: 'novice', technical_proficiency: 'low', interaction_pace: 'slow', exploration_style: 'thorough',
    goals: ['Understand what the site offers', 'Contact the shop before buying'], constraints: ['Unsure about online payments'] },
  { name: 'Alex Keyboard', archetype: 'accessibility_user', technical_proficiency: 'medium', interaction_pace: 'slow', exploration_style: 'thorough',
    goals: ['Reach every page with the keyboard alone', 'Read every label with a screen reader'], constraints: ['Uses a screen reader', 'Cannot use a mouse'] },
  { name: 'Maya On-the-Go', archetype: 'mobile_first', technical_proficiency: 'medium', interaction_pace: 'fast', exploration_style: 'impulsive',
    goals: ['Browse products on a phone between meetings', 'Save items for later'], constraints: ['Small screen', 'Patchy connection'] },
  { name: 'Chris Comparer', archetype: 'power_user', technical_proficiency: 'high', interaction_pace: 'medium', exploration_style: 'thorough',
    goals: ['Compare every product before choosing', 'Read all details and prices'], constraints: ['Opens many tabs at once'] },
];

// Each persona archetype as the texts name it: "as an accessibility user".
const ROLES = { power_user: 'a power user', novice: 'a novice', accessibility_user: 'an accessibility user', mobile_first: 'a mobile-first shopper' };

const step = (fields) => ({ on_failure: 'stop', screenshot_on_failure: true, assertions: [], ...fields });
const assertion = (assertion_type, description, expected_value) => ({ assertion_type, description, expected_value });

/** The flows a generation makes from the visited pages of one site: {name, description, ..., steps}. */
function flowsFromPages(visited) {
  const flows = [];
  const shopPages = new Map();
  const others = [];
  for (const url of visited) {
    let u;
    try {
      u = new URL(url);
    } catch {
      continue;
    }
    const rest = u.pathname.startsWith(SITE) ? u.pathname.slice(SITE.length).replace(/\/$/, '') : null;
    const page = rest === null ? null : PAGES.find((p) => p.path === rest);
    if (page) shopPages.set(page.path, { ...page, url: `${u.origin}${SITE}${page.path}` });
    else if (!others.includes(url)) others.push(url);
  }
  // The journey: the shop's pages from its start as far as they were visited one after
  // another; the contact page has a flow of its own.
  const chain = [];
  for (const p of PAGES) {
    if (!shopPages.has(p.path) || p.path === 'contact') break;
    chain.push(shopPages.get(p.path));
  }
  if (chain.length >= 2) {
    const last = chain[chain.length - 1];
    flows.push({
      name: `Browse from the home page to ${last.heading.toLowerCase()}`,
      description: `A shopper opens the shop and follows its "Next" links to the ${last.heading.toLowerCase()} page.`,
      priority: 'high',
      tags: ['journey', 'navigation'],
      target_url: chain[0].url,
      steps: [
        step({ name: 'Open the shop', action_type: 'navigate', action_url: chain[0].url, url: chain[0].url, description: 'Start on the home page',
          assertions: [assertion('page_title', 'The shop is named in the title', 'Korvane Demo Shop'), assertion('text_visible', 'The welcome shows', chain[0].heading)] }),
        ...chain.slice(1).map((p) =>
          step({ name: `Go to ${p.heading.toLowerCase()}`, action_type: 'click', element_type: 'link', element_text: `Next: ${p.heading}`,
            element_position: 'below the page text', element_label: '', url: p.url, description: `Follow the link to ${p.heading.toLowerCase()}`,
            assertions: [assertion('url_matches', `The address is the ${p.title.split(' · ')[0].toLowerCase()} page`, `${SITE}${p.path}`), assertion('text_visible', 'The page heading shows', p.heading)] }),
        ),
      ],
    });
  }
  const contact = shopPages.get('contact');
  if (contact) {
    flows.push({
      name: 'Send a message through the contact form',
      description: 'A shopper writes to the shop and expects a confirmation that the message was sent.',
      priority: 'medium',
      tags: ['form', 'support'],
      target_url: contact.url,
      steps: [
        step({ name: 'Open the contact page', action_type: 'navigate', action_url: contact.url, url: contact.url, description: 'Start on the contact page',
          assertions: [assertion('text_visible', 'The contact heading shows', contact.heading)] }),
        step({ name: 'Enter the email address', action_type: 'type', action_text: 'buyer@example.test', action_clear: true, element_type: 'input field',
          element_text: '', element_position: 'in the form', element_label: 'Email', url: contact.url, description: 'Fill in who writes',
          assertions: [assertion('element_visible', 'The email field shows', 'input[name=email]')] }),
        step({ name: 'Write the message', action_type: 'type', action_text: 'Is the desk lamp available in black?', action_clear: true,
          element_type: 'text area', element_text: '', element_position: 'in the form', element_label: 'Message', url: contact.url, description: 'Ask a question' }),
        step({ name: 'Send the message', action_type: 'click', element_type: 'button', element_text: 'Send', element_position: 'below the form',
          element_label: '', url: contact.url, description: 'Submit the form',
          assertions: [assertion('text_visible', 'The shop confirms the message', 'Thanks, we got your message')] }),
      ],
    });
  }
  for (const p of PAGES) {
    if (!shopPages.has(p.path) || chain.includes(shopPages.get(p.path)) || p.path === 'contact') continue;
    const page = shopPages.get(p.path);
    flows.push({
      name: `Open the ${p.heading.toLowerCase()} page`,
      description: `The ${p.heading.toLowerCase()} page opens with its heading.`,
      priority: 'low',
      tags: ['smoke'],
      target_url: page.url,
      steps: [step({ name: `Open ${p.heading.toLowerCase()}`, action_type: 'navigate', action_url: page.url, url: page.url, description: 'Open the page',
        assertions: [assertion('text_visible', 'The page heading shows', p.heading)] })],
    });
  }
  for (const url of others) {
    const u = new URL(url);
    flows.push({
      name: `Open ${u.host}${u.pathname}`,
      description: `The page ${url} opens.`,
      priority: 'low',
      tags: ['smoke'],
      target_url: url,
      steps: [step({ name: `Open ${u.pathname}`, action_type: 'navigate', action_url: url, url, description: 'Open the page',
        assertions: [assertion('url_matches', 'The browser is on the page', u.pathname)] })],
    });
  }
  return flows;
}

function attach(_server, ctx) {
  const tasks = {
    config: { drive: true, stepMs: Number(process.env.FAKE_CLOUD_JOB_STEP_MS || 1500) },
    runs: [], // {taskId, kind, steps: [text], outcome}
  };
  ctx.tasks = tasks;
  const db = ctx.rest;
  const now = () => new Date().toISOString();

  /** Stores a flow with its steps, also in the backend's flow table (its slug resolves). */
  function storeFlow(projectId, { steps, ...fields }) {
    const flow = {
      id: crypto.randomUUID(),
      project_id: projectId,
      status: 'active',
      source: 'ai_generated',
      created_at: now(),
      updated_at: now(),
      ...fields,
      step_count: steps.length,
    };
    flow.flow_id = `${String(flow.name).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')}-${flow.id.slice(0, 8)}`;
    db.flows.push(flow);
    db.steps.set(flow.id, steps.map((s, i) => ({ id: crypto.randomUUID(), step_number: i + 1, ...s })));
    ctx.backend.tables.test_flows.push({ id: flow.id, flow_id: flow.flow_id, name: flow.name, project_id: projectId });
    return flow;
  }

  /** Why a task cannot start now, or null. */
  tasks.refusal = () => (tasks.config.drive && !ctx.control?.isOpen() ? NO_AGENT : null);

  /**
   * Plays one task: `work(report)` does the job, calling `report(message, percentage, details)`
   * between its parts, and answers the completion's message and data.
   */
  function play(kind, startMessage, work) {
    const taskId = crypto.randomUUID();
    if (!tasks.config.drive) return taskId;
    const run = { taskId, kind, steps: [], outcome: 'running' };
    tasks.runs.push(run);
    const tell = (type, fields) => {
      if (!ctx.control.isOpen()) throw new Error('The desktop agent disconnected');
      ctx.control.send([{ type, task_id: taskId, phase: kind === 'generation' ? 'generation' : kind, ...fields }]);
      run.steps.push(`${type} ${fields.message}`);
    };
    (async () => {
      await sleep(Math.min(tasks.config.stepMs, 500));
      tell(`${kind}:start`, { status: 'running', message: startMessage, percentage: 0 });
      const report = async (message, percentage, details) => {
        await sleep(tasks.config.stepMs);
        tell(`${kind}:progress`, { status: 'running', message, percentage: Math.min(Math.round(percentage), 99), ...(details ? { details } : {}) });
      };
      const { message, data } = await work(report);
      await sleep(tasks.config.stepMs);
      tell(`${kind}:complete`, { status: 'completed', message, percentage: 100, phase: 'done', data });
      run.outcome = 'completed';
    })().catch((e) => {
      run.outcome = `failed: ${e.message}`;
      if (ctx.control.isOpen()) {
        ctx.control.send([{ type: `${kind}:error`, task_id: taskId, status: 'failed', message: e.message, percentage: 0 }]);
      }
    });
    return taskId;
  }

  /** The pages the project's completed discovery sessions visited (else their start addresses). */
  function visitedPages(projectId) {
    const sessions = db.sessions.filter((s) => s.project_id === projectId && s.status === 'completed');
    const ids = new Set(sessions.map((s) => s.id));
    const urls = ctx.backend.tables.test_urls.filter((u) => ids.has(u.source_id) && u.url_type === 'visited').map((u) => u.url);
    for (const s of sessions) {
      const start = str(s.start_url) || str(s.target_url);
      if (!urls.length && start) urls.push(start);
    }
    return { sessions, urls: [...new Set(urls)] };
  }

  tasks.generateFlows = (projectId) =>
    play('generation', 'Generating flows from the discovery sessions...', async (report) => {
      const { sessions, urls } = visitedPages(projectId);
      await report(`Analyzing ${urls.length} visited page(s) of ${sessions.length} discovery session(s)`, 10, {
        action_display: 'Reading the visual contexts',
        agent_thoughts: `The sessions visited ${urls.join(', ') || 'no pages'}.`,
      });
      const taken = new Set(db.flows.filter((f) => f.project_id === projectId).map((f) => f.name));
      const planned = flowsFromPages(urls).filter((f) => !taken.has(f.name));
      const made = [];
      for (const [i, f] of planned.entries()) {
        await report(`Generating flow "${f.name}"`, 20 + (70 * i) / planned.length, {
          action_display: `Writing ${f.steps.length} steps`,
          agent_thoughts: f.description,
          agent_step_count: i + 1,
        });
        made.push(storeFlow(projectId, { ...f, discovery_session_id: sessions[0]?.id ?? null }).id);
      }
      return {
        message: made.length ? `Generated ${made.length} flow(s)` : 'No new flows: every flow of these pages exists',
        data: { flows_generated: made.length, flow_ids: made, project_id: projectId },
      };
    });

  tasks.refine = (flow, instructions) =>
    play('refinement', `Refining flow "${flow.name}"...`, async (report) => {
      const steps = db.steps.get(flow.id) || [];
      let changed = 0;
      for (const [i, s] of steps.entries()) {
        const before = JSON.stringify(s);
        if (!str(s.description)) s.description = `${str(s.name) || str(s.action_type)}, as a user would do it`;
        if (!Array.isArray(s.assertions) || !s.assertions.length) {
          const url = str(s.action_url) || str(s.url);
          if (s.action_type === 'navigate' && url) s.assertions = [assertion('url_matches', 'The browser is on the page', new URL(url, 'http://x').pathname)];
          else if (str(s.element_text) || str(s.element_label)) s.assertions = [assertion('element_exists', 'The target is on the page', str(s.element_label) || str(s.element_text))];
        }
        if (JSON.stringify(s) !== before) changed += 1;
        await report(`Improving step ${i + 1} of ${steps.length}: ${str(s.name)}`, ((i + 1) / (steps.length + 1)) * 100, {
          action_display: `Reviewing step ${i + 1}`,
          agent_thoughts: instructions ? `Following the instructions: ${instructions}` : 'Every step needs a description and something to check.',
        });
      }
      flow.validation_results = { semantic_description_quality: 0.92, steps_checked: steps.length };
      if (instructions) flow.description = `${str(flow.description)}${flow.description ? '\n\n' : ''}Refined with the instructions: ${instructions}`;
      flow.updated_at = now();
      return {
        message: `Flow refinement complete: ${changed} of ${steps.length} steps improved`,
        data: { flow_refined: true, flow_id: flow.id, steps_changed: changed },
      };
    });

  tasks.fuzz = (parent, body) =>
    play('fuzzing', `Generating edge case flows for "${parent.name}"...`, async (report) => {
      const focus = Array.isArray(body.scenario_type_focus) && typeof body.scenario_type_focus[0] === 'string' ? body.scenario_type_focus[0] : DEFAULT_EDGE;
      const kind = EDGE_INPUTS[focus] || { label: focus.replace(/_/g, ' ').replace(/\b\w/g, (c) => c.toUpperCase()), inputs: ['', 'x'.repeat(300), '<>'] };
      const count = Math.max(1, Math.min(Number(body.max_scenarios) || 1, 3));
      const made = [];
      for (let i = 0; i < count; i++) {
        const input = kind.inputs[i % kind.inputs.length];
        const shown = input.length > 40 ? `${input.slice(0, 40)}… (${input.length} characters)` : JSON.stringify(input);
        const name = `${parent.name}: ${kind.label}${count > 1 ? ` ${i + 1}` : ''}`;
        await report(`Generating edge case flow "${name}"`, ((i + 1) / (count + 1)) * 100, {
          action_display: `Trying ${shown}`,
          agent_thoughts: `Where the flow types text, ${kind.label.toLowerCase()} input tests how the site copes.${body.custom_instructions ? ` ${body.custom_instructions}` : ''}`,
        });
        const steps = (db.steps.get(parent.id) || []).map(({ id, step_number, ...s }) =>
          s.action_type === 'type' ? { ...s, action_text: input, description: `${str(s.description) || str(s.name)} with ${kind.label.toLowerCase()} input` } : { ...s },
        );
        made.push(
          storeFlow(parent.project_id, {
            name,
            description: `Edge case of "${parent.name}": ${kind.label.toLowerCase()} input ${shown}.`,
            priority: 'medium',
            tags: ['edge-case', focus],
            target_url: parent.target_url ?? null,
            parent_flow_id: parent.id,
            scenario_type: focus,
            steps,
          }).id,
        );
      }
      return {
        message: `Generated ${made.length} edge case flow(s)`,
        data: { flows_generated: made.length, flow_ids: made, parent_flow_id: parent.id, project_id: parent.project_id },
      };
    });

  tasks.generatePersonas = (body, user) =>
    play('persona_generation', `Visiting ${body.url} to learn who uses it...`, async (report) => {
      let host = body.url;
      try {
        host = new URL(body.url).host;
      } catch {
        // the request's text as it came
      }
      const count = Math.max(1, Math.min(Number(body.num_personas) || 3, 5));
      const context = str(body.custom_context).trim();
      const ids = [];
      for (let i = 0; i < count; i++) {
        const t = PERSONAS[i % PERSONAS.length];
        await report(`Defining persona "${t.name}"`, ((i + 1) / (count + 1)) * 100, {
          action_display: `Persona ${i + 1} of ${count}`,
          agent_thoughts: `${ROLES[t.archetype][0].toUpperCase()}${ROLES[t.archetype].slice(1)} visiting ${host}.`,
        });
        const persona = {
          id: crypto.randomUUID(),
          created_by: user?.id ?? 'cloud',
          ...t,
          description: `Visits ${host} as ${ROLES[t.archetype]}: ${t.goals[0].toLowerCase()}.${context ? ` ${context}` : ''}`,
          source: 'ai_generated',
          generation_prompt: context || null,
          is_active: true,
          created_at: now(),
          updated_at: now(),
          avatar_style: 'lorelei',
          avatar_seed: t.name,
        };
        db.personas.push(persona);
        ids.push(persona.id);
      }
      return { message: `Generated ${ids.length} persona(s)`, data: { persona_ids: ids, personas_created: ids.length } };
    });

  ctx.addRoute(async (req, res, url, raw) => {
    if (!url.pathname.startsWith('/__test/tasks/')) return false;
    const op = url.pathname.slice('/__test/tasks/'.length);
    const body = testBody(res, raw);
    if (body === undefined) return true;
    if (op === 'runs' && req.method === 'GET') sendJson(res, 200, tasks.runs);
    else if (op === 'config' && req.method === 'POST') {
      Object.assign(tasks.config, body);
      sendJson(res, 200, tasks.config);
    } else if (op === 'clear' && req.method === 'POST') {
      tasks.runs.length = 0;
      sendJson(res, 200, {});
    } else if (op === 'shop-flows' && req.method === 'POST') {
      const projectId = body.projectId || ctx.backend.demoProjectId;
      const base = `${ctx.baseUrl}${SITE}`;
      const flows = flowsFromPages(PAGES.map((p) => `${base}${p.path}`)).map((f) => storeFlow(projectId, f));
      sendJson(res, 200, { flows });
    } else sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });
}

module.exports = { attach, flowsFromPages };
