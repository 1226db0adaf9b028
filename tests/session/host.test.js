'use strict';
// Viewport and screencast end to end: the test host connected to the fake cloud, a
// headless chromium launched by the cloud's command, the page inspected over its own
// DevTools socket, and the frames read from the host's standard output.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Agent, startCloud, sleep, until, SOURCE_DIR } = require('../control/harness');
const WebSocket = require(path.join(SOURCE_DIR, 'tests', 'fake-cloud', 'node_modules', 'ws'));

const TOKEN = 'dt_0123456789abcdef0123456789abcdef';
const CHROMIUM = '/usr/lib/chromium/chromium';

// Debian's chromium as the installed browser (the wrapper execs, so the pid stays).
function registerChromium(dataDir) {
  const dir = path.join(dataDir, 'chrome-binaries');
  fs.mkdirSync(dir, { recursive: true });
  const wrapper = path.join(dir, 'chromium-wrapper');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(dir, 'chrome-info.json'),
    JSON.stringify({ platform: 'linux64', buildId: '156.0.0.0', executablePath: wrapper, downloadedAt: '2025-01-01T00:00:00Z' }),
  );
}

// Processes whose command line names a directory under the agent's home.
function browsersOf(home) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(`--user-data-dir=${home}/`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

// A DevTools connection of the test's own to the session's page.
async function openPage(agent) {
  await agent.waitLog('Chrome CDP endpoint: ws://127.0.0.1:');
  const m = agent.stderr.match(/Chrome CDP endpoint: ws:\/\/127\.0\.0\.1:(\d+)\//);
  assert.ok(m, 'the launch logs its DevTools endpoint');
  const list = await (await fetch(`http://127.0.0.1:${m[1]}/json/list`)).json();
  const target = list.find((t) => t.type === 'page');
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let next = 1;
  const pending = new Map();
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString());
    if (msg.id && pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    }
  });
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params }));
    });
  const evaluate = async (expression) =>
    (await send('Runtime.evaluate', { expression, returnByValue: true })).result.result.value;
  return { send, evaluate, close: () => ws.close() };
}

const ANIMATED = `<!doctype html><html><head><meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="margin:0"><div id="b" style="width:160px;height:160px"></div><script>
let t = 0; const b = document.getElementById('b');
(function step() { t++; b.style.transform = 'translate(' + (t * 7 % 900) + 'px,' + (t * 3 % 400) + 'px)';
  b.style.background = 'hsl(' + (t * 5 % 360) + ',80%,50%)'; requestAnimationFrame(step); })();
</script></body></html>`;

test('viewport and screencast through the test host and real chromium', { skip: !fs.existsSync(CHROMIUM) }, async () => {
  const { cloud, control, baseUrl } = await startCloud();
  const agent = Agent.start();
  let page;
  try {
    registerChromium(agent.dataDir);
    assert.deepEqual((await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })).ok, null);
    await agent.waitEvent('control-channel:connected');

    const viewportAnswers = () =>
      control.state.received.map((r) => r.json).filter((j) => j && j.type === 'viewport_changed');
    const phone = { width: 390, height: 844, device_scale_factor: 3.0, mobile: true, user_agent: 'KorvaneHost/1.0 (Mobile)' };

    control.send([{ type: 'launch_browser', session_id: 'H1', context: 'discovery', headless: true, bridge: { url: `${baseUrl.replace("http", "ws")}/bridge`, token: 'bt_0123456789abcdef' } }]);
    // Between the launch and the end of the DevTools set-up the session has no page yet.
    await agent.waitEvent('session:launched');
    control.send([{ type: 'set_viewport', session_id: 'H1', device_type: 'mobile', viewport: phone, request_ack: true }]);
    await agent.waitLog('CDP connection setup complete for test H1', { timeoutMs: 30000 });
    await until(() => viewportAnswers().length >= 1, { what: 'first viewport answer' });
    assert.deepEqual(viewportAnswers()[0], { type: 'viewport_changed', session_id: 'H1', device_type: 'mobile', success: false, error: 'Page not available yet' });

    control.send([{ type: 'set_viewport', session_id: 'H1', device_type: 'mobile', viewport: phone, request_ack: true }]);
    control.send([{ type: 'set_viewport', session_id: 'nope', device_type: 'mobile', viewport: phone, request_ack: true }]);
    await until(() => viewportAnswers().length >= 3, { timeoutMs: 10000, what: 'viewport answers' });
    const answers = viewportAnswers().slice(1);
    assert.deepEqual(answers.find((a) => a.session_id === 'H1'), { type: 'viewport_changed', session_id: 'H1', device_type: 'mobile', success: true, error: null });
    assert.deepEqual(answers.find((a) => a.session_id === 'nope'), { type: 'viewport_changed', session_id: 'nope', device_type: 'mobile', success: false, error: 'Test session nope not found' });

    page = await openPage(agent);
    await page.send('Page.navigate', { url: 'data:text/html;base64,' + Buffer.from(ANIMATED).toString('base64') });
    await until(async () => (await page.evaluate('document.readyState')) === 'complete', { what: 'page load' });
    assert.deepEqual(await page.evaluate('[innerWidth, innerHeight, devicePixelRatio, navigator.userAgent, screen.width]'), [390, 844, 3, 'KorvaneHost/1.0 (Mobile)', 390]);

    // The screencast: frames on standard output, keys in order, base64 JPEG data.
    assert.equal((await agent.call('start_screencast', { sessionId: 'nope' })).err, 'Session nope not found');
    assert.deepEqual((await agent.call('start_screencast', { sessionId: 'H1' })).ok, null);
    await agent.waitEvent('screencast:frame', { count: 5, timeoutMs: 20000 });
    for (const { payload } of agent.events('screencast:frame')) {
      assert.deepEqual(Object.keys(payload), ['session_id', 'data', 'metadata', 'timestamp']);
      assert.deepEqual(Object.keys(payload.metadata), ['offset_top', 'page_scale_factor', 'device_width', 'device_height', 'scroll_offset_x', 'scroll_offset_y']);
      assert.equal(payload.session_id, 'H1');
      assert.match(payload.data, /^[A-Za-z0-9+/]+={0,2}$/);
      const jpeg = Buffer.from(payload.data, 'base64');
      assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9]);
      assert.equal(payload.metadata.device_width, 390);
      assert.ok(Number.isInteger(payload.timestamp) && Math.abs(payload.timestamp - Date.now()) < 60000);
    }

    assert.deepEqual((await agent.call('stop_screencast', { sessionId: 'H1' })).ok, null);
    const afterStop = agent.events('screencast:frame').length;
    await sleep(1500);
    assert.equal(agent.events('screencast:frame').length, afterStop, 'no frame after the stop');

    // Start, stop, start: one stream.
    assert.deepEqual((await agent.call('start_screencast', { sessionId: 'H1' })).ok, null);
    assert.deepEqual((await agent.call('stop_screencast', { sessionId: 'H1' })).ok, null);
    const restart = agent.events('screencast:frame').length;
    assert.deepEqual((await agent.call('start_screencast', { sessionId: 'H1', maxWidth: 800 })).ok, null);
    // Right after a start the browser may send the same picture a few times; once the
    // animation shows, every frame differs, and a second listener would emit each twice.
    await agent.waitEvent('screencast:frame', { count: restart + 10, timeoutMs: 20000 });
    const settled = agent.events('screencast:frame').length;
    await agent.waitEvent('screencast:frame', { count: settled + 20, timeoutMs: 20000 });
    const again = agent.events('screencast:frame').slice(settled).map((e) => e.payload.data);
    // The browser itself repeats a picture now and then (on a busy machine a handful in a
    // row); a second listener would repeat every one of them, leaving at most half distinct.
    assert.ok(new Set(again).size * 3 >= again.length * 2, `every frame once: ${new Set(again).size} of ${again.length} distinct`);

    // The interface closes the test by hand; its listener ends with the browser.
    assert.deepEqual((await agent.call('force_close_test', { testId: 'H1' })).ok, null);
    await agent.waitLog('Screencast frame listener stopped for session H1', { timeoutMs: 10000 });
    assert.equal((await agent.call('force_close_test', { testId: 'H1' })).err, 'Test session H1 not found');
    assert.deepEqual((await agent.call('get_active_sessions')).ok, []);
  } catch (e) {
    console.error(agent.stderr.slice(-6000));
    throw e;
  } finally {
    if (page) page.close();
    try {
      await agent.stop();
    } finally {
      // A browser outliving its agent (a crash) is ended here, by its pid.
      for (const pid of browsersOf(agent.home)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      agent.cleanup();
      await cloud.close();
    }
  }
});
