'use strict';
// The cloud's discovery job, played against the connected agent. A start through the REST
// interface (rest.js calls `ctx.discovery.begin`) makes the fake cloud:
//   1. send "launch_browser" over the control channel and wait for "browser_ready";
//   2. drive the launched browser through the DevTools bridge over the small shop site
//      served under /fixture/shop/ (navigate, then click through its pages), taking a
//      screenshot of each page as a visual context;
//   3. send "discovery:start", "discovery:progress" and "discovery:complete" (or ":error",
//      ":stopped"); the agent starts the screencast half a second after the start and closes
//      the browser after the end;
//   4. keep the session's record (REST list, progress read, backend row) up to date.
// With no agent connected the session fails at once with a clear message.
//
// Test hooks over HTTP:
//   GET  /__test/discovery/starts             the bodies of every start, as received (raw text and parsed)
//   POST /__test/discovery/config  {drive?: bool, stepMs?: number, headless?: bool, holdAfter?: number|null}
//        drive false: starts are recorded and answered, nothing is played; holdAfter n: the
//        job stays on its n-th page (its run "held") until released or stopped
//   POST /__test/discovery/release            lets the held jobs go on → {released}
//   POST /__test/discovery/seed    {projectId, count, status?, startUrl?, contexts?, visitedUrls?}  finished
//        sessions for list tests; the first gets that many visual contexts and visited URLs
//   GET  /__test/discovery/runs               what each played job did, step by step
//   POST /__test/discovery/clear              forget starts, runs and every discovery session

const crypto = require('node:crypto');
const { sendJson, testBody } = require('./http-util');
const { openCdp, waitBrowserReady, attachPage, navigate, clickAt, sleep, holdRun, releaseRuns } = require('./browser-driver');

const SITE = '/fixture/shop/';
const PAGES = [
  {
    path: '',
    title: 'Korvane Demo Shop',
    heading: 'Welcome to the demo shop',
    text: 'Handmade lamps, chairs and tables, shipped within two days.',
    type: 'landmark',
    section: 'home',
    colour: '#4f46e5',
  },
  {
    path: 'products',
    title: 'Products · Korvane Demo Shop',
    heading: 'All products',
    text: 'Three products in stock. Pick one to see its details.',
    type: 'component',
    section: 'catalogue',
    colour: '#0891b2',
  },
  {
    path: 'products/lamp',
    title: 'Desk lamp · Korvane Demo Shop',
    heading: 'Desk lamp',
    text: 'Brass desk lamp, 40 cm. Add it to the cart to check out.',
    type: 'action_outcome',
    section: 'catalogue',
    colour: '#d97706',
  },
  {
    path: 'contact',
    title: 'Contact · Korvane Demo Shop',
    heading: 'Contact us',
    text: 'Write to us through the form below; we answer within a day.',
    type: 'journey_pattern',
    section: 'support',
    colour: '#16a34a',
  },
];
const ADMIN = { path: 'admin', title: 'Admin · Korvane Demo Shop' };

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function sitePage(page, index) {
  const next = PAGES[index + 1];
  const nav = [...PAGES, ADMIN]
    .map((p) => `<a href="${SITE}${p.path}">${escapeHtml(p.title.split(' · ')[0])}</a>`)
    .join('');
  const form =
    page.path === 'contact'
      ? '<form onsubmit="return false"><label>Email <input name="email" type="email"></label>' +
        '<label>Message <textarea name="message"></textarea></label><button>Send</button></form>'
      : '';
  const nextLink = next ? `<a id="next" class="cta" href="${SITE}${next.path}">Next: ${escapeHtml(next.heading)}</a>` : '';
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(page.title)}</title><style>` +
    'body{margin:0;font:18px system-ui,sans-serif;background:#f8fafc;color:#0f172a}' +
    `header{background:${page.colour};color:#fff;padding:24px 40px}header nav a{color:#fff;margin-right:18px}` +
    'main{padding:40px}h1{font-size:44px;margin:0 0 12px}.cta{display:inline-block;margin-top:24px;padding:16px 28px;' +
    `background:${page.colour};color:#fff;border-radius:10px;text-decoration:none;font-size:22px}` +
    '.bar{height:8px;background:linear-gradient(90deg,#fff0,#fff,#fff0);background-size:50% 100%;' +
    'background-repeat:no-repeat;animation:slide 1.2s linear infinite}' +
    '@keyframes slide{from{background-position:-50% 0}to{background-position:150% 0}}' +
    'form{display:grid;gap:12px;max-width:420px;margin-top:20px}input,textarea{font:inherit;padding:8px}' +
    `</style></head><body><header><nav>${nav}</nav><div class="bar"></div></header>` +
    `<main><h1>${escapeHtml(page.heading)}</h1><p>${escapeHtml(page.text)}</p>${form}${nextLink}</main></body></html>`
  );
}

/** Whether a URL matches an exclusion pattern ("*" within a path part, "**" across parts). */
function excludedBy(url, pattern) {
  const source = String(pattern)
    .split('**')
    .map((part) => part.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('[^/]*'))
    .join('.*');
  return new RegExp(`^${source}$`).test(url);
}

function attach(server, ctx) {
  const discovery = {
    config: { drive: true, stepMs: Number(process.env.FAKE_CLOUD_DISCOVERY_STEP_MS || 2500), headless: true, holdAfter: null },
    starts: [], // {raw, body, at}
    runs: [], // {sessionId, steps: [text], outcome, held}
  };
  ctx.discovery = discovery;
  const now = () => new Date().toISOString();
  // The fake's own address on IPv4 loopback (the advertised host may be "localhost").
  const selfUrl = (scheme) => `${scheme}://127.0.0.1:${server.address().port}`;
  const siteUrl = () => `${ctx.baseUrl}${SITE}`;

  discovery.record = (raw, body) => discovery.starts.push({ raw, body, at: Date.now() });

  function contextRow(session, n, page, url, shot) {
    const at = now();
    return {
      id: crypto.randomUUID(),
      discovered_in_session_id: session.id,
      context_type: page.type,
      screenshot_path: shot,
      screenshot_thumbnail: shot,
      semantic_description: `${page.heading}: ${page.text}`,
      content_synopsis: page.text,
      agent_description: `Reached "${page.title}" at step ${n}.`,
      page_title: page.title,
      url_domain: new URL(url).host,
      url_pattern: new URL(url).pathname,
      times_seen: 1,
      first_seen_at: at,
      last_seen_at: at,
      created_at: at,
      metadata: { step_number: n, primary_section: page.section, parsed_context: { sections: [page.section] } },
    };
  }

  function addUrl(session, url, type) {
    ctx.backend.tables.test_urls.push({
      id: crypto.randomUUID(),
      source_id: session.id,
      source_type: 'discovery',
      url,
      url_type: type,
      discovered_at: now(),
    });
  }

  async function play(session, run) {
    const id = session.id;
    const note = (text) => run.steps.push(text);
    const tell = (type, fields) => {
      if (ctx.control.isOpen()) ctx.control.send([{ type, session_id: id, ...fields }]);
    };
    const base = siteUrl();
    const pages = PAGES.map((p, i) => ({ ...p, index: i, url: `${base}${p.path}` }));
    const excluded = session.excluded_urls || [];
    const isExcluded = (url) => excluded.some((pattern) => excludedBy(url, pattern));
    for (const p of [...pages, { ...ADMIN, url: `${base}${ADMIN.path}` }]) addUrl(session, p.url, 'sitemap');

    ctx.control.send([
      {
        type: 'launch_browser',
        session_id: id,
        context: 'discovery',
        headless: discovery.config.headless,
        bridge: { url: `${selfUrl('ws')}/bridge`, token: `bt_${crypto.randomBytes(16).toString('hex')}` },
      },
    ]);
    note('launch_browser sent');
    await waitBrowserReady(ctx, id, 30_000);
    note('browser_ready received');

    const cdp = await openCdp(`${selfUrl('ws')}/__test/bridge/${encodeURIComponent(id)}/cdp`);
    run.cdp = cdp;
    try {
      const page = await attachPage(cdp);

      tell('discovery:start', { status: 'running', message: `Starting discovery at ${session.start_url}`, percentage: 0, phase: 'discovery' });
      note('discovery:start sent');

      const visit = async (step, p, how) => {
        const loaded = cdp.event('Page.loadEventFired', page, 15_000);
        if (how === 'navigate') await navigate(cdp, page, p.url);
        else {
          // A real click on the page's "next" link, at its centre.
          const { result } = await cdp.send(
            'Runtime.evaluate',
            {
              expression:
                "(() => { const a = document.querySelector('#next'); if (!a) return null; a.scrollIntoView(); " +
                'const r = a.getBoundingClientRect(); return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 }); })()',
              returnByValue: true,
            },
            page,
          );
          if (!result?.value) throw new Error(`No link to ${p.url} on the page`);
          await clickAt(cdp, page, JSON.parse(result.value));
        }
        await loaded;
        const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' }, page);
        const shot = `visual-contexts/${id}/step-${step}.png`;
        ctx.backend.objects.set(shot, Buffer.from(data, 'base64'));
        ctx.backend.tables.test_flow_visual_context.push(contextRow(session, step, p, p.url, shot));
        addUrl(session, p.url, 'visited');
        session.pages_explored += 1;
        session.screenshots_captured += 1;
        session.visual_states_identified += 1;
        note(`${how} ${p.url}`);
      };

      const todo = pages.filter((p) => !isExcluded(p.url));
      for (const p of pages.filter((q) => isExcluded(q.url))) note(`excluded ${p.url}`);
      for (const p of pages) if (!isExcluded(p.url)) addUrl(session, p.url, 'available');
      let step = 0;
      let previous = null;
      for (const p of todo) {
        if (run.stopRequested) break;
        step += 1;
        // Clicking works only from the page that links to this one.
        const how = previous && previous.index + 1 === p.index ? 'click' : 'navigate';
        const action = how === 'click' ? `Clicking "Next: ${p.heading}"` : `Opening ${p.url}`;
        tell('discovery:progress', {
          status: 'running',
          message: action,
          percentage: Math.round(((step - 1) / todo.length) * 90) + 5,
          phase: 'discovery',
          details: {
            current_url: previous ? previous.url : p.url,
            action_display: action,
            agent_thoughts: `Mapping "${p.heading}" next.`,
            agent_step_count: step,
            next_goal: `Capture the ${p.section} section`,
          },
        });
        await visit(step, p, how);
        previous = p;
        if (discovery.config.holdAfter === step) {
          note(`held on step ${step}`);
          await holdRun(run);
        }
        await sleep(discovery.config.stepMs);
      }
    } finally {
      cdp.close();
      run.cdp = null;
    }

    session.completed_at = now();
    if (run.stopRequested) {
      session.status = 'stopped';
      session.current_phase = 'done';
      tell('discovery:stopped', { status: 'stopped', message: 'Discovery stopped', percentage: 100, phase: 'done' });
      note('discovery:stopped sent');
      return;
    }
    session.status = 'completed';
    session.current_phase = 'done';
    session.contextual_summary =
      `## ${PAGES[0].title}\n\nThe agent visited **${session.pages_explored} pages** of the shop ` +
      `and captured ${session.visual_states_identified} visual contexts.\n\n` +
      PAGES.map((p) => `- ${p.heading}`).join('\n');
    tell('discovery:complete', { status: 'completed', message: 'Discovery complete', percentage: 100, phase: 'done', data: { pages_explored: session.pages_explored } });
    note('discovery:complete sent');
  }

  discovery.begin = (session) => {
    if (!discovery.config.drive) return;
    const run = { sessionId: session.id, steps: [], outcome: 'running', stopRequested: false, held: false, cdp: null, release: null };
    discovery.runs.push(run);
    if (!ctx.control?.isOpen()) {
      session.status = 'failed';
      session.error_message = 'No desktop agent is connected';
      session.completed_at = now();
      run.outcome = 'failed: no agent';
      return;
    }
    play(session, run).then(
      () => {
        run.outcome = session.status;
      },
      (e) => {
        run.outcome = `failed: ${e.message}`;
        session.status = 'failed';
        session.error_message = e.message;
        session.completed_at = now();
        if (ctx.control.isOpen()) {
          ctx.control.send([{ type: 'discovery:error', session_id: session.id, status: 'failed', message: e.message, percentage: 0 }]);
        }
      },
    );
  };

  /** A stop request: the job ends after its current page. */
  discovery.stop = (sessionId) => {
    const run = discovery.runs.find((r) => r.sessionId === sessionId && r.outcome === 'running');
    if (!run) return false;
    run.stopRequested = true;
    run.release?.();
    return true;
  };

  ctx.addRoute(async (req, res, url, raw) => {
    if (url.pathname.startsWith(SITE) && req.method === 'GET') {
      const rest = url.pathname.slice(SITE.length).replace(/\/$/, '');
      const index = PAGES.findIndex((p) => p.path === rest);
      const page = index >= 0 ? PAGES[index] : rest === ADMIN.path ? { ...ADMIN, heading: 'Admin', text: 'Staff only.', colour: '#dc2626' } : null;
      if (!page) return false;
      const html = sitePage(page, index);
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(html) });
      res.end(html);
      return true;
    }
    if (!url.pathname.startsWith('/__test/discovery/')) return false;
    const op = url.pathname.slice('/__test/discovery/'.length);
    const body = testBody(res, raw);
    if (body === undefined) return true;
    if (op === 'starts' && req.method === 'GET') sendJson(res, 200, discovery.starts);
    else if (op === 'runs' && req.method === 'GET') sendJson(res, 200, discovery.runs.map(({ cdp, release, ...r }) => r));
    else if (op === 'release' && req.method === 'POST') sendJson(res, 200, { released: releaseRuns(discovery.runs) });
    else if (op === 'config' && req.method === 'POST') {
      Object.assign(discovery.config, body);
      sendJson(res, 200, discovery.config);
    } else if (op === 'seed' && req.method === 'POST') {
      const count = Number(body.count);
      if (!body.projectId || !Number.isInteger(count) || count < 0 || count > 1000) {
        sendJson(res, 422, { detail: 'projectId and a count of 0..1000 are required' });
        return true;
      }
      const made = [];
      for (let i = 0; i < count; i++) {
        const started = new Date(Date.now() - (i + 1) * 3_600_000);
        const session = ctx.rest.newSession({
          project_id: body.projectId,
          start_url: body.startUrl ? `${body.startUrl}${i + 1}` : `https://seed-${i + 1}.example.test/`,
          status: body.status || 'completed',
          started_at: started.toISOString(),
          completed_at: new Date(started.getTime() + 90_000).toISOString(),
          pages_explored: i + 1,
          screenshots_captured: 2 * (i + 1),
          visual_states_identified: 3 * (i + 1),
        });
        made.push(session.id);
      }
      // The first seeded session gets visual contexts and visited URLs when asked.
      const first = ctx.rest.sessions.find((x) => x.id === made[0]);
      const types = ['landmark', 'component', 'action_outcome', 'journey_pattern'];
      for (let n = 0; first && n < Number(body.contexts || 0); n++) {
        const page = { ...PAGES[n % PAGES.length], type: types[n % types.length] };
        const row = contextRow(first, n + 1, page, `${first.start_url}page-${n + 1}`, 'visual-contexts/demo/context-1.png');
        ctx.backend.tables.test_flow_visual_context.push(row);
      }
      for (let n = 0; first && n < Number(body.visitedUrls || 0); n++) addUrl(first, `${first.start_url}visited-${n + 1}`, 'visited');
      sendJson(res, 200, { ids: made });
    } else if (op === 'clear' && req.method === 'POST') {
      // Forgets the starts, the runs and every discovery session with its rows.
      discovery.starts.length = 0;
      discovery.runs.length = 0;
      ctx.rest.sessions.length = 0;
      for (const table of ['test_flow_discovery_sessions', 'test_flow_visual_context', 'test_urls']) ctx.backend.tables[table].length = 0;
      sendJson(res, 200, {});
    } else sendJson(res, 404, { detail: 'Not Found' });
    return true;
  });
}

module.exports = { attach, excludedBy, SITE, PAGES };
