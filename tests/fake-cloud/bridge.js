'use strict';
// The cloud's side of the DevTools bridge. The agent opens <base>/<session>/client/<token>
// (the base is whatever "bridge.url" the launch command carried, e.g. ws://127.0.0.1:P/bridge);
// a test then drives the browser through the fake by opening a second WebSocket at
// /__test/bridge/<session>/cdp. Frames are relayed unchanged, text as text and binary as
// binary, in both directions; frames the agent sends before the test side is open wait.
//
// Test hooks over HTTP:
//   GET  /__test/bridge/state                  sessions seen (path, token, open/closed, counts)
//   POST /__test/bridge/config  {hold?: bool, reject?: 403, stopReading?: bool}
//        hold: accept TCP but never answer the handshake; stopReading: stop reading the
//        agent's socket once open (a peer that no longer reads)
//   POST /__test/bridge/close   {session, code?}  close handshake from the cloud
//   POST /__test/bridge/pause   {session}         stop reading the agent's open socket
//   POST /__test/bridge/clear                  forget everything recorded
//   POST /__test/bridge/attach  {session, url}  the fake itself opens a WebSocket to url
//        (a browser's DevTools socket) and relays it for the session exactly as it relays
//        an agent: the same relay without the agent's hop, as a benchmark baseline
//   GET  /__test/fixture/page.html?title=T     a small page for the browser to load
// Tokens are kept only so that tests can check the request path; they are never logged.

const { WebSocket, WebSocketServer } = require('ws');
const { performance } = require('node:perf_hooks');
const { sendJson, testBody } = require('./http-util');

const MAX_PAYLOAD = 512 * 1024 * 1024;
const TEST_PREFIX = '/__test/bridge/';

function escapeHtml(s) {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function attach(_server, ctx) {
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: MAX_PAYLOAD });
  const state = {
    config: { hold: false, reject: 0, stopReading: false },
    held: [],
    sessions: new Map(), // session -> record
  };

  function record(session) {
    let r = state.sessions.get(session);
    if (!r) {
      r = {
        session,
        paths: [],
        tokens: [],
        agent: null,
        test: null,
        toTest: [], // frames from the agent waiting for the test side
        agentOpenedAt: null,
        agentClosedAt: null,
        agentCloseCode: null,
        framesFromAgent: 0,
        framesToAgent: 0,
        bytesFromAgent: 0,
      };
      state.sessions.set(session, r);
    }
    return r;
  }

  function acceptAgent(req, socket, head, session, token) {
    wss.handleUpgrade(req, socket, head, (ws) => adoptAgent(ws, session, new URL(req.url, 'http://127.0.0.1').pathname, token));
  }

  // The agent's side of a session's relay: an accepted agent, or a socket the fake opened.
  function adoptAgent(ws, session, path, token) {
    const r = record(session);
    r.paths.push(path);
    r.tokens.push(token);
    r.agent = ws;
    r.agentOpenedAt = performance.now();
    r.agentClosedAt = null;
    if (state.config.stopReading) ws._socket.pause();
    ws.on('message', (data, isBinary) => {
      r.framesFromAgent++;
      r.bytesFromAgent += data.length;
      if (r.test && r.test.readyState === 1) r.test.send(data, { binary: isBinary });
      else r.toTest.push({ data, isBinary });
    });
    ws.on('close', (code) => {
      r.agentClosedAt = performance.now();
      r.agentCloseCode = code;
      if (r.agent === ws) r.agent = null;
      if (r.test && r.test.readyState === 1) r.test.close();
    });
    ws.on('error', () => {});
  }

  function attachDirect(session, url) {
    return new Promise((resolve) => {
      const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: MAX_PAYLOAD });
      ws.once('open', () => {
        adoptAgent(ws, session, new URL(url).pathname, null);
        resolve(true);
      });
      ws.once('error', () => resolve(false));
    });
  }

  function acceptTest(req, socket, head, session) {
    wss.handleUpgrade(req, socket, head, (ws) => {
      const r = record(session);
      r.test = ws;
      for (const f of r.toTest.splice(0)) ws.send(f.data, { binary: f.isBinary });
      ws.on('message', (data, isBinary) => {
        if (r.agent && r.agent.readyState === 1) {
          r.framesToAgent++;
          r.agent.send(data, { binary: isBinary });
        }
      });
      ws.on('close', () => {
        if (r.test === ws) r.test = null;
      });
      ws.on('error', () => {});
    });
  }

  ctx.onUpgrade(async (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith(TEST_PREFIX)) {
      const m = url.pathname.slice(TEST_PREFIX.length).match(/^([^/]+)\/cdp$/);
      if (!m) return false;
      acceptTest(req, socket, head, decodeURIComponent(m[1]));
      return true;
    }
    // <anything>/<session>/client/<token>
    const m = url.pathname.match(/\/([^/]+)\/client\/([^/]+)$/);
    if (!m) return false;
    if (state.config.reject) {
      socket.end(`HTTP/1.1 ${state.config.reject} Rejected\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return true;
    }
    if (state.config.hold) {
      state.held.push(socket);
      socket.on('error', () => {});
      return true;
    }
    acceptAgent(req, socket, head, decodeURIComponent(m[1]), m[2]);
    return true;
  });

  const bridge = {
    state,
    describe() {
      return [...state.sessions.values()].map((r) => ({
        session: r.session,
        paths: r.paths,
        tokens: r.tokens,
        agentOpen: !!r.agent && r.agent.readyState === 1,
        testOpen: !!r.test && r.test.readyState === 1,
        agentOpenedAt: r.agentOpenedAt,
        agentClosedAt: r.agentClosedAt,
        agentCloseCode: r.agentCloseCode,
        framesFromAgent: r.framesFromAgent,
        framesToAgent: r.framesToAgent,
        bytesFromAgent: r.bytesFromAgent,
      }));
    },
    close(session, code) {
      const r = state.sessions.get(session);
      if (!r || !r.agent) return false;
      if (code === undefined) r.agent.close();
      else r.agent.close(code);
      return true;
    },
    clear() {
      for (const s of state.held.splice(0)) s.destroy();
      state.sessions.clear();
    },
  };
  ctx.bridge = bridge;

  ctx.addRoute(async (req, res, url, raw) => {
    if (url.pathname === '/__test/fixture/page.html' && req.method === 'GET') {
      const title = url.searchParams.get('title') || 'Korvane fixture';
      const html = `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
        `<body><h1>${escapeHtml(title)}</h1></body></html>`;
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
      res.end(html);
      return true;
    }
    if (!url.pathname.startsWith(TEST_PREFIX)) return false;
    const op = url.pathname.slice(TEST_PREFIX.length);
    const body = testBody(res, raw);
    if (body === undefined) return true;
    if (op === 'state' && req.method === 'GET') sendJson(res, 200, { held: state.held.length, sessions: bridge.describe() });
    else if (op === 'config' && req.method === 'POST') {
      Object.assign(state.config, body);
      sendJson(res, 200, state.config);
    } else if (op === 'close' && req.method === 'POST') sendJson(res, 200, { closed: bridge.close(body.session, body.code) });
    else if (op === 'pause' && req.method === 'POST') {
      const r = state.sessions.get(body.session);
      if (r && r.agent) r.agent._socket.pause();
      sendJson(res, 200, { paused: !!(r && r.agent) });
    } else if (op === 'attach' && req.method === 'POST') {
      const ok = typeof body.session === 'string' && /^ws:\/\/127\.0\.0\.1:\d+\//.test(body.url || '');
      sendJson(res, ok ? 200 : 400, { attached: ok && (await attachDirect(body.session, body.url)) });
    } else if (op === 'clear' && req.method === 'POST') {
      bridge.clear();
      sendJson(res, 200, {});
    } else sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });
}

module.exports = { attach };
