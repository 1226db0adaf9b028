'use strict';
// The cloud's side of the control channel: the agent connects to /ws/desktop/<token>.
//
// Tests drive it in process through `ctx.control` or over HTTP:
//   GET  /__test/control/state                 connections seen, whether one is open
//   POST /__test/control/config   {reject?: 403, hold?: bool, knownTokensOnly?: bool}
//   POST /__test/control/release               answers held handshakes
//   POST /__test/control/send     {messages: [obj | "raw text", ...], ping?: "payload"}
//   POST /__test/control/flood    {count, sessionId, pingEvery?}  status messages as fast as possible
//   GET  /__test/control/received?count=N&timeoutMs=T   the agent's frames (waits for N)
//   POST /__test/control/close    {code?, reason?}      close handshake from the cloud
//   POST /__test/control/reset                          TCP reset of the open connection
//   POST /__test/control/clear                          forget everything recorded
// Tokens are kept only to let tests check the request path; they are never logged.

const { WebSocketServer } = require('ws');
const { performance } = require('node:perf_hooks');
const { sendJson, testBody } = require('./http-util');

const PREFIX = '/ws/desktop/';

function attach(_server, ctx) {
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
  ctx.timeline = ctx.timeline || [];
  const mark = (what) => ctx.timeline.push({ at: performance.now(), what });

  const state = {
    config: { reject: 0, hold: false, knownTokensOnly: false },
    held: [],
    connections: [], // {path, token, openedAt, closedAt, closeFromAgent, closeCode}
    current: null, // the open WebSocket
    received: [], // {at, kind: 'text'|'binary'|'pong'|'close', data, json?}
    waiters: [],
  };

  function record(entry) {
    state.received.push({ at: performance.now(), ...entry });
    const ready = state.waiters.filter((w) => state.received.length >= w.count);
    state.waiters = state.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve();
  }

  function accept(req, socket, head, token) {
    wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = { path: req.url, token, openedAt: performance.now(), closedAt: null, closeFromAgent: false };
      state.connections.push(conn);
      state.current = ws;
      mark('control:open');
      ws.on('message', (data, isBinary) => {
        const text = data.toString('utf8');
        let parsed;
        if (!isBinary) {
          try {
            parsed = JSON.parse(text);
          } catch {
            parsed = undefined;
          }
        }
        record({ kind: isBinary ? 'binary' : 'text', data: text, json: parsed });
      });
      ws.on('pong', (data) => record({ kind: 'pong', data: data.toString('utf8') }));
      ws.on('close', (code) => {
        conn.closedAt = performance.now();
        conn.closeCode = code;
        if (state.current === ws) state.current = null;
        mark('control:closed');
      });
      // The agent's own close frame (the "ws" library reports it through the receiver).
      ws._receiver?.on('conclude', (code) => {
        // An answer to the cloud's own close frame is not the agent closing.
        if (!conn.closedByCloud) conn.closeFromAgent = true;
        mark('control:close-frame-from-agent');
        record({ kind: 'close', data: String(code), answer: !!conn.closedByCloud });
      });
      ws.on('error', () => {});
    });
  }

  ctx.onUpgrade(async (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith(PREFIX)) return false;
    const token = url.pathname.slice(PREFIX.length);
    if (state.config.reject) {
      socket.end(`HTTP/1.1 ${state.config.reject} Rejected\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return true;
    }
    if (state.config.knownTokensOnly && !ctx.desktopTokens.has(decodeURIComponent(token))) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return true;
    }
    if (state.config.hold) {
      state.held.push(() => accept(req, socket, head, token));
      return true;
    }
    accept(req, socket, head, token);
    return true;
  });

  const control = {
    state,
    configure(cfg) {
      Object.assign(state.config, cfg || {});
    },
    release() {
      const held = state.held.splice(0);
      for (const go of held) go();
      return held.length;
    },
    isOpen() {
      return !!state.current && state.current.readyState === 1;
    },
    send(messages = [], ping) {
      const ws = state.current;
      if (!ws || ws.readyState !== 1) throw new Error('no open control connection');
      for (const m of messages) ws.send(typeof m === 'string' ? m : JSON.stringify(m));
      if (ping !== undefined) ws.ping(Buffer.from(String(ping)));
      return messages.length;
    },
    /** Sends `count` status messages with no pause; resolves once all are handed to the socket. */
    flood({ count, sessionId = 'load-session', pingEvery = 0 }) {
      const ws = state.current;
      if (!ws || ws.readyState !== 1) throw new Error('no open control connection');
      const started = performance.now();
      return new Promise((resolve, reject) => {
        let pending = count;
        const done = (err) => {
          if (err) return reject(err);
          if (--pending === 0) resolve({ count, ms: performance.now() - started });
        };
        for (let i = 0; i < count; i++) {
          const msg = { type: 'status', session_id: sessionId, status: 'running', message: `step ${i}`, percentage: i % 101 };
          ws.send(JSON.stringify(msg), done);
          if (pingEvery && i % pingEvery === pingEvery - 1) ws.send(JSON.stringify({ type: 'ping' }));
        }
        if (count === 0) resolve({ count, ms: 0 });
      });
    },
    waitReceived(count, timeoutMs = 5000) {
      if (state.received.length >= count) return Promise.resolve(state.received);
      return new Promise((resolve) => {
        const w = { count, resolve: null };
        state.waiters.push(w);
        const t = setTimeout(() => {
          state.waiters = state.waiters.filter((x) => x !== w);
          resolve(state.received);
        }, timeoutMs);
        w.resolve = () => {
          clearTimeout(t);
          resolve(state.received);
        };
      });
    },
    close(code, reason) {
      const ws = state.current;
      if (!ws) return false;
      const conn = state.connections[state.connections.length - 1];
      if (conn) conn.closedByCloud = true;
      if (code === undefined) ws.close();
      else ws.close(code, reason || '');
      return true;
    },
    reset() {
      const ws = state.current;
      if (!ws) return false;
      const socket = ws._socket;
      if (socket && typeof socket.resetAndDestroy === 'function') socket.resetAndDestroy();
      else ws.terminate();
      return true;
    },
    clear() {
      state.received.length = 0;
      state.connections.length = 0;
      ctx.timeline.length = 0;
    },
  };
  ctx.control = control;

  ctx.addRoute(async (req, res, url, raw) => {
    if (!url.pathname.startsWith('/__test/control/')) return false;
    const op = url.pathname.slice('/__test/control/'.length);
    const body = testBody(res, raw);
    if (body === undefined) return true;
    try {
      if (op === 'state' && req.method === 'GET') {
        sendJson(res, 200, {
          open: control.isOpen(),
          held: state.held.length,
          connections: state.connections.map(({ path, openedAt, closedAt, closeFromAgent, closeCode }) => ({
            path,
            openedAt,
            closedAt,
            closeFromAgent,
            closeCode,
          })),
          timeline: ctx.timeline,
        });
      } else if (op === 'config' && req.method === 'POST') {
        control.configure(body);
        sendJson(res, 200, state.config);
      } else if (op === 'release' && req.method === 'POST') {
        sendJson(res, 200, { released: control.release() });
      } else if (op === 'send' && req.method === 'POST') {
        sendJson(res, 200, { sent: control.send(body.messages || [], body.ping) });
      } else if (op === 'flood' && req.method === 'POST') {
        sendJson(res, 200, await control.flood(body));
      } else if (op === 'received' && req.method === 'GET') {
        const count = Number(url.searchParams.get('count') || 0);
        const timeoutMs = Number(url.searchParams.get('timeoutMs') || 5000);
        sendJson(res, 200, await control.waitReceived(count, timeoutMs));
      } else if (op === 'close' && req.method === 'POST') {
        sendJson(res, 200, { closed: control.close(body.code, body.reason) });
      } else if (op === 'reset' && req.method === 'POST') {
        sendJson(res, 200, { reset: control.reset() });
      } else if (op === 'clear' && req.method === 'POST') {
        control.clear();
        sendJson(res, 200, {});
      } else {
        sendJson(res, 404, { detail: 'Not Found' });
      }
    } catch (e) {
      sendJson(res, 409, { detail: e.message });
    }
    return true;
  });
}

module.exports = { attach };
