// Realtime fan-out of the local service: N subscribers on the global channel, inserts into
// messages at a fixed rate, commit -> delivery latency per subscriber and deliveries per second.
// The 1-subscriber run in the same process is the baseline the larger runs are compared with.
//
//   node bench/realtime-fanout.mjs [--rate 20] [--seconds 5] [--subscribers 1,100,200] [--database-url URL]
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import { startDevServer } from '../devserver/src/index.js';

const require = createRequire(new URL('../devserver/package.json', import.meta.url));
const WebSocket = require('ws');

const { values } = parseArgs({
  options: {
    rate: { type: 'string', default: '20' },
    seconds: { type: 'string', default: '5' },
    subscribers: { type: 'string', default: '1,100,200' },
    'database-url': { type: 'string' },
  },
});
const rate = Number(values.rate);
const seconds = Number(values.seconds);
const counts = values.subscribers.split(',').map(Number);

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function subscribe(server, token, onChange) {
  const url = `${server.url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(server.anonKey)}&vsn=1.0.0`;
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const joined = new Promise((resolve, reject) => {
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.event === 'phx_reply' && msg.ref === '1') {
        if (msg.payload.status === 'ok') resolve();
        else reject(new Error(JSON.stringify(msg.payload)));
      } else if (msg.event === 'postgres_changes') {
        onChange(msg.payload.data.record.id, performance.now());
      }
    });
  });
  ws.send(
    JSON.stringify({
      topic: 'realtime:overlay_messages_global',
      event: 'phx_join',
      payload: {
        config: {
          broadcast: { ack: false, self: false },
          presence: { key: '', enabled: false },
          postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'messages', filter: 'channel=eq.global' }],
          private: false,
        },
        access_token: token,
      },
      ref: '1',
      join_ref: '1',
    }),
  );
  await joined;
  return ws;
}

async function runCase(server, user, token, subscribers) {
  const committedAt = new Map();
  const latencies = [];
  let early = 0;
  let delivered = 0;
  let lastDelivery = 0;
  const expected = Math.round(rate * seconds) * subscribers;
  let done;
  const allDelivered = new Promise((resolve) => (done = resolve));
  const pendingBeforeCommit = new Map();
  const onChange = (id, at) => {
    delivered += 1;
    lastDelivery = at;
    const commit = committedAt.get(id);
    if (commit === undefined) {
      // Delivered before the inserting call returned: settle once the commit time is known.
      early += 1;
      if (!pendingBeforeCommit.has(id)) pendingBeforeCommit.set(id, []);
      pendingBeforeCommit.get(id).push(at);
    } else {
      latencies.push(at - commit);
    }
    if (delivered === expected) done();
  };
  const sockets = [];
  for (let i = 0; i < subscribers; i++) sockets.push(await subscribe(server, token, onChange));

  const inserts = Math.round(rate * seconds);
  const interval = 1000 / rate;
  const start = performance.now();
  for (let i = 0; i < inserts; i++) {
    const due = start + i * interval;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    const msg = await server.insertMessage({ userId: user.id, content: `bench ${i}` });
    const commit = performance.now();
    committedAt.set(msg.id, commit);
    for (const at of pendingBeforeCommit.get(msg.id) ?? []) latencies.push(at - commit);
    pendingBeforeCommit.delete(msg.id);
  }
  await Promise.race([allDelivered, new Promise((resolve) => setTimeout(resolve, 30_000))]);
  for (const ws of sockets) ws.terminate();
  latencies.sort((a, b) => a - b);
  return {
    subscribers,
    inserts,
    delivered,
    expected,
    p50: percentile(latencies, 50),
    p99: percentile(latencies, 99),
    perSecond: delivered / ((lastDelivery - start) / 1000),
    early,
  };
}

const databaseUrl = values['database-url'] ?? null;
const server = await startDevServer({ memory: !databaseUrl, databaseUrl, port: 0, bcryptRounds: 4 });
try {
  const user = await server.createUser({ displayName: 'Bench' });
  const { access_token: token } = await server.signIn(user.email, user.password);
  // The embedded engine is WebAssembly that V8 keeps optimising for the first seconds of a run;
  // an unreported round first keeps that out of the baseline.
  await runCase(server, user, token, 1);
  const results = [];
  for (const n of counts) results.push(await runCase(server, user, token, n));
  const base = results.find((r) => r.subscribers === counts[0]);
  const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
  console.log(`realtime fan-out: ${rate} inserts/s for ${seconds} s, database ${server.db.kind}`);
  console.log('| subscribers | delivered/expected | p50 ms | p99 ms | deliveries/s | p50 vs baseline | p99 vs baseline |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of results) {
    console.log(
      `| ${r.subscribers} | ${r.delivered}/${r.expected} | ${fmt(r.p50, 2)} | ${fmt(r.p99, 2)} | ${fmt(r.perSecond, 0)} | ${fmt(r.p50 / base.p50, 2)}x | ${fmt(r.p99 / base.p99, 2)}x |`,
    );
  }
  const early = results.reduce((sum, r) => sum + r.early, 0);
  if (early) console.log(`(${early} deliveries arrived before the inserting call returned; counted with negative latency)`);
} finally {
  await server.close();
}
