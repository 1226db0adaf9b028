'use strict';
// The control channel end to end: the test host against the fake cloud on loopback.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { Agent, startCloud, sleep, until, linesWith } = require('./harness');

const TOKEN = 'dt_0123456789abcdef0123456789abcdef';
const MASKED = 'dt_0…cdef';
const T = 'korvane_app_lib::websocket::control_channel';

async function withAgent(fn) {
  const { cloud, control, baseUrl } = await startCloud();
  const agent = Agent.start();
  try {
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

async function connect(agent, baseUrl, token = TOKEN) {
  const before = agent.events('control-channel:connected').length;
  const reply = await agent.call('connect_control_channel', { serverUrl: baseUrl, token });
  assert.deepEqual(reply.ok, null);
  await agent.waitEvent('control-channel:connected', { count: before + 1 });
}

const eventNames = (agent) => agent.events().map((e) => e.event).filter((n) => n.startsWith('control-channel:'));

/** A loopback port that nothing listens on. */
async function closedPort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

test('connect: request path, events in order, tokens masked in every log', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');
    await connect(agent, baseUrl);
    assert.equal(control.state.connections.length, 1);
    assert.equal(control.state.connections[0].path, `/ws/desktop/${TOKEN}`);
    assert.deepEqual(eventNames(agent), ['control-channel:connecting', 'control-channel:connected']);
    assert.equal((await agent.call('get_connection_status')).ok, 'connected');

    // A launch carries a second credential, the bridge token; no browser is installed here.
    const bridgeToken = 'bt_fedcba9876543210fedcba';
    control.send([{ type: 'launch_browser', session_id: 'L1', context: 'discovery', headless: true, bridge: { url: `${baseUrl}/bridge`, token: bridgeToken } }]);
    await agent.waitLog('Failed to launch browser: ');
    await agent.stop();

    const logs = agent.logFiles();
    assert.ok(Object.keys(logs).length >= 1, 'log files written');
    for (const [name, text] of [...Object.entries(logs), ['stderr', agent.stderr]]) {
      assert.ok(!text.includes(TOKEN), `desktop token in the clear in ${name}`);
      assert.ok(!text.includes(bridgeToken), `bridge token in the clear in ${name}`);
      assert.ok(text.includes(`Connecting to control channel: ${baseUrl.replace('http://', 'ws://')}/ws/desktop/${MASKED}`), name);
      assert.ok(text.includes('bridge.token=bt_f…dcba'), name);
      assert.ok(text.includes('"token":"bt_f…dcba"'), `preview masked in ${name}`);
    }
  });
});

test('malformed frames are each logged and rejected; a ping right after is still answered', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    await connect(agent, baseUrl);
    const bad = ['not json', '{"type":"nope"}', '{"type":"status","percentage":"x"}', '{}', '[1,2]', '{"type":"ping"'];
    control.send(bad);
    control.send([{ type: 'ping' }], 'frame-ping');
    const received = await control.waitReceived(2);
    const texts = received.filter((r) => r.kind === 'text').map((r) => r.data);
    assert.deepEqual(texts, ['{"type":"pong"}']);
    // The WebSocket ping frame is answered by the client with the same payload.
    assert.deepEqual(received.filter((r) => r.kind === 'pong').map((r) => r.data), ['frame-ping']);
    // Log lines reach stderr a moment after the replies and events they go with.
    await until(() => linesWith(agent.stderr, `[ERROR][${T}] Error handling message: Failed to parse command: `).length >= bad.length, { what: 'parse errors logged' });
    const errors = linesWith(agent.stderr, `[ERROR][${T}] Error handling message: Failed to parse command: `);
    assert.equal(errors.length, bad.length, agent.stderr);
    for (const b of bad) assert.ok(agent.stderr.includes(`Received control message (len=${Buffer.byteLength(b)}): ${b}`));
    assert.equal((await agent.call('get_connection_status')).ok, 'connected');
  });
});

test('progress and report messages become events with their exact payloads, in order', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    await connect(agent, baseUrl);
    control.send([
      { type: 'status', session_id: 'S', status: 'running', percentage: 10 },
      { type: 'status', message: 'no session: logged only' },
      { type: 'static_scan_progress', session_id: 'S', status: 'scanning', message: 'm', details: { phase: 'crawl', urls_found_in_step: 2, total_urls_found: 5 } },
      { type: 'report_status_update', report_id: 'R', execution_id: 'E', status: 'ready', title: 'T', message: 'm', details: { report_format: 'pdf', file_size_bytes: 12 } },
      { type: 'fuzzing:error', task_id: 'F', status: 'failed', message: 'm', percentage: 0, data: null },
      { type: 'execution:progress', execution_id: 'E', flow_id: 'FL', status: 's', message: 'm', percentage: 50, step: 2, total_steps: 4, plan: [{ step_index: 1, description: 'd', test_module: 'tm', url: 'u' }] },
    ]);
    await agent.waitEvent('test:status', { count: 4 });
    const evs = agent.events().filter((e) => e.event === 'test:status' || e.event === 'report:status');
    const wire = evs.map((e) => `${e.event} ${JSON.stringify(e.payload)}`);
    assert.deepEqual(wire, [
      'test:status {"message":null,"percentage":10,"session_id":"S","status":"running","type":"status"}',
      'test:status {"details":{"phase":"crawl","target":null,"total_urls_found":5,"urls_found_in_step":2},"message":"m","session_id":"S","status":"scanning","type":"static_scan_progress"}',
      'report:status {"details":{"download_url":null,"error_details":null,"file_size_bytes":12,"report_format":"pdf"},"execution_id":"E","message":"m","report_id":"R","status":"ready","title":"T","type":"report_status_update"}',
      'test:status {"data":null,"details":null,"message":"m","percentage":0,"phase":null,"status":"failed","task_id":"F","type":"fuzzing:error"}',
      'test:status {"data":null,"details":null,"execution_id":"E","flow_id":"FL","message":"m","percentage":50,"phase":null,"plan":[{"description":"d","device_type":null,"step_index":1,"test_module":"tm","url":"u"}],"status":"s","step":2,"total_steps":4,"type":"execution:progress"}',
    ]);
    await agent.waitLog('Received execution:progress: execution_id=E, flow_id=Some("FL"), status=s, pct=50, step=Some(2)/Some(4)');
    await agent.waitLog('📊 [REPORT] Received report_status_update: report_id=R, execution_id=E, status=ready, title=T');
  });
});

test('a second connect to the same URL is skipped; another URL reconnects', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    await connect(agent, baseUrl);
    const again = await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN });
    assert.equal(again.ok, null);
    await agent.waitLog('Control channel already Connected. Skipping duplicate connect.');
    assert.equal(agent.events('control-channel:connected').length, 2);
    assert.equal(agent.events('control-channel:connecting').length, 1);
    assert.equal(control.state.connections.length, 1);

    const other = await startCloud();
    try {
      const reply = await agent.call('connect_control_channel', { serverUrl: other.baseUrl, token: TOKEN });
      assert.equal(reply.ok, null);
      // The reply comes only after the old connection has been taken down completely.
      await agent.waitLog('[WARN][korvane_app_lib] Connected state is inconsistent; reconnecting control channel');
      assert.equal(agent.events('control-channel:disconnected').length, 1);
      await agent.waitEvent('control-channel:connected', { count: 3 });
      await until(() => control.state.connections[0].closedAt !== null, { what: 'old connection closed' });
      assert.equal(control.state.connections[0].closeFromAgent, true, 'the agent sent a close frame');
      assert.equal(other.control.state.connections.length, 1);
      assert.deepEqual(eventNames(agent), [
        'control-channel:connecting', 'control-channel:connected', 'control-channel:connected',
        'control-channel:disconnected', 'control-channel:connecting', 'control-channel:connected',
      ]);
      assert.equal((await agent.call('get_connection_status')).ok, 'connected');
      await agent.call('disconnect_control_channel');
    } finally {
      await other.cloud.close();
    }
  });
});

test('an unreachable or unusable server gives control-channel:error and status "error"', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    const port = await closedPort();
    const cases = [`http://127.0.0.1:${port}`, 'ftp://127.0.0.1:1', 'not a url'];
    for (const [i, serverUrl] of cases.entries()) {
      assert.equal((await agent.call('connect_control_channel', { serverUrl, token: TOKEN })).ok, null);
      const ev = await agent.waitEvent('control-channel:error', { count: i + 1 });
      assert.match(ev.payload.message, /^Failed to connect: ./);
      assert.deepEqual(Object.keys(ev.payload), ['message']);
      assert.ok(!ev.payload.message.includes(TOKEN));
      await until(async () => (await agent.call('get_connection_status')).ok === 'error', { what: 'status error' });
      await agent.waitLog(`[ERROR][korvane_app_lib] Control channel error: ${ev.payload.message}`);
    }
    assert.equal(agent.events('control-channel:connecting').length, cases.length, 'one connecting event per connect');
    // After a failure the next connect starts afresh.
    await connect(agent, baseUrl);
    assert.equal(control.state.connections.length, 1);
  });
});

test('connects while one is being opened start nothing more; a disconnect ends the hanging one', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    control.configure({ hold: true });
    const replies = await Promise.all([1, 2, 3].map(() => agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })));
    for (const r of replies) assert.equal(r.ok, null);
    await until(() => control.state.held.length >= 1, { what: 'handshake held' });
    await sleep(300);
    assert.equal(control.state.held.length, 1, 'one connection only');
    assert.equal(linesWith(agent.stderr, 'Control channel already Connecting. Skipping duplicate connect.').length, 2);
    assert.equal(agent.events('control-channel:connecting').length, 3, 'one from the connection, one per skipped connect');
    assert.equal((await agent.call('get_connection_status')).ok, 'connecting');

    assert.equal((await agent.call('disconnect_control_channel')).ok, null);
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');
    assert.equal(agent.events('control-channel:disconnected').length, 1);
    control.configure({ hold: false });
    control.release();
    await sleep(300);
    assert.equal(agent.events('control-channel:error').length, 0);
    assert.equal(agent.events('control-channel:connected').length, 0, 'the cancelled connect never completes');
  });
});

test('a close from the server and a TCP reset both end in control-channel:disconnected', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    await connect(agent, baseUrl);
    control.close(1000, 'bye');
    await agent.waitEvent('control-channel:disconnected');
    await agent.waitLog(`[INFO][${T}] Cleaning up control channel`);
    const order = [
      `[INFO][${T}] Received close frame from server`,
      `[ERROR][${T}] Error handling message: Connection closed by server`,
      `[INFO][${T}] Control channel closed`,
      `[INFO][${T}] Cleaning up control channel`,
    ].map((l) => agent.stderr.indexOf(l));
    assert.ok(order.every((i) => i >= 0) && order.every((v, i) => i === 0 || v > order[i - 1]), agent.stderr);
    await agent.waitLog('[INFO][korvane_app_lib] Control channel task completed');
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');

    await connect(agent, baseUrl);
    control.reset();
    await agent.waitEvent('control-channel:disconnected', { count: 2 });
    await agent.waitLog(`[ERROR][${T}] WebSocket error: `);
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');
    assert.equal(agent.events('control-channel:error').length, 0);
  });
});

test('disconnect sends a close frame, sets "disconnected" and emits the event; also with no connection', async () => {
  await withAgent(async ({ agent, control, baseUrl }) => {
    assert.equal((await agent.call('disconnect_control_channel')).ok, null);
    assert.equal(agent.events('control-channel:disconnected').length, 1, 'emitted even without a connection');

    await connect(agent, baseUrl);
    assert.equal((await agent.call('disconnect_control_channel')).ok, null);
    // The event is out before the command's reply.
    const replyIndex = agent.lines.findIndex((l) => l.id !== undefined && l.ok === null && l === agent.lines.filter((x) => x.id !== undefined).at(-1));
    const eventIndex = agent.lines.findLastIndex((l) => l.event === 'control-channel:disconnected');
    assert.ok(eventIndex < replyIndex);
    await until(() => control.state.connections[0].closedAt !== null, { what: 'closed at the cloud' });
    assert.equal(control.state.connections[0].closeFromAgent, true);
    assert.equal(control.state.connections[0].closeCode, 1005, 'a close frame without a status code');
    assert.equal((await agent.call('get_connection_status')).ok, 'disconnected');
    await agent.waitLog(`[INFO][${T}] Disconnecting control channel`);
    assert.ok(!agent.stderr.includes('Cleaning up control channel'), 'the cancelled task runs no clean-up of its own');
  });
});
