import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mock } from 'node:test';
import { setupOverlay, importPage, captureConsole, settle } from './support/env.mjs';

const { state } = await importPage('overlay/state.js');
const { startHeartbeat, stopHeartbeat, sendHeartbeat, HEARTBEAT_INTERVAL_MS } = await importPage('overlay/presence.js');

const START = Date.parse('2026-12-15T05:00:00.000Z');
let env;
beforeEach(async () => {
  env = await setupOverlay();
  state.client = env.backend;
  mock.timers.enable({ apis: ['setInterval', 'Date'], now: START });
});
afterEach(() => {
  stopHeartbeat();
  mock.timers.reset();
});

function pings() {
  return env.backend.queriesOf('user_heartbeat');
}

test('one ping at once, then one every 45 seconds, until stopped', async (t) => {
  captureConsole(t);
  assert.equal(HEARTBEAT_INTERVAL_MS, 45_000);
  startHeartbeat('user-1');
  await settle();
  assert.equal(pings().length, 1);
  mock.timers.tick(44_999);
  await settle();
  assert.equal(pings().length, 1);
  mock.timers.tick(1);
  await settle();
  assert.equal(pings().length, 2);
  mock.timers.tick(90_000);
  await settle();
  assert.equal(pings().length, 4);
  stopHeartbeat();
  assert.equal(state.heartbeatTimer, null);
  mock.timers.tick(450_000);
  await settle();
  assert.equal(pings().length, 4);
});

test('the ping is an upsert of one row on the four-column conflict key', async (t) => {
  const logged = captureConsole(t);
  state.currentChannel = 'Global';
  startHeartbeat('user-1');
  mock.timers.tick(45_000);
  await settle();
  const [first, second] = pings();
  assert.deepEqual(first.chain, [
    [
      'upsert',
      {
        user_id: 'user-1',
        client_type: 'overlay',
        channel: 'global',
        source: 'overlay',
        last_ping_at: '2026-12-15T05:00:00.000Z',
      },
      { onConflict: 'user_id,client_type,channel,source' },
    ],
  ]);
  assert.deepEqual(Object.keys(first.arg('upsert')), ['user_id', 'client_type', 'channel', 'source', 'last_ping_at']);
  assert.equal(second.arg('upsert').last_ping_at, '2026-12-15T05:00:45.000Z');
  assert.deepEqual(logged, [
    ['log', '[overlay-heartbeat] ping start', { userId: 'user-1', channel: 'global' }],
    ['log', '[overlay-heartbeat] ping start', { userId: 'user-1', channel: 'global' }],
  ]);
});

test('an empty current channel pings as global', async (t) => {
  captureConsole(t);
  state.currentChannel = '';
  await sendHeartbeat('user-1');
  assert.equal(pings()[0].arg('upsert').channel, 'global');
});

test('a second start replaces the timer and the user id stays the one given at start', async (t) => {
  captureConsole(t);
  startHeartbeat('user-1');
  startHeartbeat('user-2');
  await settle();
  mock.timers.tick(45_000);
  await settle();
  assert.deepEqual(
    pings().map((q) => q.arg('upsert').user_id),
    ['user-1', 'user-2', 'user-2'],
  );
});

const failures = [
  {
    name: 'a refused upsert is a warning and the next ping follows',
    answer: async () => ({ data: null, error: { message: 'denied', code: '42501' } }),
    console: (error) => [['warn', '[overlay-heartbeat] upsert error:', error]],
  },
  {
    name: 'an exception is an error and the next ping follows',
    answer: () => {
      throw new TypeError('socket gone');
    },
    console: (error) => [['error', '[overlay-heartbeat] ping failed:', error]],
  },
];
for (const c of failures) {
  test(c.name, async (t) => {
    const logged = captureConsole(t);
    let seen;
    env.backend.onQuery = async (q) => {
      try {
        return await c.answer(q);
      } catch (err) {
        seen = err;
        throw err;
      }
    };
    startHeartbeat('user-1');
    await settle();
    const errorValue = seen ?? { message: 'denied', code: '42501' };
    assert.deepEqual(
      logged.filter(([level]) => level !== 'log'),
      c.console(errorValue),
    );
    mock.timers.tick(45_000);
    await settle();
    assert.equal(pings().length, 2);
  });
}

test('without a backend client nothing is sent or logged', async (t) => {
  const logged = captureConsole(t);
  state.client = null;
  await sendHeartbeat('user-1');
  assert.equal(pings().length, 0);
  assert.deepEqual(logged, []);
});
