import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN, client, insertFilter, openSocket, signedInUser, sleep, startTestServer } from './support.js';

describe('moderation endpoint', () => {
  let server;
  let user;
  let socket;
  before(async () => {
    server = await startTestServer({ blockedWords: ['badword', 'two words'], maxMessageLength: 20 });
    user = await signedInUser(server);
    socket = await openSocket(server);
    await socket.join('overlay_messages_global', [insertFilter('channel=eq.global')], user.token);
  });
  after(async () => {
    socket?.ws.terminate();
    await server?.close();
  });

  const moderate = (body, headers = {}) =>
    fetch(`${server.url}/api/moderation`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    }).then(async (res) => ({ status: res.status, headers: res.headers, json: await res.json() }));

  it('publishes an approved message exactly once however often and however concurrently it is asked', async () => {
    const pending = await server.insertPending({ userId: user.id, content: '  gg everyone  ' });
    const replies = await Promise.all([1, 2, 3, 4].map(() => moderate({ pendingId: pending.id })));
    replies.push(await moderate({ pendingId: pending.id }));
    for (const r of replies) {
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, { status: 'approved' });
    }
    const published = await server.readTable('messages', { pending_id: pending.id });
    assert.equal(published.length, 1);
    assert.equal(published[0].content, 'gg everyone');
    assert.equal(published[0].channel, 'global');
    assert.equal(published[0].user_id, user.id);
    await socket.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === published[0].id);
    await sleep(150);
    assert.equal(socket.frames.filter((m) => m.event === 'postgres_changes' && m.payload.data.record.pending_id === pending.id).length, 1);
  });

  it('rejects by word list, length and ban, and publishes nothing', async () => {
    const banned = await signedInUser(server);
    await server.banUser(banned.id);
    const cases = [
      { name: 'blocked word, any case, next to punctuation', content: 'you BadWord!', status: 'rejected' },
      { name: 'blocked phrase', content: 'those Two  Words here', status: 'rejected' },
      { name: 'word only containing a blocked word', content: 'badwordsmith', status: 'approved' },
      { name: 'over the length limit', content: 'x'.repeat(21), status: 'rejected' },
      { name: 'at the length limit', content: 'y'.repeat(20), status: 'approved' },
      { name: 'only white space', content: '   ', status: 'rejected' },
      { name: 'sender barred from chatting', content: 'hello', user: banned, status: 'rejected' },
    ];
    for (const c of cases) {
      const pending = await server.insertPending({ userId: (c.user ?? user).id, content: c.content });
      const r = await moderate({ pendingId: pending.id });
      assert.equal(r.status, 200, c.name);
      assert.equal(r.json.status, c.status, c.name);
      assert.equal((await server.readTable('messages', { pending_id: pending.id })).length, c.status === 'approved' ? 1 : 0, c.name);
      const [row] = await server.readTable('messages_pending_tbl', { id: pending.id });
      assert.equal(row.status, c.status, c.name);
      assert.equal((await moderate({ pendingId: pending.id })).json.status, c.status, `${c.name}: asked again`);
    }
  });

  it('answers 400 for a missing or malformed id and 404 for an unknown one', async () => {
    const cases = [
      { body: '{"pendingId":', status: 400 },
      { body: {}, status: 400 },
      { body: [], status: 400 },
      { body: { pendingId: 42 }, status: 400 },
      { body: { pendingId: "1' or '1'='1" }, status: 400 },
      { body: { pendingId: '00000000-0000-0000-0000-000000000000' }, status: 404 },
    ];
    for (const c of cases) {
      const r = await moderate(c.body);
      assert.equal(r.status, c.status, JSON.stringify(c.body));
      assert.equal(typeof r.json.error, 'string');
    }
  });

  it('allows the app origin, preflight included', async () => {
    const pre = await fetch(`${server.url}/api/moderation`, {
      method: 'OPTIONS',
      headers: { origin: APP_ORIGIN, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), APP_ORIGIN);
    assert.match(pre.headers.get('access-control-allow-methods'), /POST/);
    assert.equal(pre.headers.get('access-control-allow-headers'), 'content-type');
    const pending = await server.insertPending({ userId: user.id, content: 'cors' });
    const r = await moderate({ pendingId: pending.id }, { origin: APP_ORIGIN });
    assert.equal(r.headers.get('access-control-allow-origin'), APP_ORIGIN);
  });
});

describe('sign-up page', () => {
  let server;
  before(async () => {
    server = await startTestServer();
  });
  after(() => server?.close());

  const submit = (fields) =>
    fetch(`${server.url}/auth`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(fields).toString(),
    }).then(async (res) => ({ status: res.status, text: await res.text() }));

  it('serves a plain form with e-mail, password and display name, and no script', async () => {
    const res = await fetch(`${server.url}/auth`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    const html = await res.text();
    for (const name of ['email', 'password', 'display_name']) assert.match(html, new RegExp(`name="${name}"`));
    assert.match(html, /<form method="post" action="\/auth">/);
    assert.doesNotMatch(html, /<script|<img/i);
  });

  it('creates the account, says so, and the account can sign in', async () => {
    const res = await submit({ email: 'page@example.test', password: 'page-password', display_name: 'Paige' });
    assert.equal(res.status, 201);
    assert.match(res.text, /Account created for page@example\.test/);
    const session = await client(server).signIn('page@example.test', 'page-password');
    const [profile] = await server.readTable('profiles', { id: session.user.id });
    assert.equal(profile.display_name, 'Paige');
  });

  it('explains refusals and shows entered text as text', async () => {
    await submit({ email: 'dup@example.test', password: 'dup-password' });
    const dup = await submit({ email: 'dup@example.test', password: 'dup-password', display_name: '<script>alert(1)</script>' });
    assert.equal(dup.status, 422);
    assert.match(dup.text, /already registered/);
    assert.doesNotMatch(dup.text, /<script>alert/);
    assert.match(dup.text, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
    const weak = await submit({ email: 'weak@example.test', password: '123' });
    assert.equal(weak.status, 422);
    assert.match(weak.text, /at least 6 characters/);
    const { rows } = await server.db.query("select count(*)::int as n from auth.users where email = 'weak@example.test'");
    assert.equal(rows[0].n, 0);
  });
});
