'use strict';
// The control channel driving real test browsers (Debian's chromium, headless) through
// the test host, with the fake cloud's control channel and DevTools bridge.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const WebSocket = require('../fake-cloud/node_modules/ws');
const { Agent, startCloud, sleep, until, chromiumAvailable, pidsWith } = require('./harness');

const TOKEN = 'dt_browser_tests_0123456789abcdef';
const T = 'korvane_app_lib::websocket::control_channel';
const skip = chromiumAvailable() ? false : 'chromium is not installed';

const uid = () => crypto.randomBytes(4).toString('hex');

async function withBrowserAgent(fn) {
  const { cloud, control, baseUrl } = await startCloud();
  const agent = Agent.start({ chromium: true });
  try {
    assert.equal((await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })).ok, null);
    await agent.waitEvent('control-channel:connected');
    await fn({ agent, cloud, control, baseUrl });
  } finally {
    try {
      await agent.stop();
    } finally {
      await agent.cleanup();
      await cloud.close();
    }
  }
}

function launch(control, baseUrl, sessionId, context = 'discovery') {
  control.send([
    {
      type: 'launch_browser',
      session_id: sessionId,
      context,
      headless: true,
      bridge: { url: `${baseUrl.replace('http://', 'ws://')}/bridge`, token: `bt_${sessionId}_secret` },
    },
  ]);
}

async function waitReady(agent, control, sessionId) {
  await agent.waitEvent('bridge:connected', { where: (e) => e.payload === sessionId, timeoutMs: 30000 });
  await until(() => control.state.received.some((r) => r.json?.type === 'browser_ready' && r.json.session_id === sessionId), {
    what: `browser_ready ${sessionId}`,
  });
}

const browserPids = (sessionId) => pidsWith(`korvane-browser-${sessionId}`);

/** The test's side of the bridge: a DevTools client through the fake cloud. */
async function cdpThroughBridge(baseUrl, sessionId) {
  const ws = new WebSocket(`${baseUrl.replace('http://', 'ws://')}/__test/bridge/${sessionId}/cdp`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let next = 1;
  const pending = new Map();
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString('utf8'));
    if (msg.id && pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    }
  });
  const send = (method, params = {}, sessionIdCdp) =>
    new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params, ...(sessionIdCdp ? { sessionId: sessionIdCdp } : {}) }));
    });
  return { ws, send };
}

/** Keeps the page repainting so that screencast frames keep coming. */
async function animatePage(baseUrl, sessionId) {
  const cdp = await cdpThroughBridge(baseUrl, sessionId);
  const targets = await cdp.send('Target.getTargets');
  const page = targets.result.targetInfos.find((t) => t.type === 'page');
  assert.ok(page, 'a page target');
  const attached = await cdp.send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  const s = attached.result.sessionId;
  const r = await cdp.send(
    'Runtime.evaluate',
    { expression: "setInterval(() => { document.body.style.background = '#' + Math.floor(Math.random() * 0xffffff).toString(16).padStart(6, '0'); }, 40); 1" },
    s,
  );
  assert.equal(r.result.result.value, 1);
  return cdp;
}

test('launch, viewport with acknowledgement, discovery screencast, completion closes the browser', { skip }, async () => {
  await withBrowserAgent(async ({ agent, control, baseUrl }) => {
    const id = `B1-${uid()}`;
    launch(control, baseUrl, id);
    await waitReady(agent, control, id);
    await agent.waitLog(`Received launch_browser: session_id=${id}, context=Discovery, headless=true, profile_id=None`);
    assert.equal(browserPids(id).length > 0, true, 'the browser runs');

    control.send([
      { type: 'set_viewport', session_id: id, device_type: 'mobile', request_ack: true, viewport: { width: 390, height: 844, device_scale_factor: 3, mobile: true, user_agent: 'KorvaneTest/1.0' } },
    ]);
    await until(() => control.state.received.some((r) => r.json?.type === 'viewport_changed'), { what: 'viewport_changed', timeoutMs: 15000 });
    const ack = control.state.received.find((r) => r.json?.type === 'viewport_changed');
    assert.equal(ack.data, `{"type":"viewport_changed","session_id":"${id}","device_type":"mobile","success":true,"error":null}`);

    const cdp = await animatePage(baseUrl, id);
    const startAt = Date.now();
    control.send([{ type: 'discovery:start', session_id: id, status: 'running', message: 'go', percentage: 0 }]);
    const first = await agent.waitEvent('screencast:frame', { where: (e) => e.payload.session_id === id, timeoutMs: 20000 });
    assert.ok(Date.now() - startAt >= 450, 'the screencast starts half a second after the start event');
    assert.equal(typeof first.payload.data, 'string');
    await agent.waitEvent('screencast:frame', { count: 3, where: (e) => e.payload.session_id === id, timeoutMs: 20000 });
    await agent.waitLog(`[INFO][${T}] ✅ [SCREENCAST] Screencast started for discovery ${id}`);

    control.send([{ type: 'discovery:complete', session_id: id, status: 'completed', message: 'done', percentage: 100 }]);
    await agent.waitEvent('test:closed', { where: (e) => e.payload === id, timeoutMs: 20000 });
    await agent.waitLog(`✅ [DISCOVERY] Cleanup successful for session ${id}`);
    assert.ok(agent.stderr.includes(`[INFO][korvane_app_lib::state] Marked test completed for: ${id}`));
    assert.ok(agent.stderr.includes(`[INFO][${T}] 🎬 [SCREENCAST] Stopped screencast for discovery ${id}`));
    await until(() => browserPids(id).length === 0, { what: 'browser process gone', timeoutMs: 15000 });
    assert.deepEqual((await agent.call('get_active_sessions')).ok, []);
    cdp.ws.close();
  });
});

test('a server close and a TCP reset each close the running test browser', { skip }, async () => {
  await withBrowserAgent(async ({ agent, control, baseUrl }) => {
    const ids = [`C1-${uid()}`, `C2-${uid()}`];
    // A launch first closes the test browsers already running, so each case has one browser.
    launch(control, baseUrl, ids[0]);
    await waitReady(agent, control, ids[0]);
    control.close();
    await agent.waitEvent('control-channel:disconnected');
    await agent.waitEvent('test:closed', { where: (e) => e.payload === ids[0], timeoutMs: 20000 });
    await until(() => browserPids(ids[0]).length === 0, { what: 'first browser gone', timeoutMs: 15000 });

    assert.equal((await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })).ok, null);
    await agent.waitEvent('control-channel:connected', { count: 2 });
    launch(control, baseUrl, ids[1]);
    await waitReady(agent, control, ids[1]);
    control.reset();
    await agent.waitEvent('control-channel:disconnected', { count: 2 });
    await agent.waitEvent('test:closed', { where: (e) => e.payload === ids[1], timeoutMs: 20000 });
    await until(() => browserPids(ids[1]).length === 0, { what: 'second browser gone', timeoutMs: 15000 });
    assert.deepEqual((await agent.call('get_active_sessions')).ok, []);
    assert.ok(!agent.stderr.includes('Error closing browser during disconnect cleanup'), agent.stderr);
  });
});

test('a disconnect with a live bridge closes the bridge, then the channel, then tells the interface', { skip }, async () => {
  await withBrowserAgent(async ({ agent, cloud, control, baseUrl }) => {
    const id = `D1-${uid()}`;
    launch(control, baseUrl, id);
    await waitReady(agent, control, id);
    const bridge = () => cloud.ctx.bridge.describe().find((s) => s.session === id);
    assert.equal(bridge().agentOpen, true);

    assert.equal((await agent.call('disconnect_control_channel')).ok, null);
    const event = agent.events('control-channel:disconnected').at(-1);
    assert.ok(event, 'event emitted before the reply');
    await until(() => control.state.connections[0].closedAt !== null && bridge().agentClosedAt !== null, { what: 'both sockets closed' });
    const controlClose = cloud.ctx.timeline.find((t) => t.what === 'control:close-frame-from-agent');
    assert.ok(controlClose, `a close frame on the control channel: ${JSON.stringify([cloud.ctx.timeline, control.state.connections])}\n${agent.stderr.split('\n').filter((l) => /control_channel|cdp_bridge|close_browser/.test(l)).slice(-25).join('\n')}`);
    assert.ok(bridge().agentClosedAt < controlClose.at, 'bridge closed before the control channel');
    // The close frame (socket) and the event (the host's output pipe) reach this process on
    // two channels, read in whichever order the event loop finds them ready: an event line
    // already waiting in the pipe can be read first though it was written after the frame.
    // An event sent before the channel's close would lead it by far more than that.
    assert.ok(controlClose.at < event.at + 50, `the event comes last: frame ${controlClose.at}, event ${event.at}`);
    await until(() => browserPids(id).length === 0, { what: 'browser process gone', timeoutMs: 15000 });
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');
  });
});
