'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { navigate } = require('../browser-driver.js');

// A DevTools connection whose Page.navigate fails with the given errors, one per call, and
// then answers.
function cdpFailing(errors) {
  const calls = [];
  return {
    calls,
    async send(method, params, sessionId) {
      calls.push({ method, params, sessionId });
      const e = errors.shift();
      if (e) throw new Error(e);
      return { frameId: 'F1' };
    },
  };
}

test('navigate: a page between two documents is tried again; any other error, or one that lasts, ends it', async () => {
  const between = 'Not attached to an active page';
  const cases = [
    { name: 'answered at once', errors: [], calls: 1, ok: true },
    { name: 'between documents twice', errors: [between, between], calls: 3, ok: true },
    { name: 'another error', errors: ['Cannot navigate to invalid URL'], calls: 1, ok: false },
    { name: 'between documents for good', errors: Array(20).fill(between), calls: 15, ok: false },
  ];
  for (const c of cases) {
    const cdp = cdpFailing([...c.errors]);
    const run = navigate(cdp, 'S1', 'http://127.0.0.1:1/x');
    if (c.ok) assert.deepEqual(await run, { frameId: 'F1' }, c.name);
    else await assert.rejects(run, undefined, c.name);
    assert.equal(cdp.calls.length, c.calls, c.name);
    assert.deepEqual(cdp.calls[0], { method: 'Page.navigate', params: { url: 'http://127.0.0.1:1/x' }, sessionId: 'S1' }, c.name);
  }
});
