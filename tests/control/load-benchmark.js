#!/usr/bin/env node
'use strict';
// Load run of the control channel, loopback only: the fake cloud sends progress messages
// as fast as it can (with a ping command every 500) while a test session runs. It checks
// that every message reaches stdout as "test:status", in order, and that every ping is
// answered, and prints messages per second and the agent's memory. Speed is reported,
// never asserted.
//
//   node tests/control/load-benchmark.js [--count 10000] [--rounds 2] [--no-browser]
const assert = require('node:assert/strict');
const { Agent, startCloud, until, chromiumAvailable } = require('./harness');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
}
const COUNT = option('--count', 10000);
const ROUNDS = option('--rounds', 2);
const PING_EVERY = 500;
const withBrowser = !process.argv.includes('--no-browser') && chromiumAvailable();

async function main() {
  const { cloud, control, baseUrl } = await startCloud();
  const agent = Agent.start({ chromium: withBrowser });
  const results = [];
  try {
    await agent.call('connect_control_channel', { serverUrl: baseUrl, token: 'dt_load_benchmark_token_0001' });
    await agent.waitEvent('control-channel:connected');

    const sessionId = `load-${process.pid}`;
    if (withBrowser) {
      control.send([{ type: 'launch_browser', session_id: sessionId, context: 'execution', headless: true, bridge: { url: `${baseUrl.replace('http://', 'ws://')}/bridge`, token: 'bt_load_benchmark_0001' } }]);
      await agent.waitEvent('bridge:connected', { timeoutMs: 30000 });
    }
    const baseline = agent.memory();

    for (let round = 0; round < ROUNDS; round++) {
      const seenBefore = agent.events('test:status').length;
      const pongsBefore = control.state.received.filter((r) => r.json?.type === 'pong').length;
      let peakRss = 0;
      const sampler = setInterval(() => {
        peakRss = Math.max(peakRss, agent.memory().rssKb);
      }, 50);
      const started = process.hrtime.bigint();
      const sent = await control.flood({ count: COUNT, sessionId, pingEvery: PING_EVERY });
      await until(() => agent.events('test:status').length - seenBefore >= COUNT, { timeoutMs: 300000, stepMs: 50, what: 'all progress events' });
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      const pings = Math.floor(COUNT / PING_EVERY);
      await until(() => control.state.received.filter((r) => r.json?.type === 'pong').length - pongsBefore >= pings, { timeoutMs: 30000, what: 'pongs' });
      clearInterval(sampler);

      const evs = agent.events('test:status').slice(seenBefore);
      assert.equal(evs.length, COUNT, 'every message reached stdout once');
      evs.forEach((e, i) => {
        assert.equal(e.payload.message, `step ${i}`, `in order at ${i}`);
        assert.equal(e.payload.session_id, sessionId);
      });
      const mem = agent.memory();
      results.push({
        round: round + 1,
        messages: COUNT,
        pingsAnswered: pings,
        sendMs: Math.round(sent.ms),
        seconds: Number(seconds.toFixed(3)),
        messagesPerSecond: Math.round(COUNT / seconds),
        rssKbDuring: peakRss,
        rssKbAfter: mem.rssKb,
        peakKb: mem.peakKb,
      });
    }
    const final = agent.memory();
    const report = {
      withBrowser,
      baselineRssKb: baseline.rssKb,
      rounds: results,
      agentPeakRssKb: final.peakKb,
      growthBetweenRoundsKb: results.length > 1 ? results.at(-1).rssKbAfter - results[0].rssKbAfter : 0,
    };
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    // Flat memory: a second round of the same load may not keep what the first one used.
    if (results.length > 1) assert.ok(report.growthBetweenRoundsKb < 64 * 1024, `memory grew by ${report.growthBetweenRoundsKb} kB between rounds`);
    assert.ok(!agent.stderr.includes('Error handling message'), 'no message failed');
  } finally {
    try {
      await agent.stop({ timeoutMs: 60000 });
    } finally {
      await agent.cleanup();
      await cloud.close();
    }
  }
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
