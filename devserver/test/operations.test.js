import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startDevServer } from '../src/index.js';
import { client, decodeJwt, insertFilter, openSocket, signedInUser, sleep, startTestServer } from './support.js';

const BIN = fileURLToPath(new URL('../bin/devserver.js', import.meta.url));
const run = promisify(execFile);

describe('command line', () => {
  let dataDir;
  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'orvane-cli-'));
  });
  after(() => rm(dataDir, { recursive: true, force: true }));

  it('--print-settings generates the keys once and prints the four build settings', async () => {
    const first = JSON.parse((await run(process.execPath, [BIN, '--data-dir', dataDir, '--print-settings'])).stdout);
    assert.deepEqual(Object.keys(first), ['SUPABASE_URL', 'SUPABASE_ANON_KEY', 'SITE_BASE_URL', 'GLOBAL_CHANNEL_ID']);
    assert.equal(first.SUPABASE_URL, 'http://127.0.0.1:54321');
    assert.equal(first.SITE_BASE_URL, first.SUPABASE_URL);
    assert.equal(first.GLOBAL_CHANNEL_ID, '98d09700-c18f-4c12-9820-7858ef5ebae0');
    assert.equal(first.SUPABASE_ANON_KEY.length, 208);
    assert.equal(decodeJwt(first.SUPABASE_ANON_KEY).role, 'anon');
    assert.equal((await stat(path.join(dataDir, 'keys.json'))).mode & 0o777, 0o600);
    const second = JSON.parse((await run(process.execPath, [BIN, '--data-dir', dataDir, '--print-settings', '--port', '5555'])).stdout);
    assert.equal(second.SUPABASE_ANON_KEY, first.SUPABASE_ANON_KEY);
    assert.equal(second.SUPABASE_URL, 'http://127.0.0.1:5555');
  });

  it('refuses bad flags and non-loopback hosts', async () => {
    for (const args of [['--port', 'abc'], ['--host', '0.0.0.0'], ['--token-lifetime', '0'], ['--frobnicate']]) {
      await assert.rejects(run(process.execPath, [BIN, '--data-dir', dataDir, ...args]), (err) => err.code === 2, args.join(' '));
    }
    await assert.rejects(startDevServer({ host: '0.0.0.0', memory: true, port: 0 }), /loopback/);
  });

  it('starts with a demo account, logs one JSON line per request and never a secret', async () => {
    const child = spawn(process.execPath, [BIN, '--data-dir', dataDir, '--memory', '--port', '0', '--seed-demo'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    try {
      const deadline = Date.now() + 60_000;
      while (!/Demo account: .* password: \S+/.test(stderr) && Date.now() < deadline) await sleep(50);
      const url = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(stderr)[1];
      const [, email, password] = /Demo account: (\S+)\s+password: (\S+)/.exec(stderr);
      const stored = JSON.parse(await readFile(path.join(dataDir, 'demo-account.json'), 'utf8'));
      assert.deepEqual(stored, { email, password });
      const settings = JSON.parse(/Settings: (.*)/.exec(stderr)[1]);
      const server = { url, anonKey: settings.SUPABASE_ANON_KEY };
      const api = client(server);
      const session = await api.signIn(email, password);
      const profile = await api.request(`/rest/v1/profiles?select=display_name&id=eq.${session.user.id}`, { token: session.access_token });
      assert.equal(profile.json[0].display_name, 'Demo Player');
      await api.request('/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: { refresh_token: session.refresh_token } });
      await api.request(`/rest/v1/messages?apikey=${settings.SUPABASE_ANON_KEY}`, {});
      await sleep(100);

      const lines = stdout.trim().split('\n').map((l) => JSON.parse(l));
      const requests = lines.filter((l) => l.method);
      assert.ok(requests.length >= 4);
      for (const l of requests) {
        assert.equal(typeof l.path, 'string');
        assert.equal(typeof l.status, 'number');
        assert.equal(typeof l.ms, 'number');
      }
      for (const secret of [password, session.access_token, session.refresh_token, settings.SUPABASE_ANON_KEY]) {
        assert.ok(!stdout.includes(secret), 'a secret reached the log');
      }
    } finally {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
    }
  });
});

describe('embedded database in a data directory', () => {
  let dataDir;
  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'orvane-data-'));
  });
  after(() => rm(dataDir, { recursive: true, force: true }));

  it('keeps accounts and keys across restarts, the demo password included, and admits one service at a time', async () => {
    const first = await startDevServer({ dataDir, port: 0, seedDemo: true, bcryptRounds: 4 });
    let user;
    try {
      user = await first.createUser({ displayName: 'Kept' });
      await assert.rejects(startDevServer({ dataDir, port: 0 }), /in use/);
    } finally {
      await first.close();
    }
    const second = await startDevServer({ dataDir, port: 0, seedDemo: true, bcryptRounds: 4 });
    try {
      assert.equal(second.anonKey, first.anonKey);
      assert.deepEqual(second.demoAccount, { ...first.demoAccount });
      const api = client(second);
      assert.equal((await api.signIn(user.email, user.password)).user.id, user.id);
      assert.equal((await api.signIn(second.demoAccount.email, second.demoAccount.password)).user.id, first.demoAccount.userId);
    } finally {
      await second.close();
    }
  });
});

describe('test hooks and socket upkeep', () => {
  let server;
  let plain;
  before(async () => {
    server = await startTestServer({ testHooks: true, idleTimeoutMs: 4000 });
    plain = await startTestServer();
  });
  after(async () => {
    await server?.close();
    await plain?.close();
  });

  const hook = (s, name, body = {}) =>
    fetch(`${s.url}/__test/${name}`, { method: 'POST', body: JSON.stringify(body) }).then(async (r) => ({ status: r.status, json: await r.json() }));

  it('exist only when enabled', async () => {
    for (const name of ['drop-sockets', 'fail-auth', 'heartbeats']) assert.equal((await hook(plain, name)).status, 404, name);
  });

  it('fail-auth answers the next N auth requests with 503, then recovers', async () => {
    const user = await server.createUser({});
    const api = client(server);
    assert.equal((await hook(server, 'fail-auth', { count: 2 })).status, 200);
    const body = { email: user.email, password: user.password };
    for (let i = 0; i < 2; i++) {
      const r = await api.request('/auth/v1/token?grant_type=password', { method: 'POST', body });
      assert.equal(r.status, 503);
      assert.ok(r.json.msg);
    }
    assert.equal((await api.request('/auth/v1/token?grant_type=password', { method: 'POST', body })).status, 200);
  });

  it('drop-sockets cuts every socket without a close frame', async () => {
    const user = await signedInUser(server);
    const a = await openSocket(server);
    const b = await openSocket(server);
    await a.join('x', [insertFilter()], user.token);
    const r = await hook(server, 'drop-sockets');
    assert.equal(r.json.dropped, 2);
    assert.equal((await a.closed).code, 1006);
    assert.equal((await b.closed).code, 1006);
  });

  it('heartbeats can be left unanswered and answered again', async () => {
    const socket = await openSocket(server);
    await hook(server, 'heartbeats', { answer: false });
    const ref = socket.send('phoenix', 'heartbeat', {});
    await assert.rejects(socket.reply(ref, 300));
    await sleep(300);
    assert.ok(!socket.frames.some((m) => m.ref === ref));
    await hook(server, 'heartbeats', { answer: true });
    const reply = await socket.reply(socket.send('phoenix', 'heartbeat', {}));
    assert.equal(reply.payload.status, 'ok');
    socket.ws.terminate();
  });

  it('closes a socket that stays silent past the idle limit, and keeps one that talks', async () => {
    const silent = await openSocket(server);
    const chatty = await openSocket(server);
    const ticker = setInterval(() => chatty.send('phoenix', 'heartbeat', {}), 150);
    try {
      const closed = await Promise.race([silent.closed, sleep(12000).then(() => null)]);
      assert.ok(closed, 'silent socket was not closed');
      assert.equal(closed.code, 1000);
      assert.equal(chatty.ws.readyState, chatty.ws.OPEN);
    } finally {
      clearInterval(ticker);
      chatty.ws.terminate();
    }
  });
});

describe('chat simulator', () => {
  let server;
  before(async () => {
    server = await startTestServer({ simulate: 600 });
  });
  after(() => server?.close());

  it('bots post through pending rows and moderation, under their own profiles', async () => {
    let published = [];
    for (let i = 0; i < 50 && published.length < 3; i++) {
      await sleep(100);
      published = await server.readTable('messages');
    }
    assert.ok(published.length >= 3, `only ${published.length} messages`);
    for (const m of published) {
      const [pending] = await server.readTable('messages_pending_tbl', { id: m.pending_id });
      assert.equal(pending.status, 'approved');
      assert.equal(pending.user_id, m.user_id);
    }
    const feed = await server.readTable('message_feed', { id: published[0].id });
    assert.ok(feed[0].display_name && feed[0].class_color_hex);
  });
});
