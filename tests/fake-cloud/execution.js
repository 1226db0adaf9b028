'use strict';
// The cloud's execution job, played against the connected agent. A run started through the
// REST interface (rest.js calls `ctx.execution.begin`) makes the fake cloud:
//   1. send "launch_browser" (context "execution", the run's id as its session) over the
//      control channel and wait for "browser_ready";
//   2. send "execution:start" with the plan, then drive the browser through the DevTools
//      bridge step by step as the flow's steps say: navigate, click, type, wait, scroll, go
//      back, send keys; the assertions the page can answer (text, URL, title, elements,
//      navigation) are checked, the others are skipped;
//   3. send "execution:progress" before and after every step (the step's action, reasoning,
//      status, duration and stored screenshot) while the run's record follows each step;
//   4. end with "execution:complete" (status "completed" or "failed"), "execution:stopped"
//      after a cancel, or "execution:error" when the browser could not be driven. The agent
//      screencasts the run from its start and closes the browser after the end.
// A step that fails stops the run unless its "on_failure" is "continue"; the rest are skipped.
// With no agent connected the start is refused at once with a clear message.
//
// Test hooks over HTTP:
//   POST /__test/execution/config  {drive?: bool, stepMs?: number, headless?: bool, holdAfter?: number|null}
//        drive false: runs are recorded and answered, nothing is played; holdAfter n: the
//        run stays after its n-th step (its record "held") until released or cancelled
//   POST /__test/execution/release  lets the held runs go on → {released}
//   GET  /__test/execution/runs    what each played run did, step by step
//   POST /__test/execution/clear   forget the runs

const crypto = require('node:crypto');
const { performance } = require('node:perf_hooks');
const { sendJson, testBody } = require('./http-util');
const { openCdp, waitBrowserReady, attachPage, navigate, evaluate, clickAt, sleep, holdRun, releaseRuns } = require('./browser-driver');

const NO_AGENT = 'No desktop agent is connected';

// Finds the element a step targets: a form field by its label, placeholder or name, or a
// link or button by its text. Scrolls it into view and answers its centre, or null.
const FIND_TARGET = `(spec) => {
  const norm = (s) => String(s || '').replace(/\\s+/g, ' ').trim().toLowerCase();
  const want = norm(spec.label) || norm(spec.text);
  let el = null;
  if (spec.field) {
    const fields = [...document.querySelectorAll('input, textarea, select')];
    const named = (f) => [...(f.labels || [])].some((l) => norm(l.innerText).includes(want)) ||
      norm(f.placeholder).includes(want) || norm(f.name) === want || norm(f.getAttribute('aria-label')).includes(want);
    el = want ? fields.find(named) : fields[0];
  } else if (want) {
    const all = [...document.querySelectorAll('a, button, [role=button], input[type=submit], input[type=button], summary, label')];
    const textOf = (c) => norm(c.innerText || c.value);
    el = all.find((c) => textOf(c) === want) || all.find((c) => textOf(c).includes(want));
  }
  if (!el) return null;
  el.scrollIntoView({ block: 'center' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, tag: el.tagName.toLowerCase() };
}`;

// What the assertions read from the page: its address, title and text, and whether an
// element matching the expected value (a selector or a text) exists and is visible.
const PAGE_FACTS = `(expected) => {
  const norm = (s) => String(s || '').replace(/\\s+/g, ' ').trim().toLowerCase();
  const want = norm(expected);
  let found = [];
  try { found = [...document.querySelectorAll(expected)]; } catch (e) { found = []; }
  if (!found.length && want) {
    found = [...document.querySelectorAll('body *')].filter((el) => norm(el.innerText || el.value || el.getAttribute('aria-label')).includes(want));
  }
  const shown = found.some((el) => { const r = el.getBoundingClientRect(); const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; });
  return { url: location.href, title: document.title, text: document.body ? document.body.innerText : '', exists: found.length > 0, visible: shown };
}`;

const str = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const norm = (s) => str(s).replace(/\s+/g, ' ').trim().toLowerCase();

/** Whether a URL matches an expected pattern: a part of it, "*" standing for any text. */
function urlMatches(url, pattern) {
  const p = str(pattern).trim();
  if (!p.includes('*')) return url.includes(p);
  const source = p.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*');
  return new RegExp(source).test(url);
}

/** The result of one assertion from what the page shows after the step. */
function judge(assertion, facts, before) {
  const type = str(assertion.assertion_type) || 'custom';
  const expected = str(assertion.expected_value);
  const result = {
    id: crypto.randomUUID(),
    assertion_type: type,
    assertion_description: str(assertion.description) || expected,
    expected_value: expected || null,
    actual_value: null,
    error_message: null,
    agent_reasoning: null,
    status: 'passed',
  };
  const verdict = (ok, actual, reasoning, failure) => {
    result.status = ok ? 'passed' : 'failed';
    result.actual_value = actual;
    result.agent_reasoning = reasoning;
    if (!ok) result.error_message = failure;
    return result;
  };
  switch (type) {
    case 'text_visible': {
      const ok = norm(facts.text).includes(norm(expected));
      return verdict(ok, ok ? expected : 'not on the page', `Read the page's visible text and looked for "${expected}".`,
        `The text "${expected}" is not on the page`);
    }
    case 'url_matches':
      return verdict(urlMatches(facts.url, expected), facts.url, `Compared the address ${facts.url} with "${expected}".`,
        `The address ${facts.url} does not match "${expected}"`);
    case 'url_not_matches':
      return verdict(!urlMatches(facts.url, expected), facts.url, `Compared the address ${facts.url} with "${expected}".`,
        `The address ${facts.url} matches "${expected}"`);
    case 'page_title': {
      const ok = norm(facts.title).includes(norm(expected));
      return verdict(ok, facts.title, `Read the page title "${facts.title}".`, `The page title "${facts.title}" does not contain "${expected}"`);
    }
    case 'element_visible':
      return verdict(facts.visible, facts.visible ? 'visible' : facts.exists ? 'hidden' : 'absent',
        `Looked for a visible element matching "${expected}".`, `No visible element matches "${expected}"`);
    case 'element_exists':
      return verdict(facts.exists, facts.exists ? 'present' : 'absent', `Looked for an element matching "${expected}".`,
        `No element matches "${expected}"`);
    case 'element_hidden':
      return verdict(!facts.visible, facts.visible ? 'visible' : 'hidden', `Checked that no element matching "${expected}" shows.`,
        `An element matching "${expected}" is visible`);
    case 'navigation_occurred': {
      const ok = facts.url !== before;
      return verdict(ok, facts.url, `The page was ${before} before the step.`, 'The step did not lead to another page');
    }
    default:
      result.status = 'skipped';
      result.agent_reasoning = `The stand-in cloud cannot judge a ${type} assertion; it does not count for the step.`;
      return result;
  }
}

/** What the step does, in the words the progress panel shows. */
function describeAction(step) {
  const type = str(step.action_type) || 'custom';
  const target = str(step.element_label) || str(step.element_text);
  switch (type) {
    case 'navigate':
      return `Opening ${str(step.action_url) || str(step.url)}`;
    case 'click':
    case 'double_click':
    case 'right_click':
    case 'hover':
      return `${type === 'hover' ? 'Hovering over' : 'Clicking'} "${target}"`;
    case 'type':
      return `Typing "${str(step.action_text)}" into "${target}"`;
    case 'select_option':
      return `Choosing "${str(step.action_text)}" in "${target}"`;
    case 'submit_form':
      return `Submitting "${target}"`;
    case 'wait':
      return `Waiting ${Number(step.action_duration) || 1} s`;
    case 'scroll':
      return `Scrolling ${step.action_down === false ? 'up' : 'down'}`;
    case 'go_back':
      return 'Going back';
    case 'send_keys':
      return `Pressing ${str(step.action_keys)}`;
    default:
      return str(step.name) || type;
  }
}

const KEYS = {
  Enter: { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' },
  Tab: { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 },
  Escape: { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 },
  Backspace: { key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 },
  ArrowDown: { key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40 },
  ArrowUp: { key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38 },
};

function attach(server, ctx) {
  const execution = {
    config: { drive: true, stepMs: Number(process.env.FAKE_CLOUD_JOB_STEP_MS || 1500), headless: true, holdAfter: null },
    runs: [], // {executionId, flowId, steps: [text], outcome, stopRequested, held}
  };
  ctx.execution = execution;
  const now = () => new Date().toISOString();
  const selfUrl = (scheme) => `${scheme}://127.0.0.1:${server.address().port}`;
  const stepsOf = (flowId) => [...(ctx.rest.steps.get(flowId) || [])].sort((a, b) => (a.step_number ?? 0) - (b.step_number ?? 0));

  /** Why a run of the flow cannot start now ({status, detail}), or null. */
  execution.refusal = (flow) => {
    if (!execution.config.drive) return null;
    if (!ctx.control?.isOpen()) return { status: 409, detail: NO_AGENT };
    if (!stepsOf(flow.id).length) return { status: 422, detail: 'The flow has no steps to run' };
    return null;
  };

  // Waits until the page has settled after an action that may navigate.
  async function settle(cdp, page) {
    const end = performance.now() + 10_000;
    await sleep(250);
    while (performance.now() < end) {
      try {
        if ((await evaluate(cdp, page, 'document.readyState')) === 'complete') return;
      } catch {
        // the old document is going away
      }
      await sleep(100);
    }
  }

  async function target(cdp, page, step, field) {
    const spec = { label: str(step.element_label), text: str(step.element_text), field };
    const found = await evaluate(cdp, page, `(${FIND_TARGET})(${JSON.stringify(spec)})`);
    if (!found) throw new Error(`No element "${spec.label || spec.text || str(step.element_type)}" on the page`);
    return found;
  }

  /** Performs the step's action; answers null, or the reason it was skipped. */
  async function act(cdp, page, step) {
    const type = str(step.action_type) || 'custom';
    switch (type) {
      case 'navigate': {
        const url = str(step.action_url) || str(step.url);
        if (!url) throw new Error('The step has no address to open');
        const loaded = cdp.event('Page.loadEventFired', page, 15_000);
        const answer = await navigate(cdp, page, url);
        if (answer.errorText) throw new Error(`Opening ${url} failed: ${answer.errorText}`);
        await loaded;
        return null;
      }
      case 'click':
      case 'double_click':
      case 'right_click':
      case 'submit_form': {
        const at = await target(cdp, page, step, false);
        if (type === 'click' || type === 'submit_form') await clickAt(cdp, page, at);
        else {
          const button = type === 'right_click' ? 'right' : 'left';
          const clickCount = type === 'double_click' ? 2 : 1;
          for (const t of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
            await cdp.send('Input.dispatchMouseEvent', { type: t, x: at.x, y: at.y, button, clickCount }, page);
          }
        }
        await settle(cdp, page);
        return null;
      }
      case 'hover': {
        const at = await target(cdp, page, step, false);
        await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: at.x, y: at.y }, page);
        return null;
      }
      case 'type':
      case 'select_option': {
        const at = await target(cdp, page, step, true);
        await clickAt(cdp, page, at);
        if (type === 'select_option' || step.action_clear !== false) {
          await evaluate(cdp, page, 'document.activeElement && "value" in document.activeElement ? (document.activeElement.value = "", true) : false');
        }
        await cdp.send('Input.insertText', { text: str(step.action_text) }, page);
        return null;
      }
      case 'send_keys': {
        for (const name of str(step.action_keys).split(/[+\s,]+/).filter(Boolean)) {
          const key = KEYS[name] || { key: name, text: name.length === 1 ? name : undefined };
          await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key }, page);
          await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }, page);
        }
        await settle(cdp, page);
        return null;
      }
      case 'scroll': {
        const pages = Number(step.action_pages) || 1;
        await evaluate(cdp, page, `window.scrollBy(0, ${step.action_down === false ? -1 : 1} * ${pages} * window.innerHeight)`);
        return null;
      }
      case 'go_back':
        await evaluate(cdp, page, 'history.back()');
        await settle(cdp, page);
        return null;
      case 'wait':
        await sleep(Math.min(Number(step.action_duration) || 1, 5) * 1000);
        return null;
      case 'done':
        return null;
      default:
        return `The stand-in cloud cannot perform a ${type} step`;
    }
  }

  async function play(record, flow, run) {
    const id = record.id;
    const steps = stepsOf(flow.id);
    const total = steps.length;
    const note = (text) => run.steps.push(text);
    const tell = (type, fields) => {
      if (ctx.control.isOpen()) ctx.control.send([{ type, execution_id: id, flow_id: flow.id, total_steps: total, ...fields }]);
    };
    const results = record.step_executions;
    const started = performance.now();

    ctx.control.send([
      {
        type: 'launch_browser',
        session_id: id,
        context: 'execution',
        headless: execution.config.headless,
        bridge: { url: `${selfUrl('ws')}/bridge`, token: `bt_${crypto.randomBytes(16).toString('hex')}` },
        ...(record.browser_profile_id ? { profile_id: record.browser_profile_id } : {}),
      },
    ]);
    note('launch_browser sent');
    await waitBrowserReady(ctx, id, 30_000);
    note('browser_ready received');

    const cdp = await openCdp(`${selfUrl('ws')}/__test/bridge/${encodeURIComponent(id)}/cdp`);
    run.cdp = cdp;
    let failedAt = null;
    try {
      const page = await attachPage(cdp);
      const plan = steps.map((s, i) => ({
        step_index: i,
        description: str(s.name) || describeAction(s),
        test_module: str(s.action_type) || 'custom',
        url: str(s.action_url) || str(s.url) || str(flow.target_url),
      }));
      tell('execution:start', { status: 'running', message: `Running "${flow.name}"`, percentage: 0, phase: 'execution', step: 0, plan });
      note('execution:start sent');

      let stopAfterFailure = false;
      for (let i = 0; i < total; i++) {
        const step = steps[i];
        const result = results[i];
        if (run.stopRequested || stopAfterFailure) break;
        const n = i + 1;
        const action = describeAction(step);
        const before = str(await evaluate(cdp, page, 'location.href').catch(() => ''));
        const agentAction = { action: str(step.action_type) || 'custom' };
        for (const key of ['action_url', 'action_text', 'action_keys', 'element_text', 'element_label']) if (str(step[key])) agentAction[key] = step[key];
        const checks = Array.isArray(step.assertions) ? step.assertions.length : 0;
        const reasoning =
          `${str(step.description) || str(step.name)}. ${action}` + (checks ? `, then checking ${checks} assertion(s) on the page.` : '.');
        Object.assign(result, { status: 'running', agent_action: JSON.stringify(agentAction), agent_reasoning: reasoning, page_url: before || null });
        tell('execution:progress', {
          status: 'running',
          message: `Step ${n} of ${total}: ${str(step.name) || action}`,
          percentage: Math.round((i / total) * 100),
          phase: 'execution',
          step: n,
          details: {
            current_url: before || null,
            action_display: action,
            agent_thoughts: reasoning,
            agent_step_count: n,
            next_goal: str(step.description) || str(step.name) || action,
            actions: [agentAction],
          },
        });

        const t0 = performance.now();
        let error = null;
        let skipped = null;
        try {
          skipped = await act(cdp, page, step);
        } catch (e) {
          error = e.message;
        }
        const assertions = [];
        if (!error && !skipped) {
          for (const a of Array.isArray(step.assertions) ? step.assertions : []) {
            const facts = await evaluate(cdp, page, `(${PAGE_FACTS})(${JSON.stringify(str(a?.expected_value))})`);
            assertions.push(judge(a || {}, facts, before));
          }
          const failed = assertions.find((a) => a.status === 'failed');
          if (failed) error = `Assertion failed: ${failed.assertion_description} (${failed.error_message})`;
        }
        const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' }, page);
        const shot = `screenshots/${id}/step-${n}.png`;
        ctx.backend.objects.set(shot, Buffer.from(data, 'base64'));
        const status = error ? 'failed' : skipped ? 'skipped' : 'passed';
        Object.assign(result, {
          status,
          duration_ms: Math.round(performance.now() - t0),
          page_url: str(await evaluate(cdp, page, 'location.href').catch(() => before)) || null,
          screenshot_path: shot,
          error_message: error,
          assertion_results: assertions,
          ...(skipped ? { agent_reasoning: `${reasoning} ${skipped}.` } : {}),
        });
        if (status === 'passed') record.steps_passed += 1;
        if (status === 'failed') {
          record.steps_failed += 1;
          if (!failedAt) failedAt = { n, error };
          if (str(step.on_failure) !== 'continue') stopAfterFailure = true;
        }
        note(`step ${n} ${status}`);
        tell('execution:progress', {
          status: 'running',
          message: error ? `Step ${n} failed: ${error}` : skipped ? `Step ${n} skipped: ${skipped}` : `Step ${n} passed: ${str(step.name) || action}`,
          percentage: Math.min(Math.round((n / total) * 100), 99),
          phase: 'execution',
          step: n,
          details: {
            current_url: result.page_url,
            action_display: action,
            agent_thoughts: result.agent_reasoning,
            agent_step_count: n,
            evaluation_previous_goal: error ? `Failed: ${error}` : skipped ? `Skipped: ${skipped}` : 'Success: the step did what it should.',
          },
          data: { step_number: n, step_status: status, duration_ms: result.duration_ms, screenshot_path: shot, assertion_results: assertions },
        });
        if (execution.config.holdAfter === n) {
          note(`held after step ${n}`);
          await holdRun(run);
        }
        await sleep(execution.config.stepMs);
      }
    } finally {
      cdp.close();
      run.cdp = null;
    }

    for (const r of results) if (r.status === 'pending' || r.status === 'running') r.status = 'skipped';
    record.total_duration_ms = Math.round(performance.now() - started);
    record.completed_at = now();
    const done = record.steps_passed + record.steps_failed;
    if (run.stopRequested) {
      record.status = 'cancelled';
      tell('execution:stopped', { status: 'cancelled', message: 'Execution cancelled', percentage: Math.round((done / total) * 100), phase: 'done', step: done });
      note('execution:stopped sent');
      return;
    }
    record.status = record.steps_failed ? 'failed' : 'completed';
    const summary = { steps_total: total, steps_passed: record.steps_passed, steps_failed: record.steps_failed, total_duration_ms: record.total_duration_ms };
    tell('execution:complete', {
      status: record.status,
      message: failedAt ? `Execution failed at step ${failedAt.n}: ${failedAt.error}` : `All ${total} steps passed`,
      percentage: 100,
      phase: 'done',
      step: total,
      data: summary,
    });
    note(`execution:complete sent (${record.status})`);
  }

  /** Plays a started run; the record was just made by the REST route. */
  execution.begin = (record, flow) => {
    if (!execution.config.drive) return;
    const steps = stepsOf(flow.id);
    record.steps_total = steps.length;
    record.step_executions = steps.map((s, i) => ({
      id: crypto.randomUUID(),
      step_id: s.id,
      step_number: i + 1,
      status: 'pending',
      duration_ms: null,
      page_url: null,
      agent_action: null,
      agent_reasoning: null,
      screenshot_path: null,
      error_message: null,
      assertion_results: [],
    }));
    const persona = record.persona_id ? ctx.rest.personas.find((p) => p.id === record.persona_id) : null;
    if (persona) record.persona_context = `Persona: ${persona.name}\n${persona.description || ''}`.trim();
    const run = { executionId: record.id, flowId: flow.id, steps: [], outcome: 'running', stopRequested: false, held: false, cdp: null, release: null };
    execution.runs.push(run);
    play(record, flow, run).then(
      () => {
        run.outcome = record.status;
      },
      (e) => {
        run.outcome = `failed: ${e.message}`;
        record.status = 'failed';
        record.completed_at = now();
        for (const r of record.step_executions) if (r.status === 'pending' || r.status === 'running') r.status = 'skipped';
        if (ctx.control.isOpen()) {
          ctx.control.send([{ type: 'execution:error', execution_id: record.id, flow_id: flow.id, status: 'failed', message: e.message, percentage: 0 }]);
        }
      },
    );
  };

  /** A cancel request: the run ends after its current step. */
  execution.cancel = (executionId) => {
    const run = execution.runs.find((r) => r.executionId === executionId && r.outcome === 'running');
    if (!run) return false;
    run.stopRequested = true;
    run.release?.();
    return true;
  };

  ctx.addRoute(async (req, res, url, raw) => {
    if (!url.pathname.startsWith('/__test/execution/')) return false;
    const op = url.pathname.slice('/__test/execution/'.length);
    const body = testBody(res, raw);
    if (body === undefined) return true;
    if (op === 'runs' && req.method === 'GET') sendJson(res, 200, execution.runs.map(({ cdp, release, ...r }) => r));
    else if (op === 'release' && req.method === 'POST') sendJson(res, 200, { released: releaseRuns(execution.runs) });
    else if (op === 'config' && req.method === 'POST') {
      Object.assign(execution.config, body);
      sendJson(res, 200, execution.config);
    } else if (op === 'clear' && req.method === 'POST') {
      execution.runs.length = 0;
      sendJson(res, 200, {});
    } else sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });
}

module.exports = { attach, judge, urlMatches, NO_AGENT };
