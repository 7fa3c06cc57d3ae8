import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { insertFilter, openSocket, signedInUser, sleep, startTestServer } from './support.js';

describe('realtime: channels and change delivery', () => {
  let server;
  let user;
  const sockets = [];
  const open = async (opts) => {
    const s = await openSocket(server, opts);
    sockets.push(s);
    return s;
  };
  before(async () => {
    server = await startTestServer();
    user = await signedInUser(server, { displayName: 'Rita' });
    await server.db.query("insert into public.channels (id, key, name) values (gen_random_uuid(), 'trade', 'Trade')");
  });
  after(async () => {
    for (const s of sockets) s.ws.terminate();
    await server?.close();
  });

  it('joins with postgres_changes and echoes each filter with an id, in the envelope order', async () => {
    const socket = await open();
    const filters = [insertFilter('channel=eq.global'), { event: '*', schema: 'public', table: 'messages' }];
    const { topic, joinRef, reply } = await socket.join('overlay_messages_global', filters, user.token);
    assert.deepEqual(Object.keys(JSON.parse(reply.__raw)), ['topic', 'event', 'payload', 'ref', 'join_ref']);
    assert.equal(reply.topic, topic);
    assert.equal(reply.ref, joinRef);
    assert.equal(reply.payload.status, 'ok');
    const echoed = reply.payload.response.postgres_changes;
    assert.equal(echoed.length, 2);
    echoed.forEach((entry, i) => {
      const { id, ...rest } = entry;
      assert.deepEqual(rest, filters[i]);
      assert.equal(typeof id, 'number');
    });
    assert.notEqual(echoed[0].id, echoed[1].id);
  });

  it('answers heartbeats on the phoenix topic', async () => {
    const socket = await open();
    const ref = socket.send('phoenix', 'heartbeat', {});
    const reply = await socket.reply(ref);
    assert.equal(reply.topic, 'phoenix');
    assert.equal(reply.payload.status, 'ok');
  });

  it('delivers inserts on messages to the bindings whose filter matches, with typed columns', async () => {
    const globalSub = await open();
    const tradeSub = await open();
    const everything = await open();
    const g = await globalSub.join('overlay_messages_global', [insertFilter('channel=eq.global')], user.token);
    const t = await tradeSub.join('overlay_messages_trade', [insertFilter('channel=eq.trade')], user.token);
    const all = await everything.join('all', [insertFilter()]);

    const msg = await server.insertMessage({ userId: user.id, content: 'to global' });
    const change = await globalSub.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === msg.id);
    assert.equal(change.topic, g.topic);
    assert.deepEqual(change.payload.ids, [g.reply.payload.response.postgres_changes[0].id]);
    const { data } = change.payload;
    assert.equal(data.schema, 'public');
    assert.equal(data.table, 'messages');
    assert.equal(data.type, 'INSERT');
    assert.ok(!Number.isNaN(Date.parse(data.commit_timestamp)));
    const types = Object.fromEntries(data.columns.map((c) => [c.name, c.type]));
    assert.deepEqual(
      { id: types.id, channel: types.channel, content: types.content, user_id: types.user_id, created_at: types.created_at },
      { id: 'int8', channel: 'text', content: 'text', user_id: 'uuid', created_at: 'timestamptz' },
    );
    assert.equal(data.record.channel, 'global');
    assert.equal(data.record.content, 'to global');
    assert.equal(data.record.user_id, user.id);
    assert.ok(Object.hasOwn(data, 'old_record') && Object.hasOwn(data, 'errors'));

    await everything.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === msg.id);
    const tradeMsg = await server.insertMessage({ userId: user.id, content: 'to trade', channel: 'trade' });
    const tradeChange = await tradeSub.next((m) => m.event === 'postgres_changes');
    assert.equal(tradeChange.payload.data.record.id, tradeMsg.id);
    assert.equal(tradeChange.topic, t.topic);
    await everything.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === tradeMsg.id);
    assert.equal(globalSub.frames.filter((m) => m.event === 'postgres_changes').length, 1, 'global saw only its channel');
    assert.equal(tradeSub.frames.filter((m) => m.event === 'postgres_changes').length, 1, 'trade saw only its channel');
    assert.ok(all.reply.payload.status === 'ok');
  });

  it('leave answers ok, closes the channel and stops delivery', async () => {
    const socket = await open();
    const { topic, joinRef } = await socket.join('overlay_messages_global', [insertFilter('channel=eq.global')], user.token);
    const ref = socket.send(topic, 'phx_leave', {}, joinRef);
    const reply = await socket.reply(ref);
    assert.equal(reply.payload.status, 'ok');
    const close = await socket.next((m) => m.event === 'phx_close' && m.topic === topic);
    assert.equal(close.ref, joinRef);
    await server.insertMessage({ userId: user.id, content: 'after leave' });
    // A heartbeat round trip after the insert shows the delivery would have come before it.
    await sleep(100);
    await socket.reply(socket.send('phoenix', 'heartbeat', {}));
    assert.equal(socket.frames.filter((m) => m.event === 'postgres_changes').length, 0);
  });

  it('refuses joins with a bad token or a filter it cannot serve', async () => {
    const socket = await open();
    const forged = `${user.token.slice(0, -3)}xyz`;
    const cases = [
      { name: 'forged token', filters: [insertFilter('channel=eq.global')], token: forged },
      { name: 'table not published', filters: [{ event: 'INSERT', schema: 'public', table: 'user_blocks' }] },
      { name: 'other schema', filters: [{ event: 'INSERT', schema: 'auth', table: 'users' }] },
      { name: 'unknown column', filters: [insertFilter('secret=eq.1')] },
      { name: 'unsupported operator', filters: [insertFilter('channel=like.glob*')] },
      { name: 'unknown event', filters: [{ event: 'TRUNCATE', schema: 'public', table: 'messages' }] },
    ];
    for (const c of cases) {
      const { reply } = await socket.join(`bad_${c.name.replaceAll(' ', '_')}`, c.filters, c.token ?? user.token);
      assert.equal(reply.payload.status, 'error', c.name);
      assert.equal(typeof reply.payload.response.reason, 'string', c.name);
    }
    await server.insertMessage({ userId: user.id, content: 'nobody listening' });
    await sleep(100);
    await socket.reply(socket.send('phoenix', 'heartbeat', {}));
    assert.equal(socket.frames.filter((m) => m.event === 'postgres_changes').length, 0);
  });

  it('access_token updates the channel token and refuses a bad one', async () => {
    const socket = await open();
    const { topic, joinRef } = await socket.join('overlay_messages_global', [insertFilter('channel=eq.global')], user.token);
    const fresh = await signedInUser(server);
    const ok = await socket.reply(socket.send(topic, 'access_token', { access_token: fresh.token }, joinRef));
    assert.equal(ok.payload.status, 'ok');
    const bad = await socket.reply(socket.send(topic, 'access_token', { access_token: 'not.a.jwt' }, joinRef));
    assert.equal(bad.payload.status, 'error');
    const unjoined = await socket.reply(socket.send('realtime:never_joined', 'access_token', { access_token: fresh.token }));
    assert.equal(unjoined.payload.status, 'error');
  });

  it('refuses the websocket without a valid apikey', async () => {
    for (const key of ['', 'not-a-key', user.token]) {
      const ws = new WebSocket(`${server.url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(key)}&vsn=1.0.0`);
      const status = await new Promise((resolve) => {
        ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
        ws.on('open', () => resolve('open'));
        ws.on('error', () => {});
      });
      assert.equal(status, 401, `apikey ${key.slice(0, 10)}`);
      ws.terminate();
    }
  });

  it('keeps commit order when many inserts arrive at once', async () => {
    const socket = await open();
    await socket.join('order', [insertFilter('channel=eq.global')], user.token);
    const seeded = await server.seedMessages({ count: 25, userIds: [user.id] });
    const last = seeded.at(-1).id;
    await socket.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === last);
    const ids = socket.frames.filter((m) => m.event === 'postgres_changes').map((m) => m.payload.data.record.id);
    assert.deepEqual(ids, seeded.map((m) => m.id));
  });

  it('resumes delivery after the notification connection to a database server breaks', async (t) => {
    if (server.db.kind !== 'postgres') {
      t.skip('only a database server has a separate notification connection');
      return;
    }
    const socket = await open();
    await socket.join('resume', [insertFilter('channel=eq.global')], user.token);
    const { rows } = await server.db.query(
      "select pg_terminate_backend(pid) as done from pg_stat_activity where datname = current_database() and query like 'listen %'",
    );
    assert.equal(rows.length, 1);
    await sleep(1500);
    const msg = await server.insertMessage({ userId: user.id, content: 'after the break' });
    const change = await socket.next((m) => m.event === 'postgres_changes' && m.payload.data.record.id === msg.id, 5000);
    assert.equal(change.payload.data.record.content, 'after the break');
  });
});
