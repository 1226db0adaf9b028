'use strict';
// The hosted backend as its client library calls it: accounts and sessions
// (/auth/v1), tables under the user's session (/rest/v1), signed storage
// addresses (/storage/v1). State lives in memory for the life of the process.

const crypto = require('node:crypto');
const { sendJson, signJwt, verifyJwt, bearerOf } = require('./http-util');

const API_VERSION = { 'X-Supabase-Api-Version': '2024-01-01' };
// 1x1 PNG served for every stored image.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

function authError(res, status, code, msg) {
  sendJson(res, status, { code, error_code: code, msg, message: msg }, API_VERSION);
}

function nowIso() {
  return new Date().toISOString();
}

function createState(ctx) {
  const userId = crypto.randomUUID();
  const profileId = crypto.randomUUID();
  const created = nowIso();
  const users = new Map([
    [
      ctx.demo.email,
      {
        id: userId,
        email: ctx.demo.email,
        password: ctx.demo.password,
        created_at: created,
      },
    ],
  ]);
  const projectId = crypto.randomUUID();
  const tables = {
    profiles: [
      {
        id: profileId,
        user_id: userId,
        email: ctx.demo.email,
        first_name: 'Demo',
        last_name: 'Tester',
        avatar_url: null,
        account_status: 'active',
        two_factor_enabled: false,
        created_at: created,
      },
    ],
    projects: [
      {
        id: projectId,
        name: 'Demo Shop',
        description: 'A sample project of the demo account',
        tags: ['demo'],
        metadata: {},
        created_at: created,
        updated_at: created,
        created_by: profileId,
      },
    ],
    test_flow_discovery_sessions: [],
    test_flow_visual_context: [],
    test_flows: [],
    test_urls: [],
  };
  const objects = new Map([
    ['screenshots/demo/step-1.png', PNG],
    ['visual-contexts/demo/context-1.png', PNG],
  ]);
  return { users, tables, objects, refreshTokens: new Map(), authCodes: new Map(), demoProjectId: projectId };
}

// Row rules: a user sees only the rows that belong to them.
function visibleRows(state, table, uid) {
  const rows = state.tables[table] || [];
  if (!uid) return [];
  const profile = state.tables.profiles.find((p) => p.user_id === uid);
  if (table === 'profiles') return rows.filter((r) => r.user_id === uid);
  if (table === 'projects') return rows.filter((r) => profile && r.created_by === profile.id);
  return rows;
}

function applyFilters(rows, query) {
  const reserved = new Set(['select', 'order', 'limit', 'offset', 'columns', 'on_conflict']);
  let out = rows;
  for (const [col, expr] of query.entries()) {
    if (reserved.has(col)) continue;
    const dot = expr.indexOf('.');
    const op = dot < 0 ? expr : expr.slice(0, dot);
    const value = dot < 0 ? '' : expr.slice(dot + 1);
    if (op === 'eq') out = out.filter((r) => r[col] !== undefined && r[col] !== null && String(r[col]) === value);
    else if (op === 'neq') out = out.filter((r) => String(r[col]) !== value);
    else if (op === 'is') out = out.filter((r) => (value === 'null' ? r[col] === null || r[col] === undefined : String(r[col]) === value));
    else if (op === 'in') {
      const set = new Set(value.replace(/^\(|\)$/g, '').split(','));
      out = out.filter((r) => set.has(String(r[col])));
    } else throw Object.assign(new Error(`unsupported filter ${op}`), { status: 400 });
  }
  return out;
}

function applyOrder(rows, order) {
  if (!order) return rows;
  const keys = order.split(',').map((part) => {
    const [col, dir = 'asc'] = part.split('.');
    return { col, desc: dir === 'desc' };
  });
  return [...rows].sort((a, b) => {
    for (const { col, desc } of keys) {
      const x = a[col];
      const y = b[col];
      if (x === y) continue;
      if (x === undefined || x === null) return 1;
      if (y === undefined || y === null) return -1;
      const c = x < y ? -1 : 1;
      return desc ? -c : c;
    }
    return 0;
  });
}

function project(rows, select) {
  if (!select || select.trim() === '*') return rows.map((r) => ({ ...r }));
  const cols = select.split(',').map((c) => c.trim()).filter(Boolean);
  return rows.map((r) => Object.fromEntries(cols.map((c) => [c, r[c] === undefined ? null : r[c]])));
}

function wantsObject(req) {
  return (req.headers.accept || '').includes('application/vnd.pgrst.object+json');
}

function answerRows(req, res, rows, status = 200) {
  if (wantsObject(req)) {
    if (rows.length !== 1) {
      sendJson(res, 406, {
        code: 'PGRST116',
        details: `The result contains ${rows.length} rows`,
        hint: null,
        message: 'JSON object requested, multiple (or no) rows returned',
      });
      return;
    }
    sendJson(res, status, rows[0]);
    return;
  }
  sendJson(res, status, rows);
}

function parseJson(raw) {
  if (!raw.length) return undefined;
  return JSON.parse(raw.toString('utf8'));
}

function attach(_server, ctx) {
  const state = createState(ctx);
  ctx.backend = state;

  const userJson = (u) => ({
    id: u.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: u.email,
    email_confirmed_at: u.created_at,
    phone: '',
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    identities: [],
    created_at: u.created_at,
    updated_at: u.created_at,
  });

  function issueSession(user) {
    const lifetime = ctx.options.tokenLifetime;
    const now = Math.floor(Date.now() / 1000);
    const sessionId = crypto.randomUUID();
    const access = signJwt(
      { sub: user.id, email: user.email, role: 'authenticated', aud: 'authenticated', session_id: sessionId, iat: now, exp: now + lifetime },
      ctx.secret,
    );
    const refresh = crypto.randomBytes(16).toString('hex');
    state.refreshTokens.set(refresh, user.email);
    return {
      access_token: access,
      token_type: 'bearer',
      expires_in: lifetime,
      expires_at: now + lifetime,
      refresh_token: refresh,
      user: userJson(user),
    };
  }

  /** The signed-in user behind a request's bearer token, or null. */
  ctx.userOf = (req) => {
    const claims = verifyJwt(bearerOf(req), ctx.secret);
    if (!claims || !claims.sub) return null;
    for (const u of state.users.values()) if (u.id === claims.sub) return u;
    return null;
  };

  const apikeyOk = (req) => req.headers.apikey === ctx.backendKey;

  ctx.addRoute(async (req, res, url, raw) => {
    const p = url.pathname;
    if (!p.startsWith('/auth/v1/') && !p.startsWith('/rest/v1/') && !p.startsWith('/storage/v1/')) return false;

    // Signed object downloads carry their own token and no key.
    const download = /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/.exec(p);
    if (download && req.method === 'GET') {
      const bucket = decodeURIComponent(download[1]);
      const objectPath = decodeURIComponent(download[2]);
      const claims = verifyJwt(url.searchParams.get('token'), ctx.secret);
      if (!claims || claims.url !== `${bucket}/${objectPath}`) {
        sendJson(res, 400, { statusCode: '403', error: 'InvalidJWT', message: 'invalid signature' });
        return true;
      }
      const body = state.objects.get(`${bucket}/${objectPath}`);
      if (!body) {
        sendJson(res, 400, { statusCode: '404', error: 'not_found', message: 'Object not found' });
        return true;
      }
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': body.length });
      res.end(body);
      return true;
    }

    // The OAuth provider's page: the demo provider signs the demo user in at once.
    if (p === '/auth/v1/authorize' && req.method === 'GET') {
      const redirect = url.searchParams.get('redirect_to');
      const challenge = url.searchParams.get('code_challenge');
      if (!redirect || !challenge) {
        authError(res, 400, 'validation_failed', 'redirect_to and code_challenge are required');
        return true;
      }
      const code = crypto.randomUUID();
      state.authCodes.set(code, { email: ctx.demo.email, challenge, method: url.searchParams.get('code_challenge_method') || 's256' });
      const target = new URL(redirect);
      target.searchParams.set('code', code);
      res.writeHead(302, { Location: target.toString() });
      res.end();
      return true;
    }

    if (!apikeyOk(req)) {
      sendJson(res, 401, { message: 'Invalid API key', hint: 'Double check the provided API key' });
      return true;
    }

    let body;
    try {
      body = parseJson(raw);
    } catch {
      authError(res, 400, 'bad_json', 'Could not parse request body as JSON');
      return true;
    }

    if (p === '/auth/v1/token' && req.method === 'POST') {
      const grant = url.searchParams.get('grant_type');
      if (grant === 'password') {
        const user = state.users.get(String(body?.email || '').toLowerCase());
        if (!user || user.password !== body?.password) {
          authError(res, 400, 'invalid_credentials', 'Invalid login credentials');
          return true;
        }
        sendJson(res, 200, issueSession(user), API_VERSION);
      } else if (grant === 'refresh_token') {
        const email = state.refreshTokens.get(body?.refresh_token);
        if (!email) {
          authError(res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
          return true;
        }
        state.refreshTokens.delete(body.refresh_token);
        sendJson(res, 200, issueSession(state.users.get(email)), API_VERSION);
      } else if (grant === 'pkce') {
        const entry = state.authCodes.get(body?.auth_code);
        const verifier = String(body?.code_verifier || '');
        const digest = crypto.createHash('sha256').update(verifier).digest('base64url');
        const expected = entry && (entry.method.toLowerCase() === 'plain' ? verifier : digest);
        if (!entry || expected !== entry.challenge) {
          authError(res, 400, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
          return true;
        }
        state.authCodes.delete(body.auth_code);
        sendJson(res, 200, issueSession(state.users.get(entry.email)), API_VERSION);
      } else {
        authError(res, 400, 'unsupported_grant_type', 'Unsupported grant type');
      }
      return true;
    }

    if (p === '/auth/v1/user' && req.method === 'GET') {
      const user = ctx.userOf(req);
      if (!user) authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
      else sendJson(res, 200, userJson(user), API_VERSION);
      return true;
    }

    if (p === '/auth/v1/logout' && req.method === 'POST') {
      res.writeHead(204, API_VERSION);
      res.end();
      return true;
    }

    const user = ctx.userOf(req);

    const sign = /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/.exec(p);
    if (sign && req.method === 'POST') {
      if (!user) {
        sendJson(res, 400, { statusCode: '403', error: 'Unauthorized', message: 'Invalid Compact JWS' });
        return true;
      }
      const bucket = decodeURIComponent(sign[1]);
      const objectPath = decodeURIComponent(sign[2]);
      if (!state.objects.has(`${bucket}/${objectPath}`)) {
        sendJson(res, 400, { statusCode: '404', error: 'not_found', message: 'Object not found' });
        return true;
      }
      const expiresIn = Number(body?.expiresIn) > 0 ? Number(body.expiresIn) : 60;
      const token = signJwt({ url: `${bucket}/${objectPath}`, exp: Math.floor(Date.now() / 1000) + expiresIn }, ctx.secret);
      const encoded = objectPath.split('/').map(encodeURIComponent).join('/');
      sendJson(res, 200, { signedURL: `/object/sign/${encodeURIComponent(bucket)}/${encoded}?token=${token}` });
      return true;
    }

    const table = /^\/rest\/v1\/([a-z_]+)$/.exec(p);
    if (table) {
      const name = table[1];
      if (!(name in state.tables)) {
        sendJson(res, 404, { code: '42P01', details: null, hint: null, message: `relation "public.${name}" does not exist` });
        return true;
      }
      const uid = user ? user.id : null;
      const q = url.searchParams;
      if (req.method !== 'GET') {
        ctx.tableWrites.push({ method: req.method, table: name, query: Object.fromEntries(q.entries()), body: body ?? null });
        if (ctx.tableWrites.length > 500) ctx.tableWrites.splice(0, ctx.tableWrites.length - 500);
      }
      const returnRows = (req.headers.prefer || '').includes('return=representation');
      try {
        if (req.method === 'GET') {
          let rows = applyOrder(applyFilters(visibleRows(state, name, uid), q), q.get('order'));
          const offset = Number(q.get('offset') || 0);
          if (q.get('limit')) rows = rows.slice(offset, offset + Number(q.get('limit')));
          answerRows(req, res, project(rows, q.get('select')));
        } else if (req.method === 'POST') {
          if (!uid) {
            sendJson(res, 401, { code: '42501', message: 'new row violates row-level security policy' });
            return true;
          }
          const items = Array.isArray(body) ? body : [body || {}];
          const created = items.map((item) => ({ id: crypto.randomUUID(), created_at: nowIso(), updated_at: nowIso(), ...item }));
          state.tables[name].push(...created);
          if (returnRows) answerRows(req, res, project(created, q.get('select')), 201);
          else {
            res.writeHead(201);
            res.end();
          }
        } else if (req.method === 'PATCH') {
          const rows = applyFilters(visibleRows(state, name, uid), q);
          for (const r of rows) Object.assign(r, body || {}, { updated_at: nowIso() });
          if (returnRows) answerRows(req, res, project(rows, q.get('select')));
          else {
            res.writeHead(204);
            res.end();
          }
        } else if (req.method === 'DELETE') {
          const rows = applyFilters(visibleRows(state, name, uid), q);
          state.tables[name] = state.tables[name].filter((r) => !rows.includes(r));
          if (returnRows) answerRows(req, res, project(rows, q.get('select')));
          else {
            res.writeHead(204);
            res.end();
          }
        } else {
          sendJson(res, 405, { message: 'method not allowed' });
        }
      } catch (e) {
        sendJson(res, e.status || 500, { code: 'PGRST100', details: e.message, hint: null, message: e.message });
      }
      return true;
    }

    sendJson(res, 404, { message: 'Not found' });
    return true;
  });
}

module.exports = { attach };
