'use strict';
// A run of a flow played by the stand-in cloud against a stand-in agent that launches
// Debian's chromium itself and hands its DevTools socket to the bridge (the relay the real
// agent's bridge uses, without the agent's hop). tests/control/jobs.test.js plays the same
// through the real agent.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const WebSocket = require('ws');
const { createFakeCloud } = require('../server.js');

const CHROMIUM = '/usr/lib/chromium/chromium';
const skip = fs.existsSync(CHROMIUM) ? false : 'chromium is not installed';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The agent's part: launch on "launch_browser", report ready, end the browser after the run. */
async function standInAgent(baseUrl) {
  const ws = new WebSocket(`${baseUrl.replace('http', 'ws')}/ws/desktop/dt_execution_test`);
  const messages = [];
  const browsers = new Map();
  const dirs = [];
  ws.on('message', async (d) => {
    const m = JSON.parse(d.toString('utf8'));
    messages.push(m);
    if (m.type === 'launch_browser') {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-cloud-browser-'));
      dirs.push(dir);
      const child = spawn(CHROMIUM, ['--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-port=0', `--user-data-dir=${dir}`, '--window-size=1280,720', 'about:blank'], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      browsers.set(m.session_id, child);
      let err = '';
      const url = await new Promise((resolve) => {
        child.stderr.on('data', (c) => {
          err += c;
          const found = /DevTools listening on (ws:\/\/\S+)/.exec(err);
          if (found) resolve(found[1]);
        });
      });
      const res = await fetch(`${baseUrl}/__test/bridge/attach`, { method: 'POST', body: JSON.stringify({ session: m.session_id, url }) });
      assert.deepEqual(await res.json(), { attached: true });
      ws.send(JSON.stringify({ type: 'browser_ready', session_id: m.session_id }));
    }
    if (/^execution:(complete|stopped|error)$/.test(m.type)) browsers.get(m.execution_id)?.kill();
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    messages,
    async close() {
      ws.close();
      for (const b of browsers.values()) {
        if (b.exitCode === null) {
          const gone = new Promise((r) => b.once('exit', r));
          b.kill();
          await gone;
        }
      }
      for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('a run drives the browser step by step, keeps its record current and fails on a missing confirmation', { skip }, async () => {
  const cloud = createFakeCloud();
  const info = await cloud.listen();
  cloud.ctx.execution.config.stepMs = 1;
  const agent = await standInAgent(info.baseUrl);
  try {
    while (!cloud.ctx.control.isOpen()) await sleep(5);
    const { flows } = await (await fetch(`${info.baseUrl}/__test/tasks/shop-flows`, { method: 'POST', body: '{}' })).json();
    const [journey, contact] = flows;
    const auth = await (
      await fetch(`${info.baseUrl}/auth/v1/token?grant_type=password`, {
        method: 'POST',
        headers: { apikey: info.backendKey, 'Content-Type': 'application/json' },
        body: JSON.stringify(info.demo),
      })
    ).json();
    const headers = { Authorization: `Bearer ${auth.access_token}` };
    const runOf = (id) => cloud.ctx.execution.runs.find((r) => r.executionId === id);
    const play = async (flow) => {
      const { execution_id: id } = await (await fetch(`${info.baseUrl}/api/v1/flows/${flow.id}/execute`, { method: 'POST', headers })).json();
      // The record follows each step while the run goes on.
      const seen = new Set();
      const end = Date.now() + 60_000;
      while (runOf(id).outcome === 'running' && Date.now() < end) {
        const r = await (await fetch(`${info.baseUrl}/api/v1/flow-executions/${id}`, { headers })).json();
        seen.add(r.step_executions.map((s) => s.status).join(','));
        await sleep(20);
      }
      return { id, seen, record: await (await fetch(`${info.baseUrl}/api/v1/flow-executions/${id}`, { headers })).json() };
    };

    const passed = await play(journey);
    assert.equal(runOf(passed.id).outcome, 'completed', JSON.stringify(runOf(passed.id).steps));
    assert.deepEqual([passed.record.status, passed.record.steps_passed, passed.record.steps_failed], ['completed', 3, 0]);
    assert.ok(passed.seen.has('pending,pending,pending'), 'the record starts with every step pending');
    assert.ok([...passed.seen].some((s) => s.startsWith('passed,')), 'the record shows finished steps before the end');
    const shot = passed.record.step_executions[2].screenshot_path;
    assert.equal(shot, `screenshots/${passed.id}/step-3.png`);
    assert.equal(cloud.ctx.backend.objects.get(shot).subarray(1, 4).toString(), 'PNG');
    const types = agent.messages.filter((m) => m.execution_id === passed.id).map((m) => m.type);
    assert.deepEqual(types, ['execution:start', ...Array(6).fill('execution:progress'), 'execution:complete']);

    const failed = await play(contact);
    assert.equal(failed.record.status, 'failed');
    assert.deepEqual(failed.record.step_executions.map((s) => s.status), ['passed', 'passed', 'passed', 'failed']);
    assert.deepEqual(failed.record.step_executions[1].assertion_results.map((a) => a.status), ['passed']);
    assert.match(failed.record.step_executions[3].error_message, /Thanks, we got your message/);
    const complete = agent.messages.filter((m) => m.execution_id === failed.id).at(-1);
    assert.deepEqual([complete.type, complete.status, complete.data.steps_failed], ['execution:complete', 'failed', 1]);

    // A flow written by hand: the typed text lands in the field; a step whose target is
    // missing fails, and with "continue" the run goes on to the next one.
    const api = (method, p, body) =>
      fetch(`${info.baseUrl}/api/v1${p}`, { method, headers: { ...headers, 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
    const { flow } = await api('POST', '/flows', { name: 'By hand', project_id: cloud.ctx.backend.demoProjectId });
    const contactUrl = `${info.baseUrl}/fixture/shop/contact`;
    for (const s of [
      { name: 'Open', action_type: 'navigate', action_url: contactUrl },
      { name: 'Missing button', action_type: 'click', element_text: 'Checkout', on_failure: 'continue' },
      { name: 'Email', action_type: 'type', action_text: 'someone@example.test', element_label: 'email',
        assertions: [{ assertion_type: 'element_exists', description: 'The field holds the text', expected_value: 'someone@example.test' }] },
      { name: 'Custom', action_type: 'custom', action_instruction: 'Admire the page' },
    ]) await api('POST', `/flows/${flow.id}/steps`, s);
    const byHand = await play(flow);
    assert.deepEqual(byHand.record.step_executions.map((s) => [s.status, s.error_message]), [
      ['passed', null],
      ['failed', 'No element "Checkout" on the page'],
      ['passed', null],
      ['skipped', null],
    ]);
    assert.equal(byHand.record.status, 'failed');

    // A run held after its first step (the window tests' hook) goes on only once released.
    cloud.ctx.execution.config.holdAfter = 1;
    const hook = (op, method = 'GET') =>
      fetch(`${info.baseUrl}/__test/execution/${op}`, { method, ...(method === 'POST' ? { body: '{}' } : {}) }).then((r) => r.json());
    const { execution_id: heldId } = await (await fetch(`${info.baseUrl}/api/v1/flows/${journey.id}/execute`, { method: 'POST', headers })).json();
    const heldRun = async () => (await hook('runs')).find((r) => r.executionId === heldId);
    for (const end = Date.now() + 60_000; !(await heldRun()).held && Date.now() < end; ) await sleep(20);
    assert.deepEqual((await heldRun()).steps.slice(-2), ['step 1 passed', 'held after step 1']);
    const told = () => agent.messages.filter((m) => m.execution_id === heldId).length;
    const whileHeld = told();
    await sleep(300);
    assert.equal(told(), whileHeld, 'nothing is sent while the run is held');
    assert.deepEqual(await hook('release', 'POST'), { released: 1 });
    for (const end = Date.now() + 60_000; runOf(heldId).outcome === 'running' && Date.now() < end; ) await sleep(20);
    assert.equal(runOf(heldId).outcome, 'completed', JSON.stringify(runOf(heldId).steps));
    assert.equal((await heldRun()).held, false);
    assert.deepEqual(await hook('release', 'POST'), { released: 0 });
  } finally {
    await agent.close();
    await cloud.close();
  }
});
