'use strict';
// What the cloud's jobs share to drive the agent's browser: a small DevTools client over
// the fake's own bridge endpoint, the wait for the agent's "browser_ready", the page
// actions (a real mouse click at an element's centre, typing, reading the page), and the
// test hook that holds a job on a page until a test releases it.

const { performance } = require('node:perf_hooks');
const WebSocket = require('ws');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A small DevTools client over the fake's own bridge endpoint. */
async function openCdp(url) {
  const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 512 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let next = 1;
  const pending = new Map();
  const waiters = [];
  ws.on('message', (data) => {
    let msg;
    try {
      msg = JSON.parse(data.toString('utf8'));
    } catch {
      return;
    }
    if (msg.id && pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error) reject(new Error(`${msg.error.message || 'CDP error'}`));
      else resolve(msg.result || {});
      return;
    }
    for (const w of [...waiters]) {
      if (w.method === msg.method && (!w.sessionId || w.sessionId === msg.sessionId)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(msg.params || {});
      }
    }
  });
  const failAll = () => {
    for (const { reject } of pending.values()) reject(new Error('the browser connection closed'));
    pending.clear();
  };
  ws.on('close', failAll);
  ws.on('error', () => {});
  return {
    send(method, params = {}, sessionId) {
      if (ws.readyState !== WebSocket.OPEN) return Promise.reject(new Error('the browser connection closed'));
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
      });
    },
    event(method, sessionId, timeoutMs) {
      return new Promise((resolve, reject) => {
        const w = { method, sessionId, resolve: null };
        const t = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no ${method} within ${timeoutMs} ms`));
        }, timeoutMs);
        w.resolve = (p) => {
          clearTimeout(t);
          resolve(p);
        };
        waiters.push(w);
      });
    },
    close() {
      ws.close();
    },
  };
}

/** Waits until the agent reports the browser of a session ready over the control channel. */
async function waitBrowserReady(ctx, sessionId, timeoutMs) {
  const end = performance.now() + timeoutMs;
  const seen = () => ctx.control.state.received.some((r) => r.json?.type === 'browser_ready' && r.json.session_id === sessionId);
  while (!seen()) {
    if (performance.now() > end) throw new Error('The desktop agent did not report its browser ready within 30 s');
    if (!ctx.control.isOpen()) throw new Error('The desktop agent disconnected');
    await sleep(50);
  }
}

/** The first page target of the browser, attached in flat mode with its page events on. */
async function attachPage(cdp) {
  const { targetInfos } = await cdp.send('Target.getTargets');
  const target = targetInfos.find((t) => t.type === 'page');
  if (!target) throw new Error('The launched browser has no page');
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
  await cdp.send('Page.enable', {}, sessionId);
  return sessionId;
}

/**
 * Page.navigate, tried again for about three seconds while the browser answers "Not
 * attached to an active page": a page that has just been launched or attached can stand
 * between two documents for a moment.
 */
async function navigate(cdp, page, url) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await cdp.send('Page.navigate', { url }, page);
    } catch (e) {
      if (attempt >= 15 || !/Not attached to an active page/.test(e.message)) throw e;
      await sleep(200);
    }
  }
}

/** The value of an expression evaluated in the page. */
async function evaluate(cdp, page, expression) {
  const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', { expression, returnByValue: true }, page);
  if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text || 'the page script failed');
  return result?.value;
}

/** A left click at a point of the page, as a user's mouse makes it. */
async function clickAt(cdp, page, { x, y }) {
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }, page);
  }
}

/**
 * Holds a played job where it is until the test releases it (`releaseRuns`) or a stop is
 * requested (the stop calls `run.release`); the run shows `held: true` meanwhile.
 */
function holdRun(run) {
  if (run.stopRequested) return Promise.resolve();
  run.held = true;
  return new Promise((resolve) => {
    run.release = () => {
      run.held = false;
      run.release = null;
      resolve();
    };
  });
}

/** Releases every held run of a job; answers how many there were. */
function releaseRuns(runs) {
  const held = runs.filter((r) => r.release);
  for (const r of held) r.release();
  return held.length;
}

module.exports = { openCdp, waitBrowserReady, attachPage, navigate, evaluate, clickAt, sleep, holdRun, releaseRuns };
