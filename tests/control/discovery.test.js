'use strict';
// The fake cloud playing a discovery against the real agent (test host, Debian's chromium):
// a start through the REST interface launches the browser over the control channel, drives
// it over the fixture shop through the DevTools bridge, and reports start, progress and
// completion; the agent screencasts it and closes it at the end.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Agent, startCloud, signInDemo, until, chromiumAvailable, pidsWith } = require('./harness');

const TOKEN = 'dt_discovery_tests_0123456789abcdef';
const skip = chromiumAvailable() ? false : 'chromium is not installed';

async function startDiscovery(baseUrl, accessToken, body) {
  const res = await fetch(`${baseUrl}/api/v1/discovery/sessions`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
  return res.json();
}

test('a discovery start is played against the agent: launch in the selected profile, pages, screencast, completion, close; a stop ends the next one', { skip }, async () => {
  const { cloud, control, baseUrl } = await startCloud();
  // Each page stays long enough for the screencast, which starts half a second after the start.
  cloud.ctx.discovery.config.stepMs = 1000;
  const agent = Agent.start({ chromium: true });
  try {
    assert.equal((await agent.call('connect_control_channel', { serverUrl: baseUrl, token: TOKEN })).ok, null);
    await agent.waitEvent('control-channel:connected');
    const profile = (await agent.call('create_browser_profile', { name: 'Shop login', description: null })).ok;
    assert.equal((await agent.call('set_selected_browser_profile', { profileId: profile.id })).ok, null);

    const accessToken = await signInDemo(baseUrl, cloud);
    const projectId = cloud.ctx.backend.demoProjectId;
    const site = `${baseUrl}/fixture/shop/`;
    const { session_id: id, status } = await startDiscovery(baseUrl, accessToken, {
      url: site,
      project_id: projectId,
      excluded_urls: [`${site}products/**`],
    });
    assert.equal(status, 'running');

    const run = () => cloud.ctx.discovery.runs.find((r) => r.sessionId === id);
    await until(() => run().outcome !== 'running', { timeoutMs: 90000, what: 'the discovery to end' });
    assert.equal(run().outcome, 'completed', JSON.stringify(run().steps));
    // The excluded product page is skipped, so the contact page is opened directly.
    assert.deepEqual(run().steps, [
      'launch_browser sent',
      'browser_ready received',
      'discovery:start sent',
      `excluded ${site}products/lamp`,
      `navigate ${site}`,
      `click ${site}products`,
      `navigate ${site}contact`,
      'discovery:complete sent',
    ]);

    assert.ok(agent.stderr.includes(`Using locally selected browser profile: Some("${profile.id}")`), 'the launch used the selected profile');
    // The cloud has sent its last message; the agent's event for it may still be on its way.
    const statusesOf = () => agent.events('test:status').filter((e) => e.payload.session_id === id);
    await until(() => statusesOf().some((e) => e.payload.type === 'discovery:complete'), {
      what: 'discovery:complete forwarded',
      timeoutMs: 10000,
    });
    const statuses = statusesOf();
    assert.deepEqual(
      statuses.map((e) => e.payload.type),
      ['discovery:start', 'discovery:progress', 'discovery:progress', 'discovery:progress', 'discovery:complete'],
    );
    assert.equal(statuses[2].payload.details.action_display, 'Clicking "Next: All products"');
    assert.ok(agent.events('screencast:frame').some((e) => e.payload.session_id === id), 'the browser was screencast');
    await agent.waitEvent('test:closed', { where: (e) => e.payload === id, timeoutMs: 20000 });
    await until(() => pidsWith(`korvane-browser-${id}`).length === 0, { what: 'browser gone', timeoutMs: 15000 });

    // What the pages read afterwards: the record, its visual contexts with stored screenshots, its URLs.
    const session = cloud.ctx.rest.sessions.find((s) => s.id === id);
    assert.equal(session.status, 'completed');
    assert.equal(session.pages_explored, 3);
    assert.ok(session.completed_at);
    const contexts = cloud.ctx.backend.tables.test_flow_visual_context.filter((c) => c.discovered_in_session_id === id);
    assert.deepEqual(contexts.map((c) => c.url_pattern), ['/fixture/shop/', '/fixture/shop/products', '/fixture/shop/contact']);
    for (const c of contexts) assert.ok(cloud.ctx.backend.objects.get(c.screenshot_path)?.length > 1000, 'a real screenshot');
    const urls = cloud.ctx.backend.tables.test_urls.filter((u) => u.source_id === id);
    assert.equal(urls.filter((u) => u.url_type === 'visited').length, 3);
    assert.equal(urls.filter((u) => u.url_type === 'sitemap').length, 5);

    // A stop request ends the next discovery after its current page.
    cloud.ctx.discovery.config.stepMs = 1500;
    const second = (await startDiscovery(baseUrl, accessToken, { url: site, project_id: projectId })).session_id;
    await agent.waitEvent('test:status', { where: (e) => e.payload.session_id === second && e.payload.type === 'discovery:progress', timeoutMs: 30000 });
    const stop = await fetch(`${baseUrl}/api/v1/discovery/sessions/${second}/stop`, { method: 'POST', headers: { Authorization: `Bearer ${accessToken}` } });
    assert.deepEqual(await stop.json(), { status: 'stopping' });
    const secondRun = () => cloud.ctx.discovery.runs.find((r) => r.sessionId === second);
    await until(() => secondRun().outcome !== 'running', { timeoutMs: 30000, what: 'the stopped discovery to end' });
    assert.equal(secondRun().outcome, 'stopped');
    assert.equal(secondRun().steps.at(-1), 'discovery:stopped sent');
    assert.ok(secondRun().steps.filter((t) => t.startsWith('navigate') || t.startsWith('click')).length < 4, 'stopped before the last page');
    await agent.waitEvent('test:closed', { where: (e) => e.payload === second, timeoutMs: 20000 });
  } finally {
    try {
      await agent.stop();
    } finally {
      await agent.cleanup();
      await cloud.close();
    }
  }
});

test('a start without a connected agent fails the session with a clear message', async () => {
  const { cloud, baseUrl } = await startCloud();
  try {
    const accessToken = await signInDemo(baseUrl, cloud);
    const { session_id: id } = await startDiscovery(baseUrl, accessToken, { url: 'https://shop.example.test/', project_id: cloud.ctx.backend.demoProjectId });
    const res = await fetch(`${baseUrl}/api/v1/discovery/sessions/${id}`, { headers: { Authorization: `Bearer ${accessToken}` } });
    const session = await res.json();
    assert.equal(session.status, 'failed');
    assert.equal(session.error_message, 'No desktop agent is connected');
    assert.deepEqual(cloud.ctx.discovery.starts.map((s) => s.raw), [
      `{"url":"https://shop.example.test/","project_id":"${cloud.ctx.backend.demoProjectId}"}`,
    ]);
  } finally {
    await cloud.close();
  }
});
