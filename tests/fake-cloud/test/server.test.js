'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { createFakeCloud, parseArgs } = require('../server.js');

test('arguments: loopback only, sane values', () => {
  assert.deepEqual(parseArgs(['--port', '8787']), { port: 8787, host: '127.0.0.1', tokenLifetime: 3600 });
  assert.throws(() => parseArgs(['--host', '0.0.0.0']), /loopback only/);
  assert.throws(() => parseArgs(['--port', '70000']), /--port/);
  assert.throws(() => parseArgs(['--port']), /needs a value/);
  assert.throws(() => parseArgs(['--bogus']), /unknown argument/);
  assert.equal(parseArgs(['--backend-key', 'sb_publishable_demo-1']).backendKey, 'sb_publishable_demo-1');
  for (const key of ['', 'a b', 'key\r\nx-injected: 1', 'k'.repeat(201)]) {
    assert.throws(() => parseArgs(['--backend-key', key]), /--backend-key/);
  }
});

test('the command prints its address and demo account, and stops on SIGTERM', async () => {
  const child = spawn(process.execPath, [path.join(__dirname, '..', 'server.js'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(String(d))));
  const info = JSON.parse(line);
  assert.match(info.baseUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(info.demo.email, 'demo@korvane.test');
  const res = await fetch(`${info.baseUrl}/api/v1/desktop/generate-token`, { method: 'POST' });
  assert.equal(res.status, 401);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  assert.equal(await exited, 0);
});

test('route modules attach to the shared context; preflights are answered', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-cloud-'));
  const extra = path.join(dir, 'extra.js');
  fs.writeFileSync(
    extra,
    `module.exports.attach = (server, ctx) => ctx.addRoute(async (req, res, url) => {
       if (url.pathname !== '/extra') return false;
       res.end(JSON.stringify({ tokens: ctx.desktopTokens.size }));
       return true;
     });`,
  );
  const cloud = createFakeCloud({ extraModules: [extra] });
  const info = await cloud.listen();
  try {
    const pre = await fetch(`${info.baseUrl}/rest/v1/projects`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:1', 'Access-Control-Request-Headers': 'apikey,authorization' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-headers'), 'apikey,authorization');
    assert.deepEqual(await (await fetch(`${info.baseUrl}/extra`)).json(), { tokens: 0 });
    assert.equal((await fetch(`${info.baseUrl}/nowhere`)).status, 404);
  } finally {
    await cloud.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('sign-in, desktop token and row rules', async () => {
  const cloud = createFakeCloud({ tokenLifetime: 60 });
  const info = await cloud.listen();
  try {
    const headers = { apikey: info.backendKey, 'content-type': 'application/json' };
    const bad = await fetch(`${info.backendUrl}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ email: info.demo.email, password: 'wrong' }),
    });
    assert.equal(bad.status, 400);
    assert.equal((await bad.json()).msg, 'Invalid login credentials');
    const noKey = await fetch(`${info.backendUrl}/auth/v1/token?grant_type=password`, { method: 'POST', body: '{}' });
    assert.equal(noKey.status, 401);

    const session = await (
      await fetch(`${info.backendUrl}/auth/v1/token?grant_type=password`, { method: 'POST', headers, body: JSON.stringify(info.demo) })
    ).json();
    assert.equal(session.expires_in, 60);
    const auth = { authorization: `Bearer ${session.access_token}` };
    const token = await (await fetch(`${info.baseUrl}/api/v1/desktop/generate-token`, { method: 'POST', headers: auth })).json();
    assert.match(token.token, /^dt_[0-9a-f]{48}$/);
    assert.equal(cloud.ctx.desktopTokens.get(token.token).email, info.demo.email);

    const anon = await (await fetch(`${info.backendUrl}/rest/v1/projects?select=*`, { headers })).json();
    assert.deepEqual(anon, []);
    const mine = await (await fetch(`${info.backendUrl}/rest/v1/projects?select=name`, { headers: { ...headers, ...auth } })).json();
    assert.deepEqual(mine, [{ name: 'Demo Shop' }]);

    const refreshed = await fetch(`${info.backendUrl}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    assert.equal(refreshed.status, 200);
    const reused = await fetch(`${info.backendUrl}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    assert.equal(reused.status, 400);
  } finally {
    await cloud.close();
  }
});

test('a backend key given is the one printed and the only one the backend accepts', async () => {
  const cloud = createFakeCloud({ backendKey: 'sb_publishable_kept' });
  const info = await cloud.listen();
  try {
    assert.equal(info.backendKey, 'sb_publishable_kept');
    const signIn = (apikey) => fetch(`${info.backendUrl}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey, 'content-type': 'application/json' },
      body: JSON.stringify(info.demo),
    });
    assert.equal((await signIn('sb_publishable_kept')).status, 200);
    assert.equal((await signIn('sb_publishable_other')).status, 401);
  } finally {
    await cloud.close();
  }
});
