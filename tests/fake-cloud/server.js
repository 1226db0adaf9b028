#!/usr/bin/env node
'use strict';
// Fake cloud for tests and local runs: one loopback HTTP server speaking what the
// agent and its interface expect of the cloud service and the hosted backend.
//
//   node tests/fake-cloud/server.js --port 8787 [--host 127.0.0.1|localhost|::1] [--token-lifetime 3600]
//     [--backend-key KEY]
//
// The backend's publishable key is new at each start unless given (scripts/run.sh keeps
// one per demo build, whose interface embeds it).
//
// When ready it prints one JSON line: {"baseUrl", "backendUrl", "backendKey", "demo": {email, password}}.
// Route modules export attach(server, ctx); backend.js and rest.js always load,
// control.js and bridge.js (control channel, DevTools bridge) load when present.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const crypto = require('node:crypto');
const { sendJson } = require('./http-util');

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);
const MAX_BODY = 16 * 1024 * 1024;

function parseArgs(argv) {
  const opts = { port: 0, host: '127.0.0.1', tokenLifetime: 3600 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--port') opts.port = Number(next());
    else if (arg === '--host') opts.host = next();
    else if (arg === '--token-lifetime') opts.tokenLifetime = Number(next());
    else if (arg === '--backend-key') opts.backendKey = next();
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port must be 0..65535');
  if (!LOOPBACK.has(opts.host)) throw new Error('the fake cloud listens on loopback only');
  if (!(opts.tokenLifetime > 0)) throw new Error('--token-lifetime must be positive');
  if (opts.backendKey !== undefined && !/^[A-Za-z0-9_-]{1,200}$/.test(opts.backendKey)) {
    throw new Error('--backend-key holds 1 to 200 letters, digits, _ or -');
  }
  return opts;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers.origin || '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || '*',
    'Access-Control-Expose-Headers': 'Content-Range, X-Supabase-Api-Version, Content-Type',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

/** Creates the server and its shared context; `listen` starts it. */
function createFakeCloud(options = {}) {
  const opts = { port: 0, host: '127.0.0.1', tokenLifetime: 3600, ...options };
  const server = http.createServer();
  const ctx = {
    options: opts,
    baseUrl: '',
    secret: crypto.randomBytes(32).toString('hex'),
    backendKey: opts.backendKey ?? `sb_publishable_${crypto.randomBytes(24).toString('base64url').slice(0, 31)}`,
    demo: { email: 'demo@korvane.test', password: 'korvane-demo-password' },
    routes: [],
    upgrades: [],
    /** Every request seen, newest last: {method, path, at}. Tokens are never recorded. */
    requests: [],
    /** Writes to backend tables, newest last: {method, table, query, body}. */
    tableWrites: [],
    /** Desktop tokens issued by the REST route: token -> {userId, email, issuedAt}. */
    desktopTokens: new Map(),
    addRoute(fn) {
      ctx.routes.push(fn);
    },
    onUpgrade(fn) {
      ctx.upgrades.push(fn);
    },
  };

  server.on('request', async (req, res) => {
    const cors = corsHeaders(req);
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    let url;
    try {
      url = new URL(req.url, ctx.baseUrl || 'http://127.0.0.1');
    } catch {
      sendJson(res, 400, { message: 'bad request target' });
      return;
    }
    ctx.requests.push({ method: req.method, path: url.pathname, at: Date.now() });
    if (ctx.requests.length > 2000) ctx.requests.splice(0, ctx.requests.length - 2000);
    try {
      const raw = await readBody(req);
      for (const route of ctx.routes) {
        if (await route(req, res, url, raw)) return;
      }
      sendJson(res, 404, { detail: 'Not Found' });
    } catch (e) {
      if (!res.headersSent) sendJson(res, 500, { detail: `fake cloud error: ${e.message}` });
      else res.destroy();
    }
  });

  server.on('upgrade', async (req, socket, head) => {
    for (const fn of ctx.upgrades) {
      if (await fn(req, socket, head)) return;
    }
    socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
  });

  // Test hooks: what the fake saw, and a way to forget it.
  ctx.addRoute(async (req, res, url) => {
    if (!url.pathname.startsWith('/__fake/')) return false;
    if (url.pathname === '/__fake/requests' && req.method === 'GET') sendJson(res, 200, ctx.requests);
    else if (url.pathname === '/__fake/desktop-tokens' && req.method === 'GET') {
      sendJson(res, 200, [...ctx.desktopTokens.entries()].map(([token, info]) => ({ token, ...info })));
    } else if (url.pathname === '/__fake/table-writes' && req.method === 'GET') {
      sendJson(res, 200, ctx.tableWrites);
    } else if (url.pathname === '/__fake/requests' && req.method === 'DELETE') {
      ctx.requests.length = 0;
      sendJson(res, 200, {});
    } else sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });

  const modules = ['backend.js', 'rest.js'].map((name) => path.join(__dirname, name));
  for (const optional of ['control.js', 'bridge.js']) {
    const file = path.join(__dirname, optional);
    if (fs.existsSync(file)) modules.push(file);
  }
  // Tests may add modules of their own (absolute paths), attached last.
  for (const file of opts.extraModules || []) modules.push(file);
  for (const file of modules) require(file).attach(server, ctx);

  return {
    server,
    ctx,
    listen() {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        // "localhost" is advertised as such (the window's policy and the native
        // HTTP scope admit http://localhost:*) but bound to IPv4 loopback.
        const bindHost = opts.host === 'localhost' ? '127.0.0.1' : opts.host;
        server.listen(opts.port, bindHost, () => {
          const { port } = server.address();
          const host = opts.host === '::1' ? '[::1]' : opts.host;
          ctx.baseUrl = `http://${host}:${port}`;
          resolve({
            baseUrl: ctx.baseUrl,
            backendUrl: ctx.baseUrl,
            backendKey: ctx.backendKey,
            demo: ctx.demo,
          });
        });
      });
    },
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

module.exports = { createFakeCloud, parseArgs };

if (require.main === module) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`fake-cloud: ${e.message}\n`);
    process.exit(2);
  }
  const cloud = createFakeCloud(opts);
  cloud.listen().then(
    (info) => process.stdout.write(`${JSON.stringify(info)}\n`),
    (e) => {
      process.stderr.write(`fake-cloud: ${e.message}\n`);
      process.exit(1);
    },
  );
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
