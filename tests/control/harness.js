'use strict';
// Drives the agent through the test host (stdin/stdout JSON lines) against the fake cloud
// running in this process. Everything stays on loopback; only processes started here are
// ever ended, by their pid.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { performance } = require('node:perf_hooks');

const SOURCE_DIR = path.resolve(__dirname, '..', '..');
const { createFakeCloud } = require(path.join(SOURCE_DIR, 'tests', 'fake-cloud', 'server.js'));

const TEST_HOST = process.env.KORVANE_TEST_HOST || path.join(SOURCE_DIR, 'build', 'korvane-test-host');
const IDENTIFIER = 'ai.korvane.desktop';

function sleep(ms, { unref = false } = {}) {
  return new Promise((r) => {
    const t = setTimeout(r, ms);
    if (unref) t.unref();
  });
}

async function until(check, { timeoutMs = 10000, stepMs = 20, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

class Agent {
  constructor(child, home) {
    this.child = child;
    this.home = home;
    this.lines = []; // every stdout object, in order
    this.replies = new Map();
    this.nextId = 1;
    this.stderr = '';
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        msg = { unparsed: line };
      }
      // Arrival time on the fake cloud's clock (same process), for ordering checks.
      Object.defineProperty(msg, 'at', { value: performance.now(), enumerable: false });
      this.lines.push(msg);
      if (msg.id !== undefined && this.replies.has(msg.id)) {
        this.replies.get(msg.id)(msg);
        this.replies.delete(msg.id);
      }
    });
    child.stderr.on('data', (d) => {
      this.stderr += d.toString('utf8');
    });
  }

  /** Starts the test host with a private data, runtime and temp directory. */
  static start({ env = {}, home, chromium = false } = {}) {
    home = home || fs.mkdtempSync(path.join(os.tmpdir(), 'korvane-control-'));
    for (const d of ['data', 'runtime', 'tmp']) fs.mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
    if (chromium) registerChromium(path.join(home, 'data', IDENTIFIER));
    const child = spawn(TEST_HOST, [], {
      env: {
        PATH: process.env.PATH,
        HOME: home,
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_RUNTIME_DIR: path.join(home, 'runtime'),
        TMPDIR: path.join(home, 'tmp'),
        ...env,
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    return new Agent(child, home);
  }

  get dataDir() {
    return path.join(this.home, 'data', IDENTIFIER);
  }

  call(cmd, args = {}, timeoutMs = 30000) {
    const id = this.nextId++;
    const reply = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to ${cmd} within ${timeoutMs} ms`)), timeoutMs);
      timer.unref();
      this.replies.set(id, (msg) => {
        clearTimeout(timer);
        resolve(msg);
      });
    });
    this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    return reply;
  }

  events(name) {
    return this.lines.filter((l) => l.event !== undefined && (!name || l.event === name));
  }

  /** Waits for the n-th (1-based) event of that name, counting from the start. */
  waitEvent(name, { count = 1, timeoutMs = 10000, where = () => true } = {}) {
    return until(
      () => {
        const evs = this.events(name).filter(where);
        return evs.length >= count ? evs[count - 1] : null;
      },
      { timeoutMs, what: `event ${name} #${count}` },
    );
  }

  waitLog(text, { timeoutMs = 10000 } = {}) {
    return until(() => this.stderr.includes(text), { timeoutMs, what: `log ${JSON.stringify(text)}` });
  }

  logFiles() {
    const dir = path.join(this.dataDir, 'logs');
    if (!fs.existsSync(dir)) return {};
    const out = {};
    for (const f of fs.readdirSync(dir)) out[f] = fs.readFileSync(path.join(dir, f), 'utf8');
    return out;
  }

  /** Peak and current resident memory of the agent (kB), from /proc. */
  memory() {
    try {
      const status = fs.readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
      const kb = (key) => Number((status.match(new RegExp(`${key}:\\s+(\\d+)`)) || [])[1] || 0);
      return { rssKb: kb('VmRSS'), peakKb: kb('VmHWM') };
    } catch {
      return { rssKb: 0, peakKb: 0 };
    }
  }

  /** End of input closes the window; the host then runs the shutdown and exits. */
  async stop({ timeoutMs = 30000 } = {}) {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.stdin.end();
    const timer = sleep(timeoutMs, { unref: true }).then(() => 'timeout');
    const r = await Promise.race([this.exited, timer]);
    if (r === 'timeout') {
      process.kill(this.child.pid, 'SIGKILL');
      await this.exited;
      throw new Error('test host did not exit after end of input');
    }
    return r;
  }

  /** Removes the private directories. A browser's last helper processes may still be
   * writing into its profile for a moment, so a failed removal is tried again. */
  async cleanup() {
    for (let attempt = 0; ; attempt++) {
      try {
        fs.rmSync(this.home, { recursive: true, force: true });
        return;
      } catch (e) {
        if (attempt >= 30) {
          process.stderr.write(`could not remove ${this.home}: ${e.message}\n`);
          return;
        }
        await sleep(200);
      }
    }
  }
}

const CHROMIUM = '/usr/lib/chromium/chromium';
const chromiumAvailable = () => {
  try {
    fs.accessSync(CHROMIUM, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
};

/** Registers Debian's chromium the way a finished download registers Chrome for Testing. */
function registerChromium(dataDir) {
  const dir = path.join(dataDir, 'chrome-binaries');
  fs.mkdirSync(dir, { recursive: true });
  const wrapper = path.join(dir, 'chromium-wrapper');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  const info = { platform: 'linux64', buildId: '156.0.0.0', executablePath: wrapper, downloadedAt: '2025-01-01T00:00:00Z' };
  fs.writeFileSync(path.join(dir, 'chrome-info.json'), JSON.stringify(info, null, 2));
}

/** Pids of processes whose command line holds the text (a test browser's user-data dir). */
function pidsWith(text) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (cmd.includes(text)) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

async function startCloud() {
  const cloud = createFakeCloud();
  const info = await cloud.listen();
  return { cloud, control: cloud.ctx.control, baseUrl: info.baseUrl, info };
}

/** Signs the stand-in's demo user in with its password; its access token. */
async function signInDemo(baseUrl, cloud) {
  const res = await fetch(`${baseUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: cloud.ctx.backendKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: cloud.ctx.demo.email, password: cloud.ctx.demo.password }),
  });
  assert.equal(res.status, 200);
  return (await res.json()).access_token;
}

/** The lines of a text that hold the needle. */
function linesWith(text, needle) {
  return text.split('\n').filter((l) => l.includes(needle));
}

module.exports = { Agent, startCloud, signInDemo, sleep, until, linesWith, chromiumAvailable, pidsWith, SOURCE_DIR, TEST_HOST };
