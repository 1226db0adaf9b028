'use strict';
// The jobs the stand-in cloud plays besides discovery, against a stand-in agent (a plain
// WebSocket on the control channel): refusals without an agent, and the generation jobs'
// messages and the records the REST endpoints read afterwards. Runs of flows need a
// browser; tests/control/jobs.test.js plays them through the real agent.
const test = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { createFakeCloud } = require('../server.js');
const { judge, urlMatches } = require('../execution.js');
const { flowsFromPages } = require('../tasks.js');

async function start() {
  const cloud = createFakeCloud();
  const info = await cloud.listen();
  cloud.ctx.tasks.config.stepMs = 1;
  const res = await fetch(`${info.baseUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: info.backendKey, 'Content-Type': 'application/json' },
    body: JSON.stringify(info.demo),
  });
  const { access_token: token } = await res.json();
  const api = async (method, path, body) => {
    const r = await fetch(`${info.baseUrl}/api/v1${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  return { cloud, info, api, projectId: cloud.ctx.backend.demoProjectId };
}

/** A stand-in agent on the control channel that keeps what the cloud sends it. */
async function connectAgent(baseUrl, cloud) {
  const ws = new WebSocket(`${baseUrl.replace('http', 'ws')}/ws/desktop/dt_jobs_test`);
  const messages = [];
  ws.on('message', (d) => messages.push(JSON.parse(d.toString('utf8'))));
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  while (!cloud.ctx.control.isOpen()) await new Promise((r) => setTimeout(r, 5));
  const until = async (check, what) => {
    const end = Date.now() + 5000;
    while (!check()) {
      if (Date.now() > end) throw new Error(`no ${what}; got ${JSON.stringify(messages.map((m) => m.type))}`);
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  const ofTask = (taskId) => messages.filter((m) => m.task_id === taskId);
  const finished = async (taskId) => {
    await until(() => ofTask(taskId).some((m) => m.type.endsWith(':complete') || m.type.endsWith(':error')), `end of ${taskId}`);
    return ofTask(taskId);
  };
  return { ws, messages, finished, close: () => ws.close() };
}

function visitShop(cloud, projectId, paths) {
  const session = cloud.ctx.rest.newSession({ project_id: projectId, start_url: `${cloud.ctx.baseUrl}/fixture/shop/`, status: 'completed' });
  for (const p of paths) {
    cloud.ctx.backend.tables.test_urls.push({ id: `u-${p}`, source_id: session.id, source_type: 'discovery', url: `${cloud.ctx.baseUrl}/fixture/shop/${p}`, url_type: 'visited' });
  }
  return session;
}

test('without a connected agent every job is refused at once with a clear message', async () => {
  const { cloud, api, projectId } = await start();
  try {
    const [flow] = (await (await fetch(`${cloud.ctx.baseUrl}/__test/tasks/shop-flows`, { method: 'POST', body: '{}' })).json()).flows;
    const cases = [
      ['run', 'POST', `/flows/${flow.id}/execute`, undefined, { status: 409, body: { detail: 'No desktop agent is connected' } }],
      ['flow generation', 'POST', '/flows/generate', { project_id: projectId }, { status: 200, body: { status: 'failed', message: 'No desktop agent is connected' } }],
      ['refinement', 'POST', `/flows/${flow.id}/refine`, undefined, { status: 200, body: { status: 'failed', message: 'No desktop agent is connected' } }],
      ['edge cases', 'POST', `/flows/projects/${projectId}/generate-fuzzing`, { parent_flow_id: flow.id, max_scenarios: 1 }, { status: 200, body: { status: 'failed', message: 'No desktop agent is connected' } }],
      ['personas', 'POST', '/personas/generate', { url: 'https://shop.example.test/', num_personas: 2 }, { status: 409, body: { detail: 'No desktop agent is connected' } }],
    ];
    for (const [name, method, path, body, expected] of cases) assert.deepEqual(await api(method, path, body), expected, name);
    assert.equal(cloud.ctx.rest.executions.length, 0, 'a refused run leaves no record');
    assert.equal(cloud.ctx.tasks.runs.length, 0);
  } finally {
    await cloud.close();
  }
});

test('flow generation makes flows from the pages the sessions visited and reports them', async () => {
  const { cloud, info, api, projectId } = await start();
  const agent = await connectAgent(info.baseUrl, cloud);
  try {
    visitShop(cloud, projectId, ['', 'products', 'products/lamp', 'contact']);
    const started = await api('POST', '/flows/generate', { project_id: projectId });
    assert.equal(started.body.status, 'running');
    const messages = await agent.finished(started.body.task_id);
    assert.deepEqual(messages.map((m) => m.type), ['generation:start', 'generation:progress', 'generation:progress', 'generation:progress', 'generation:complete']);
    // What the interface recognises a flow generation by, and what it announces and highlights.
    assert.ok(messages.every((m) => m.phase === 'generation' || m.phase === 'done'));
    const done = messages.at(-1);
    assert.equal(done.data.flows_generated, 2);
    assert.equal(done.data.project_id, projectId);

    const listed = (await api('GET', `/projects/${projectId}/flows`)).body.flows;
    assert.deepEqual(listed.map((f) => f.id), done.data.flow_ids);
    assert.deepEqual(listed.map((f) => f.name), ['Browse from the home page to desk lamp', 'Send a message through the contact form']);
    const journey = (await api('GET', `/flows/${listed[0].id}/steps`)).body.steps;
    assert.deepEqual(journey.map((s) => [s.step_number, s.action_type, s.element_text || s.action_url]), [
      [1, 'navigate', `${info.baseUrl}/fixture/shop/`],
      [2, 'click', 'Next: All products'],
      [3, 'click', 'Next: Desk lamp'],
    ]);
    assert.equal(listed[0].step_count, 3);

    // A second generation over the same pages makes nothing new.
    const again = await api('POST', '/flows/generate', { project_id: projectId });
    const second = (await agent.finished(again.body.task_id)).at(-1);
    assert.deepEqual(second.data, { flows_generated: 0, flow_ids: [], project_id: projectId });
  } finally {
    agent.close();
    await cloud.close();
  }
});

test('refinement changes the flow, edge cases add child flows, persona generation makes personas', async () => {
  const { cloud, info, api, projectId } = await start();
  const agent = await connectAgent(info.baseUrl, cloud);
  try {
    const bare = (await api('POST', '/flows', { name: 'Bare flow', project_id: projectId })).body.flow;
    await api('POST', `/flows/${bare.id}/steps`, { name: 'Open the shop', action_type: 'navigate', action_url: `${info.baseUrl}/fixture/shop/contact` });
    await api('POST', `/flows/${bare.id}/steps`, { name: 'Type the email', action_type: 'type', action_text: 'a@b.test', element_label: 'Email' });

    const refined = await api('POST', `/flows/${bare.id}/refine?custom_instructions=Check%20every%20page`);
    const refinement = await agent.finished(refined.body.task_id);
    assert.deepEqual(refinement.map((m) => m.type), ['refinement:start', 'refinement:progress', 'refinement:progress', 'refinement:complete']);
    assert.deepEqual(refinement.at(-1).data, { flow_refined: true, flow_id: bare.id, steps_changed: 2 });
    const flow = (await api('GET', `/flows/${bare.id}`)).body.flow;
    assert.match(flow.description, /Check every page/);
    assert.equal(flow.validation_results.semantic_description_quality, 0.92);
    const steps = (await api('GET', `/flows/${bare.id}/steps`)).body.steps;
    assert.deepEqual(steps.map((s) => s.assertions.map((a) => [a.assertion_type, a.expected_value])), [
      [['url_matches', '/fixture/shop/contact']],
      [['element_exists', 'Email']],
    ]);

    const fuzz = await api('POST', `/flows/projects/${projectId}/generate-fuzzing`, { parent_flow_id: bare.id, max_scenarios: 2, scenario_type_focus: ['field_length'] });
    const fuzzing = await agent.finished(fuzz.body.task_id);
    assert.equal(fuzzing.at(-1).type, 'fuzzing:complete');
    const { flow_ids: children, parent_flow_id: parent, flows_generated: n } = fuzzing.at(-1).data;
    assert.deepEqual([n, parent], [2, bare.id]);
    for (const id of children) {
      const child = (await api('GET', `/flows/${id}`)).body.flow;
      assert.equal(child.parent_flow_id, bare.id);
      const typed = (await api('GET', `/flows/${id}/steps`)).body.steps.find((s) => s.action_type === 'type');
      assert.notEqual(typed.action_text, 'a@b.test');
    }
    assert.equal((await api('GET', `/flows/${children[0]}/steps`)).body.steps[1].action_text.length, 300);

    const gen = await api('POST', '/personas/generate', { url: 'https://shop.example.test/', custom_context: 'Buyers of lamps', num_personas: 4 });
    const personas = await agent.finished(gen.body.task_id);
    assert.deepEqual(personas.map((m) => m.type), ['persona_generation:start', ...Array(4).fill('persona_generation:progress'), 'persona_generation:complete']);
    assert.deepEqual(personas.slice(1, -1).map((m) => m.details.agent_thoughts), [
      'A power user visiting shop.example.test.',
      'A novice visiting shop.example.test.',
      'An accessibility user visiting shop.example.test.',
      'A mobile-first shopper visiting shop.example.test.',
    ]);
    const { persona_ids: ids, personas_created: created } = personas.at(-1).data;
    assert.equal(created, 4);
    const made = [];
    for (const id of ids) made.push((await api('GET', `/personas/${id}`)).body);
    assert.deepEqual(made.map((p) => p.source), Array(4).fill('ai_generated'));
    assert.deepEqual(made.map((p) => p.description), [
      'Visits shop.example.test as a power user: find a product and check out in under a minute. Buyers of lamps',
      'Visits shop.example.test as a novice: understand what the site offers. Buyers of lamps',
      'Visits shop.example.test as an accessibility user: reach every page with the keyboard alone. Buyers of lamps',
      'Visits shop.example.test as a mobile-first shopper: browse products on a phone between meetings. Buyers of lamps',
    ]);
    assert.deepEqual(cloud.ctx.tasks.runs.map((r) => [r.kind, r.outcome]), [
      ['refinement', 'completed'],
      ['fuzzing', 'completed'],
      ['persona_generation', 'completed'],
    ]);
  } finally {
    agent.close();
    await cloud.close();
  }
});

test('a task whose agent goes away ends with its error', async () => {
  const { cloud, info, api, projectId } = await start();
  cloud.ctx.tasks.config.stepMs = 200;
  const agent = await connectAgent(info.baseUrl, cloud);
  try {
    const gen = await api('POST', '/personas/generate', { url: 'https://shop.example.test/', num_personas: 5 });
    while (!agent.messages.some((m) => m.type === 'persona_generation:start')) await new Promise((r) => setTimeout(r, 5));
    agent.close();
    const run = () => cloud.ctx.tasks.runs.find((r) => r.taskId === gen.body.task_id);
    const end = Date.now() + 5000;
    while (run().outcome === 'running' && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    assert.equal(run().outcome, 'failed: The desktop agent disconnected');
    void projectId;
  } finally {
    await cloud.close();
  }
});

test('assertions are judged from what the page shows', () => {
  const facts = { url: 'http://localhost:8000/fixture/shop/products', title: 'Products · Korvane Demo Shop', text: 'All products\nThree products in stock.', exists: true, visible: false };
  const cases = [
    [{ assertion_type: 'text_visible', expected_value: 'three PRODUCTS' }, 'passed'],
    [{ assertion_type: 'text_visible', expected_value: 'Thanks, we got your message' }, 'failed'],
    [{ assertion_type: 'url_matches', expected_value: '/fixture/shop/products' }, 'passed'],
    [{ assertion_type: 'url_matches', expected_value: '/fixture/shop/*/cart' }, 'failed'],
    [{ assertion_type: 'url_not_matches', expected_value: '*/admin' }, 'passed'],
    [{ assertion_type: 'page_title', expected_value: 'Korvane Demo Shop' }, 'passed'],
    [{ assertion_type: 'element_exists', expected_value: '#next' }, 'passed'],
    [{ assertion_type: 'element_visible', expected_value: '#next' }, 'failed'],
    [{ assertion_type: 'element_hidden', expected_value: '#next' }, 'passed'],
    [{ assertion_type: 'navigation_occurred', expected_value: 'yes' }, 'passed'],
    [{ assertion_type: 'visual_verification', expected_value: 'looks right' }, 'skipped'],
    [{ expected_value: 'anything' }, 'skipped'],
  ];
  for (const [a, status] of cases) {
    const r = judge(a, facts, 'http://localhost:8000/fixture/shop/');
    assert.equal(r.status, status, JSON.stringify(a));
    if (status === 'failed') assert.ok(r.error_message, 'a failure says why');
  }
  assert.equal(urlMatches('http://x/a/b/c', 'x/*/c'), true);
});

test('the generated flows of a full shop visit: a journey that passes and a contact form whose confirmation is missing', () => {
  const base = 'http://localhost:8000/fixture/shop/';
  const flows = flowsFromPages([base, `${base}products`, `${base}products/lamp`, `${base}contact`, 'https://elsewhere.test/about']);
  assert.deepEqual(flows.map((f) => f.name), [
    'Browse from the home page to desk lamp',
    'Send a message through the contact form',
    'Open elsewhere.test/about',
  ]);
  // Each step of the journey names the page its address must show.
  assert.deepEqual(flows[0].steps.map((s) => s.assertions.filter((a) => a.assertion_type === 'url_matches').map((a) => [a.description, a.expected_value])), [
    [],
    [['The address is the products page', '/fixture/shop/products']],
    [['The address is the desk lamp page', '/fixture/shop/products/lamp']],
  ]);
  const contact = flows[1].steps;
  assert.deepEqual(contact.map((s) => s.action_type), ['navigate', 'type', 'type', 'click']);
  assert.equal(contact[3].assertions[0].expected_value, 'Thanks, we got your message');
  // A visit that skipped the product list keeps the journey short and opens the lamp on its own.
  assert.deepEqual(flowsFromPages([base, `${base}products/lamp`]).map((f) => f.name), ['Open the desk lamp page']);
});
