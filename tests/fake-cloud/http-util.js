'use strict';
// Small helpers shared by the route modules: JSON answers, path patterns, HS256 tokens.

const crypto = require('node:crypto');

function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

function sendText(res, status, text, type = 'text/plain; charset=utf-8') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

/**
 * The JSON body of a test hook's request ({} when empty), or undefined after answering
 * 400 when it is not JSON.
 */
function testBody(res, raw) {
  if (!raw || !raw.length) return {};
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch {
    sendJson(res, 400, { detail: 'body must be JSON' });
    return undefined;
  }
}

/** Compiles "/api/v1/flows/:id/steps" into a matcher returning the named parts or null. */
function pattern(path) {
  const names = [];
  const source = path.replace(/:([a-zA-Z_]+)/g, (_, name) => {
    names.push(name);
    return '([^/]+)';
  });
  const re = new RegExp(`^${source}$`);
  return (pathname) => {
    const m = re.exec(pathname);
    if (!m) return null;
    const params = {};
    names.forEach((n, i) => {
      params[n] = decodeURIComponent(m[i + 1]);
    });
    return params;
  };
}

/** A method+path table; `handle` answers true when a route matched. */
function router() {
  const routes = [];
  const add = (method, path, fn) => routes.push({ method, match: pattern(path), fn });
  return {
    get: (p, fn) => add('GET', p, fn),
    post: (p, fn) => add('POST', p, fn),
    put: (p, fn) => add('PUT', p, fn),
    patch: (p, fn) => add('PATCH', p, fn),
    delete: (p, fn) => add('DELETE', p, fn),
    async handle(req, res, url, body, extra = {}) {
      for (const r of routes) {
        if (r.method !== req.method) continue;
        const params = r.match(url.pathname);
        if (!params) continue;
        await r.fn({ ...extra, req, res, url, body, params, query: url.searchParams });
        return true;
      }
      return false;
    },
  };
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');

function signJwt(payload, secret) {
  const header = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(payload));
  const sig = b64url(crypto.createHmac('sha256', secret).update(`${header}.${body}`).digest());
  return `${header}.${body}.${sig}`;
}

/** The payload of a valid, unexpired token, or null. */
function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  if (typeof token !== 'string') return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  const expected = b64url(crypto.createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest());
  const a = Buffer.from(expected);
  const b = Buffer.from(parts[2]);
  if (a.length !== b.length || !crypto.timingSafeEqual(a, b)) return null;
  let payload;
  try {
    payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  if (typeof payload.exp === 'number' && payload.exp <= nowSeconds) return null;
  return payload;
}

function bearerOf(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7).trim() : null;
}

module.exports = { sendJson, sendText, testBody, pattern, router, signJwt, verifyJwt, bearerOf };
