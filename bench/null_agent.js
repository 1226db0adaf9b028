#!/usr/bin/env node
'use strict';
// The least an agent can do with the control channel, as a baseline for the load run:
// it speaks the test host's stdin/stdout lines, connects to the channel, prints every
// "status" message as a "test:status" event line and answers "ping" with "pong". No
// logging, no checks, no state. Run in place of the test host by bench/control_bench.sh.
const readline = require('node:readline');
const path = require('node:path');
const { WebSocket } = require(path.join(__dirname, '..', 'tests', 'fake-cloud', 'node_modules', 'ws'));

let ws = null;
const out = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const { id, cmd, args } = JSON.parse(line);
  if (cmd !== 'connect_control_channel') return out({ id, err: `unknown command ${cmd}` });
  const url = `${args.serverUrl.replace('http://', 'ws://')}/ws/desktop/${args.token}`;
  ws = new WebSocket(url, { perMessageDeflate: false });
  ws.on('open', () => {
    out({ id, ok: null });
    out({ event: 'control-channel:connected', payload: null });
  });
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const m = JSON.parse(data.toString('utf8'));
    if (m.type === 'ping') ws.send(JSON.stringify({ type: 'pong' }));
    else if (m.type === 'status') {
      out({ event: 'test:status', payload: { message: m.message ?? null, percentage: m.percentage ?? null, session_id: m.session_id, status: m.status ?? null, type: 'status' } });
    }
  });
}).on('close', () => {
  if (ws) ws.close();
  process.exit(0);
});
