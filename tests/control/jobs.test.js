'use strict';
// The fake cloud playing the jobs besides discovery against the real agent (test host,
// Debian's chromium for the runs): a run of a flow launches the browser over the control
// channel and is driven through the DevTools bridge step by step, a stop ends it; flow
// generation, refinement, edge cases and persona generation report through the agent.
// Each job's results are read back through the REST endpoints the interface reads.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Agent, startCloud, signInDemo, until, chromiumAvailable, pidsWith } = require('./harness');

const TOKEN = 'dt_jobs_tests_0123456789abcdef';
const skip = chromiumAvailable() ? false : 'chromium is not installed';

// The REST interface as the signed-in demo user sees it.
async function signIn(baseUrl, cloud) {
  const token = await signInDemo(baseUrl, cloud);
  return async (method, path, body) => {
    const r = await fetch(`${baseUrl}/api/v1${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    assert.equal(r.status, 200, `${method} ${path}`);
    return r.json();
  };
}

async function connected(baseUrl) {
  const agent = Agent.start({ chromium: true });
  assert.equal((await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })).ok, null);
  await agent.waitEvent('control-channel:connected');
  return agent;
}

async function finish(agent, cloud) {
  try {
    await agent.stop();
  } finally {
    await agent.cleanup();
    await cloud.close();
  }
}

test('runs of flows through the agent: a passing run, a failing assertion, a stop', { skip }, async () => {
  const { cloud, baseUrl } = await startCloud();
  // Each step stays long enough for the screencast, which starts half a second after the start.
  cloud.ctx.execution.config.stepMs = 1000;
  const agent = await connected(baseUrl);
  try {
    const api = await signIn(baseUrl, cloud);
    const { flows } = await (await fetch(`${baseUrl}/__test/tasks/shop-flows`, { method: 'POST', body: '{}' })).json();
    const [journey, contact] = flows;
    const site = `${baseUrl}/fixture/shop/`;
    const runOf = (id) => cloud.ctx.execution.runs.find((r) => r.executionId === id);
    const statusesOf = (id) => agent.events('test:status').filter((e) => e.payload.execution_id === id).map((e) => e.payload);
    const ended = async (id) => {
      await until(() => runOf(id).outcome !== 'running', { timeoutMs: 90000, what: 'the run to end' });
      await until(() => statusesOf(id).some((p) => /:(complete|stopped|error)$/.test(p.type)), { timeoutMs: 10000, what: 'the end forwarded' });
      await agent.waitEvent('test:closed', { where: (e) => e.payload === id, timeoutMs: 20000 });
      await until(() => pidsWith(`korvane-browser-${id}`).length === 0, { what: 'browser gone', timeoutMs: 15000 });
      return api('GET', `/flow-executions/${id}`);
    };

    // 1. The journey: every step passes; the screencast shows it; the record holds each step.
    const { execution_id: first } = await api('POST', `/flows/${journey.id}/execute`);
    const passed = await ended(first);
    assert.equal(runOf(first).outcome, 'completed', JSON.stringify(runOf(first).steps));
    assert.deepEqual(runOf(first).steps, [
      'launch_browser sent',
      'browser_ready received',
      'execution:start sent',
      'step 1 passed',
      'step 2 passed',
      'step 3 passed',
      'execution:complete sent (completed)',
    ]);
    const statuses = statusesOf(first);
    assert.deepEqual(statuses.map((p) => p.type), ['execution:start', ...Array(6).fill('execution:progress'), 'execution:complete']);
    assert.equal(statuses[0].plan.length, 3);
    assert.equal(statuses[0].flow_id, journey.id);
    assert.equal(statuses[3].details.action_display, 'Clicking "Next: All products"');
    assert.equal(statuses[4].data.step_status, 'passed');
    assert.ok(agent.events('screencast:frame').some((e) => e.payload.session_id === first), 'the run was screencast');
    assert.equal(passed.status, 'completed');
    assert.deepEqual([passed.steps_total, passed.steps_passed, passed.steps_failed], [3, 3, 0]);
    assert.deepEqual(passed.step_executions.map((s) => [s.step_number, s.status, s.page_url]), [
      [1, 'passed', site],
      [2, 'passed', `${site}products`],
      [3, 'passed', `${site}products/lamp`],
    ]);
    for (const s of passed.step_executions) {
      assert.ok(cloud.ctx.backend.objects.get(s.screenshot_path)?.length > 1000, 'a real screenshot');
      assert.ok(s.duration_ms >= 0 && s.agent_reasoning && JSON.parse(s.agent_action).action);
      assert.ok(s.assertion_results.every((a) => a.status === 'passed'));
    }

    // 2. The contact form: the fields are typed into, the confirmation the last step asserts is missing.
    cloud.ctx.execution.config.stepMs = 300;
    const { execution_id: second } = await api('POST', `/flows/${contact.id}/execute`);
    const failed = await ended(second);
    assert.equal(failed.status, 'failed');
    assert.deepEqual(failed.step_executions.map((s) => s.status), ['passed', 'passed', 'passed', 'failed']);
    const last = failed.step_executions[3];
    assert.match(last.error_message, /^Assertion failed: The shop confirms the message/);
    assert.deepEqual(last.assertion_results.map((a) => [a.status, a.expected_value, a.actual_value]), [['failed', 'Thanks, we got your message', 'not on the page']]);
    const end = statusesOf(second).at(-1);
    assert.deepEqual([end.type, end.status], ['execution:complete', 'failed']);
    assert.match(end.message, /^Execution failed at step 4/);

    // 3. A stop: the run ends after its current step, the rest is skipped, the browser closes.
    cloud.ctx.execution.config.stepMs = 1500;
    const { execution_id: third } = await api('POST', `/flows/${journey.id}/execute`);
    await agent.waitEvent('test:status', { where: (e) => e.payload.execution_id === third && e.payload.type === 'execution:progress', timeoutMs: 30000 });
    assert.deepEqual(await api('POST', `/flows/${journey.id}/executions/${third}/cancel`), { status: 'cancelled' });
    const stopped = await ended(third);
    assert.equal(runOf(third).outcome, 'cancelled');
    assert.equal(runOf(third).steps.at(-1), 'execution:stopped sent');
    assert.equal(statusesOf(third).at(-1).type, 'execution:stopped');
    assert.equal(stopped.status, 'cancelled');
    assert.ok(stopped.step_executions.at(-1).status === 'skipped', 'the steps after the stop are skipped');

    const listed = await api('GET', `/projects/${cloud.ctx.backend.demoProjectId}/executions`);
    assert.deepEqual(listed.executions.map((e) => e.status), ['completed', 'failed', 'cancelled']);
  } finally {
    await finish(agent, cloud);
  }
});

test('flow generation, refinement, edge cases and persona generation report through the agent', async () => {
  const { cloud, baseUrl } = await startCloud();
  cloud.ctx.tasks.config.stepMs = 20;
  const agent = await connected(baseUrl);
  try {
    const api = await signIn(baseUrl, cloud);
    const projectId = cloud.ctx.backend.demoProjectId;
    // A finished discovery of the shop that visited every page.
    const session = cloud.ctx.rest.newSession({ project_id: projectId, start_url: `${baseUrl}/fixture/shop/`, status: 'completed' });
    for (const p of ['', 'products', 'products/lamp', 'contact']) {
      cloud.ctx.backend.tables.test_urls.push({ id: p, source_id: session.id, source_type: 'discovery', url: `${baseUrl}/fixture/shop/${p}`, url_type: 'visited' });
    }
    const forwarded = async (taskId) => {
      const ofTask = () => agent.events('test:status').filter((e) => e.payload.task_id === taskId).map((e) => e.payload);
      await until(() => ofTask().some((p) => p.type.endsWith(':complete')), { timeoutMs: 15000, what: `completion of ${taskId} forwarded` });
      return ofTask();
    };

    const generation = await api('POST', '/flows/generate', { project_id: projectId });
    assert.equal(generation.status, 'running');
    const g = await forwarded(generation.task_id);
    assert.deepEqual(g.map((p) => p.type), ['generation:start', 'generation:progress', 'generation:progress', 'generation:progress', 'generation:complete']);
    const { flow_ids: made } = g.at(-1).data;
    const { flows } = await api('GET', `/projects/${projectId}/flows`);
    assert.deepEqual(flows.map((f) => f.id), made);
    assert.ok(flows.every((f) => f.discovery_session_id === session.id));

    const refinement = await api('POST', `/flows/${made[0]}/refine`);
    const r = await forwarded(refinement.task_id);
    assert.equal(r.at(-1).data.flow_refined, true);
    assert.ok((await api('GET', `/flows/${made[0]}`)).flow.validation_results);

    const fuzzing = await api('POST', `/flows/projects/${projectId}/generate-fuzzing`, { parent_flow_id: made[1], max_scenarios: 1, scenario_type_focus: ['special_characters'] });
    const f = await forwarded(fuzzing.task_id);
    const [child] = f.at(-1).data.flow_ids;
    assert.equal((await api('GET', `/flows/${child}`)).flow.parent_flow_id, made[1]);
    const typed = (await api('GET', `/flows/${child}/steps`)).steps.filter((s) => s.action_type === 'type').map((s) => s.action_text);
    assert.deepEqual(typed, ["' OR 1=1 --", "' OR 1=1 --"]);

    const personas = await api('POST', '/personas/generate', { url: `${baseUrl}/fixture/shop/`, num_personas: 2 });
    const p = await forwarded(personas.task_id);
    const ids = p.at(-1).data.persona_ids;
    assert.deepEqual((await Promise.all(ids.map((id) => api('GET', `/personas/${id}`)))).map((x) => x.archetype), ['power_user', 'novice']);
    assert.equal((await api('GET', '/personas')).total, 2);
  } finally {
    await finish(agent, cloud);
  }
});
