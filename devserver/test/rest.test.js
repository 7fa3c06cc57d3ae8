import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN, GLOBAL_CHANNEL_ID, client, signedInUser, startTestServer } from './support.js';

const FEED_COLUMNS = [
  'id', 'channel', 'created_at', 'user_id', 'display_name', 'content', 'class_color_hex', 'name_color_hex',
  'message_color_hex', 'name_color', 'xp_level', 'display_level', 'level', 'xp_title', 'display_title', 'title',
  'xp_total', 'xp_points', 'display_xp', 'xp', 'classic_name', 'classic_class', 'classic_race', 'classic_level',
  'classic_realm', 'classic_region', 'joined_at',
];
const OBJECT = 'application/vnd.pgrst.object+json';
// Headers the pages put on every table request.
const GET_HEADERS = { 'x-client-info': 'orvane-test/1', 'accept-profile': 'public' };
const WRITE_HEADERS = { 'x-client-info': 'orvane-test/1', 'content-profile': 'public', 'content-type': 'application/json' };

describe('tables: the requests of the pages', () => {
  let server;
  let api;
  let alice;
  let bob;
  before(async () => {
    server = await startTestServer();
    api = client(server);
    alice = await signedInUser(server, {
      displayName: 'Alice',
      profile: { class_color_hex: '#c79c6e', xp_level: 12, xp_title: 'Wayfarer', xp_total: 1200, classic_name: 'Alicia', classic_level: 60, classic_race: 'Gnome', classic_class: 'Mage', classic_realm: 'Firemaw', classic_region: 'EU', status_text: 'hi', about: 'about me' },
    });
    bob = await signedInUser(server, { displayName: 'Bob' });
  });
  after(() => server?.close());

  it('chat history: the 50 newest feed rows of the channel, newest first, every column', async () => {
    const seeded = await server.seedMessages({ count: 60, userIds: [alice.id, bob.id] });
    await server.db.query("insert into public.channels (id, key, name) values (gen_random_uuid(), 'trade', 'Trade')");
    await server.insertMessage({ userId: alice.id, content: 'elsewhere', channel: 'trade' });
    const res = await api.request('/rest/v1/message_feed?select=*&channel=eq.global&order=created_at.desc&limit=50', {
      token: alice.token,
      headers: GET_HEADERS,
    });
    assert.equal(res.status, 200);
    assert.equal(res.json.length, 50);
    assert.deepEqual(Object.keys(res.json[0]), FEED_COLUMNS);
    assert.deepEqual(res.json.map((r) => r.id), seeded.slice(10).reverse().map((m) => m.id));
    const fromAlice = res.json.find((r) => r.user_id === alice.id);
    assert.equal(fromAlice.display_name, 'Alice');
    assert.equal(fromAlice.class_color_hex, '#c79c6e');
    assert.equal(fromAlice.xp_total, 1200);
    assert.equal(fromAlice.classic_level, 60);
    assert.equal(res.headers.get('content-range'), '0-49/*');
  });

  it('one feed row by id as a zero-or-one read', async () => {
    const msg = await server.insertMessage({ userId: bob.id, content: 'just one' });
    const found = await api.request(`/rest/v1/message_feed?select=*&id=eq.${msg.id}`, {
      token: alice.token,
      headers: { ...GET_HEADERS, accept: 'application/json' },
    });
    assert.equal(found.status, 200);
    assert.equal(found.json.length, 1);
    assert.equal(found.json[0].content, 'just one');
    assert.equal(found.json[0].display_name, 'Bob');
    const none = await api.request('/rest/v1/message_feed?select=*&id=eq.999999', { token: alice.token, headers: GET_HEADERS });
    assert.deepEqual(none.json, []);
  });

  it('block, block state, unblock', async () => {
    const state = () =>
      api.request(`/rest/v1/user_blocks?select=blocker_id&blocker_id=eq.${alice.id}&blocked_id=eq.${bob.id}`, {
        token: alice.token,
        headers: { ...GET_HEADERS, accept: 'application/json' },
      });
    assert.deepEqual((await state()).json, []);

    const block = await api.request('/rest/v1/user_blocks', {
      method: 'POST',
      token: alice.token,
      headers: WRITE_HEADERS,
      body: { blocker_id: alice.id, blocked_id: bob.id },
    });
    assert.equal(block.status, 201);
    assert.equal(block.text, '');
    assert.deepEqual((await state()).json, [{ blocker_id: alice.id }]);

    const again = await api.request('/rest/v1/user_blocks', {
      method: 'POST',
      token: alice.token,
      headers: WRITE_HEADERS,
      body: { blocker_id: alice.id, blocked_id: bob.id },
    });
    assert.equal(again.status, 409);
    assert.equal(again.json.code, '23505');

    const unblock = await api.request(`/rest/v1/user_blocks?blocker_id=eq.${alice.id}&blocked_id=eq.${bob.id}`, {
      method: 'DELETE',
      token: alice.token,
      headers: WRITE_HEADERS,
    });
    assert.equal(unblock.status, 204);
    assert.equal(unblock.text, '');
    assert.deepEqual((await state()).json, []);

    const nothingLeft = await api.request(`/rest/v1/user_blocks?blocker_id=eq.${alice.id}&blocked_id=eq.${bob.id}`, {
      method: 'DELETE',
      token: alice.token,
      headers: WRITE_HEADERS,
    });
    assert.equal(nothingLeft.status, 204);
  });

  it('profile row, for a user and for the anonymous key alone', async () => {
    for (const token of [bob.token, undefined]) {
      const res = await api.request(`/rest/v1/profiles?select=*&id=eq.${alice.id}`, {
        token,
        headers: { ...GET_HEADERS, accept: 'application/json' },
      });
      assert.equal(res.status, 200);
      const [row] = res.json;
      for (const col of [...FEED_COLUMNS.filter((c) => !['id', 'channel', 'created_at', 'user_id', 'content'].includes(c)), 'status_text', 'status', 'about', 'bio']) {
        assert.ok(Object.hasOwn(row, col), col);
      }
      assert.equal(row.id, alice.id);
      assert.equal(row.classic_name, 'Alicia');
      assert.equal(row.about, 'about me');
    }
  });

  it('pending message insert returns the new id as one object', async () => {
    const res = await api.request('/rest/v1/messages_pending_tbl?select=id', {
      method: 'POST',
      token: alice.token,
      headers: { ...WRITE_HEADERS, prefer: 'return=representation', accept: OBJECT },
      body: { channel_id: GLOBAL_CHANNEL_ID, content: 'hello there', user_id: alice.id },
    });
    assert.equal(res.status, 201);
    assert.match(res.headers.get('content-type'), /^application\/vnd\.pgrst\.object\+json/);
    assert.deepEqual(Object.keys(res.json), ['id']);
    const [row] = await server.readTable('messages_pending_tbl', { id: res.json.id });
    assert.equal(row.content, 'hello there');
    assert.equal(row.status, 'pending');
  });

  it('report insert', async () => {
    const msg = await server.insertMessage({ userId: bob.id, content: 'rude' });
    const res = await api.request('/rest/v1/message_reports', {
      method: 'POST',
      token: alice.token,
      headers: WRITE_HEADERS,
      body: { message_id: msg.id, reporter_id: alice.id, reason: 'Reported from overlay' },
    });
    assert.equal(res.status, 201);
    assert.equal(res.text, '');
    const rows = await server.readTable('message_reports', { message_id: msg.id });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].reason, 'Reported from overlay');
  });

  it('presence heartbeat upserts one row per user, client, channel and source', async () => {
    const ping = (at) =>
      api.request('/rest/v1/user_heartbeat?on_conflict=user_id%2Cclient_type%2Cchannel%2Csource', {
        method: 'POST',
        token: alice.token,
        headers: { ...WRITE_HEADERS, prefer: 'resolution=merge-duplicates' },
        body: { user_id: alice.id, client_type: 'overlay', channel: 'global', source: 'overlay', last_ping_at: at },
      });
    const first = await ping('2026-01-01T10:00:00.000Z');
    assert.equal(first.status, 201);
    assert.equal(first.text, '');
    assert.equal((await ping('2026-01-01T10:00:45.000Z')).status, 201);
    const rows = await server.readTable('user_heartbeat', { user_id: alice.id });
    assert.equal(rows.length, 1);
    assert.equal(new Date(rows[0].last_ping_at).toISOString(), '2026-01-01T10:00:45.000Z');
  });

  it('object reads of zero or several rows answer 406 PGRST116 with the row count', async () => {
    const zero = await api.request('/rest/v1/profiles?select=id&id=eq.00000000-0000-0000-0000-000000000000', {
      headers: { accept: OBJECT },
    });
    assert.equal(zero.status, 406);
    assert.equal(zero.json.code, 'PGRST116');
    assert.equal(zero.json.message, 'JSON object requested, multiple (or no) rows returned');
    assert.match(zero.json.details, /0 rows/);
    const many = await api.request('/rest/v1/profiles?select=id', { headers: { accept: OBJECT } });
    assert.equal(many.status, 406);
    assert.match(many.json.details, /2 rows/);
    const one = await api.request(`/rest/v1/profiles?select=display_name&id=eq.${bob.id}`, { headers: { accept: OBJECT } });
    assert.equal(one.status, 200);
    assert.deepEqual(one.json, { display_name: 'Bob' });
  });

  it('answers the preflight of the app origin on every route the pages call, for every header they send', async () => {
    const routes = [
      ['/rest/v1/messages_pending_tbl?select=id', 'POST'],
      ['/rest/v1/user_blocks?blocker_id=eq.x', 'DELETE'],
      ['/auth/v1/token?grant_type=password', 'POST'],
      ['/auth/v1/logout?scope=global', 'POST'],
      ['/api/moderation', 'POST'],
    ];
    for (const [route, method] of routes) {
      const res = await fetch(server.url + route, {
        method: 'OPTIONS',
        headers: {
          origin: APP_ORIGIN,
          'access-control-request-method': method,
          'access-control-request-headers':
            'apikey, authorization, content-type, prefer, accept-profile, content-profile, x-client-info, x-supabase-api-version, accept',
        },
      });
      assert.equal(res.status, 204, route);
      assert.equal(res.headers.get('access-control-allow-origin'), APP_ORIGIN, route);
      assert.match(res.headers.get('access-control-allow-methods'), new RegExp(method), route);
      const allowed = res.headers.get('access-control-allow-headers').split(', ');
      for (const h of ['apikey', 'authorization', 'content-type', 'prefer', 'accept-profile', 'content-profile', 'x-client-info', 'x-supabase-api-version']) {
        assert.ok(allowed.includes(h), `${route}: ${h}`);
      }
    }
    const get = await api.request('/rest/v1/channels?select=key', { headers: { origin: APP_ORIGIN } });
    assert.equal(get.headers.get('access-control-allow-origin'), APP_ORIGIN);
    // The client reads this reply header to interpret auth error codes, so the page must see it.
    const signIn = await api.request('/auth/v1/token?grant_type=password', {
      method: 'POST',
      headers: { origin: APP_ORIGIN },
      body: { email: 'nobody@example.test', password: 'whatever' },
    });
    assert.match(signIn.headers.get('access-control-expose-headers'), /X-Supabase-Api-Version/);
    const stranger = await api.request('/rest/v1/channels?select=key', { headers: { origin: 'https://elsewhere.test' } });
    assert.equal(stranger.headers.get('access-control-allow-origin'), null);
  });
});

describe('tables: row rules', () => {
  let server;
  let api;
  let alice;
  let bob;
  before(async () => {
    server = await startTestServer();
    api = client(server);
    alice = await signedInUser(server);
    bob = await signedInUser(server);
    await server.db.query('insert into public.user_blocks (blocker_id, blocked_id) values ($1, $2)', [bob.id, alice.id]);
  });
  after(() => server?.close());

  const pending = (user, body, headers = {}) =>
    api.request('/rest/v1/messages_pending_tbl?select=id', {
      method: 'POST',
      token: user?.token,
      headers: { prefer: 'return=representation', accept: OBJECT, ...headers },
      body: { channel_id: GLOBAL_CHANNEL_ID, content: 'hi', user_id: user?.id ?? alice.id, ...body },
    });

  it("a user cannot delete or read another user's block", async () => {
    const del = await api.request(`/rest/v1/user_blocks?blocker_id=eq.${bob.id}&blocked_id=eq.${alice.id}`, {
      method: 'DELETE',
      token: alice.token,
    });
    assert.equal(del.status, 204);
    assert.equal((await server.readTable('user_blocks', { blocker_id: bob.id })).length, 1);
    const read = await api.request(`/rest/v1/user_blocks?select=blocker_id&blocker_id=eq.${bob.id}`, { token: alice.token });
    assert.deepEqual(read.json, []);
  });

  it('writes carrying someone else\'s id fail with 42501: 403 signed in, 401 anonymous', async () => {
    const cases = [
      { name: 'block as another blocker', path: '/rest/v1/user_blocks', token: alice.token, body: { blocker_id: bob.id, blocked_id: alice.id }, status: 403 },
      { name: 'pending row for another user', path: '/rest/v1/messages_pending_tbl', token: alice.token, body: { channel_id: GLOBAL_CHANNEL_ID, content: 'x', user_id: bob.id }, status: 403 },
      { name: 'heartbeat for another user', path: '/rest/v1/user_heartbeat', token: alice.token, body: { user_id: bob.id, client_type: 'overlay', channel: 'global', source: 'overlay', last_ping_at: new Date().toISOString() }, status: 403 },
      { name: 'report as another reporter', path: '/rest/v1/message_reports', token: alice.token, body: { message_id: 1, reporter_id: bob.id, reason: 'x' }, status: 403 },
      { name: 'anonymous block', path: '/rest/v1/user_blocks', token: undefined, body: { blocker_id: alice.id, blocked_id: bob.id }, status: 401 },
      { name: 'publishing directly', path: '/rest/v1/messages', token: alice.token, body: { channel: 'global', content: 'x', user_id: alice.id }, status: 403 },
      { name: 'approving own pending row', path: '/rest/v1/messages_pending_tbl', token: alice.token, body: { channel_id: GLOBAL_CHANNEL_ID, content: 'x', user_id: alice.id, status: 'approved' }, status: 403 },
    ];
    await server.insertMessage({ userId: bob.id, content: 'target' });
    for (const c of cases) {
      const res = await api.request(c.path, { method: 'POST', token: c.token, body: c.body });
      assert.equal(res.status, c.status, c.name);
      assert.equal(res.json.code, '42501', c.name);
      for (const key of ['message', 'details', 'hint', 'code']) assert.ok(Object.hasOwn(res.json, key), `${c.name}: ${key}`);
    }
  });

  it('a user barred from chatting gets 42501 on the pending insert; an expired ban no longer bars', async () => {
    assert.equal((await pending(alice)).status, 201);
    await server.banUser(alice.id, { reason: 'spam' });
    const barred = await pending(alice);
    assert.equal(barred.status, 403);
    assert.equal(barred.json.code, '42501');
    assert.match(barred.json.message, /row-level security/);
    await server.unbanUser(alice.id);
    await server.banUser(alice.id, { expiresAt: new Date(Date.now() - 1000).toISOString() });
    assert.equal((await pending(alice)).status, 201, 'an expired ban no longer bars');
  });
});

describe('tables: bad input', () => {
  let server;
  let api;
  let user;
  before(async () => {
    server = await startTestServer();
    api = client(server);
    user = await signedInUser(server);
  });
  after(() => server?.close());

  it('answers malformed requests with table errors of code, message, details and hint', async () => {
    const cases = [
      { name: 'malformed JSON', method: 'POST', path: '/rest/v1/user_blocks', body: '{"blocker_id":', status: 400, code: 'PGRST102' },
      { name: 'JSON that is not a row', method: 'POST', path: '/rest/v1/user_blocks', body: '"text"', status: 400, code: 'PGRST102' },
      { name: 'unknown relation', path: '/rest/v1/passwords?select=*', status: 404, code: '42P01' },
      { name: 'relation not exposed', path: '/rest/v1/chat_bans?select=*', status: 404, code: '42P01' },
      { name: 'relation with SQL in its name', path: '/rest/v1/messages%3Bdrop%20table%20messages?select=*', status: 404, code: '42P01' },
      { name: 'unknown filter column', path: '/rest/v1/messages?select=*&nope=eq.1', status: 400, code: '42703' },
      { name: 'unknown select column', path: '/rest/v1/messages?select=id,secret', status: 400, code: '42703' },
      { name: 'subquery in select', path: '/rest/v1/messages?select=id,(select%201)', status: 400, code: 'PGRST100' },
      { name: 'unknown operator', path: '/rest/v1/messages?select=*&id=like.1', status: 400, code: 'PGRST100' },
      { name: 'bad limit', path: '/rest/v1/messages?select=*&limit=1;drop', status: 400, code: 'PGRST100' },
      { name: 'bad order', path: '/rest/v1/messages?select=*&order=id.sideways', status: 400, code: 'PGRST100' },
      { name: 'value of the wrong type', path: '/rest/v1/messages?select=*&id=eq.abc', status: 400, code: '22P02' },
      { name: 'unknown body column', method: 'POST', path: '/rest/v1/user_blocks', body: { blocker_id: 'x', evil: 1 }, status: 400, code: 'PGRST204' },
      { name: 'other schema', path: '/rest/v1/messages?select=*', headers: { 'accept-profile': 'auth' }, status: 406, code: 'PGRST106' },
      { name: 'unsupported method', method: 'PATCH', path: '/rest/v1/messages?id=eq.1', body: { content: 'x' }, status: 405, code: 'PGRST117' },
      { name: 'forged bearer token', path: '/rest/v1/messages?select=*', token: `${user.token.slice(0, -3)}abc`, status: 401, code: 'PGRST301' },
    ];
    for (const c of cases) {
      const res = await api.request(c.path, { method: c.method ?? 'GET', token: c.token ?? user.token, body: c.body, headers: c.headers });
      assert.equal(res.status, c.status, `${c.name}: ${res.text}`);
      assert.equal(res.json.code, c.code, c.name);
      assert.equal(typeof res.json.message, 'string', c.name);
    }
  });

  it('inserts every row of a list body, and nothing for an empty list', async () => {
    const [a, b] = [await server.createUser({}), await server.createUser({})];
    const many = await api.request('/rest/v1/user_blocks?select=blocked_id', {
      method: 'POST',
      token: user.token,
      headers: { prefer: 'return=representation' },
      body: [{ blocker_id: user.id, blocked_id: a.id }, { blocker_id: user.id, blocked_id: b.id }],
    });
    assert.equal(many.status, 201);
    assert.deepEqual(many.json.map((r) => r.blocked_id).sort(), [a.id, b.id].sort());
    const before = (await server.readTable('messages_pending_tbl')).length;
    const none = await api.request('/rest/v1/messages_pending_tbl', { method: 'POST', token: user.token, body: [] });
    assert.equal(none.status, 201);
    assert.equal((await server.readTable('messages_pending_tbl')).length, before);
  });

  it('requires an apikey on table requests', async () => {
    assert.equal((await api.request('/rest/v1/channels?select=*', { apikey: null })).status, 401);
    assert.equal((await api.request('/rest/v1/channels?select=*', { apikey: user.token })).status, 401, 'a user token is not an apikey');
    assert.equal((await api.request('/rest/v1/channels?select=*')).status, 200);
  });

  it('stores injection-looking values as plain values and matches them literally', async () => {
    const nasty = [`'); drop table public.messages; --`, `" or 1=1 --`, 'back\\slash $1 %s ${x}', 'emoji 🎮 and ümlaut'];
    for (const content of nasty) {
      const res = await api.request('/rest/v1/messages_pending_tbl?select=id,content', {
        method: 'POST',
        token: user.token,
        headers: { prefer: 'return=representation', accept: OBJECT },
        body: { channel_id: GLOBAL_CHANNEL_ID, content, user_id: user.id },
      });
      assert.equal(res.status, 201);
      assert.equal(res.json.content, content);
      const [row] = await server.readTable('messages_pending_tbl', { id: res.json.id });
      assert.equal(row.content, content);
    }
    const literal = await api.request(`/rest/v1/message_feed?select=id&channel=eq.${encodeURIComponent("global' or '1'='1")}`, { token: user.token });
    assert.equal(literal.status, 200);
    assert.deepEqual(literal.json, []);
    const stillThere = await server.db.query('select count(*)::int as n from public.messages');
    assert.equal(typeof stillThere.rows[0].n, 'number');
  });

  it('refuses a body over 1 MiB with 413 and accepts one just under', async () => {
    const big = await api.request('/rest/v1/messages_pending_tbl', {
      method: 'POST',
      token: user.token,
      body: { channel_id: GLOBAL_CHANNEL_ID, content: 'x'.repeat(1024 * 1024), user_id: user.id },
    });
    assert.equal(big.status, 413);
    const fits = await api.request('/rest/v1/messages_pending_tbl', {
      method: 'POST',
      token: user.token,
      body: { channel_id: GLOBAL_CHANNEL_ID, content: 'x'.repeat(1024 * 1024 - 200), user_id: user.id },
    });
    assert.equal(fits.status, 201);
  });
});
