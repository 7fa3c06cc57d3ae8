import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupOverlay, importPage, captureConsole, settle, systemLines, TEST_SETTINGS } from './support/env.mjs';
import { deferred, makeSession } from './support/fake-backend.mjs';

const { state } = await importPage('overlay/state.js');
const { handleComposerSubmit, sendMessage } = await importPage('overlay/sending.js');

let env;
let fetchCalls;
beforeEach(async (t) => {
  env = await setupOverlay({ session: makeSession('me') });
  for (const key of ['messagesEl', 'composerInput', 'loginView', 'chatView']) state[key] = null;
  state.messagesEl = env.document.getElementById('messages');
  state.composerInput = env.document.getElementById('composer-input');
  state.loginView = env.document.getElementById('login-view');
  state.chatView = env.document.getElementById('chat-view');
  state.chatView.style.display = 'flex';
  state.client = env.backend;
  env.backend.onQuery = async () => ({ data: { id: 'pending-1' }, error: null });
  fetchCalls = [];
  moderationReply(async () => jsonResponse({ status: 'approved' }));
  t.after(() => {
    delete globalThis.fetch;
  });
});

function moderationReply(answer) {
  globalThis.fetch = (url, init) => {
    fetchCalls.push({ url, init });
    return answer(url, init);
  };
}

function jsonResponse(body, { status = 200, statusText = 'OK' } = {}) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  });
}

function pendingInserts() {
  return env.backend.queriesOf('messages_pending_tbl');
}

describe('composer submit', () => {
  test('trims, empties the input and sends', async (t) => {
    captureConsole(t);
    state.composerInput.value = '  hello there  ';
    const event = new env.window.Event('submit', { cancelable: true });
    handleComposerSubmit(event);
    assert.equal(event.defaultPrevented, true);
    assert.equal(state.composerInput.value, '');
    await settle();
    assert.equal(pendingInserts()[0].arg('insert').content, 'hello there');
  });

  test('a line of only spaces is not sent and stays in the composer', async () => {
    state.composerInput.value = '   \t ';
    handleComposerSubmit(new env.window.Event('submit', { cancelable: true }));
    await settle();
    assert.equal(state.composerInput.value, '   \t ');
    assert.equal(env.backend.calls.length, 0);
  });
});

describe('sendMessage', () => {
  test('inserts a pending row on the global channel id and asks moderation for it', async (t) => {
    const logged = captureConsole(t);
    state.currentChannel = 'global';
    await sendMessage('  gg wp  ');
    await settle();
    const [insert] = pendingInserts();
    assert.deepEqual(insert.chain, [
      ['insert', { channel_id: TEST_SETTINGS.GLOBAL_CHANNEL_ID, content: 'gg wp', user_id: 'me' }],
      ['select', 'id'],
      ['single'],
    ]);
    assert.equal(fetchCalls.length, 1);
    const [{ url, init }] = fetchCalls;
    assert.equal(url, TEST_SETTINGS.SITE_BASE_URL + '/api/moderation');
    assert.equal(init.method, 'POST');
    assert.deepEqual(init.headers, { 'Content-Type': 'application/json' });
    assert.equal(init.body, '{"pendingId":"pending-1"}');
    assert.equal(init.credentials, 'omit');
    // Approved: the line arrives through the live feed, nothing is said here.
    assert.deepEqual(systemLines(env.document), []);
    assert.deepEqual(logged, []);
    assert.equal(state.sendInFlight, false);
  });

  const failures = [
    {
      name: 'backend client missing',
      arrange: () => { state.client = null; },
      line: 'Supabase client not ready yet.',
      console: [],
    },
    {
      name: 'no session',
      arrange: () => { env.backend.session = null; },
      line: 'You must be signed in to chat from the overlay.',
      console: [],
      loginShown: true,
    },
    {
      name: 'insert refused with 42501',
      reply: { data: null, error: { message: 'new row violates row-level security policy', code: '42501', details: null, hint: null } },
      line: 'You are currently blocked from chatting.',
      console: [['warn', 'overlay send error:', 'ERROR']],
    },
    {
      name: 'insert refused otherwise',
      reply: { data: null, error: { message: 'value too long', code: '22001', details: null, hint: null } },
      line: 'Send failed: value too long',
      console: [['warn', 'overlay send error:', 'ERROR']],
    },
    {
      name: 'insert error without a message',
      reply: { data: null, error: { code: 'XX000' } },
      line: 'Send failed: Unknown error',
      console: [['warn', 'overlay send error:', 'ERROR']],
    },
    {
      name: 'insert gave neither row nor error',
      reply: { data: null, error: null },
      line: 'Send failed: Unknown error',
      console: [['warn', 'overlay send error:', null]],
    },
    {
      name: 'unexpected exception',
      arrange: () => {
        env.backend.onGetSession = async () => {
          throw new Error('lock broken');
        };
      },
      line: 'Unexpected error while sending message.',
      console: [['error', 'Unexpected overlay send error:', 'EXCEPTION']],
    },
  ];
  for (const c of failures) {
    test(`failure: ${c.name}`, async (t) => {
      const logged = captureConsole(t);
      c.arrange?.();
      if (c.reply) env.backend.onQuery = async () => c.reply;
      await sendMessage('hello');
      await settle();
      assert.deepEqual(systemLines(env.document), ['[system] ' + c.line]);
      const expected = c.console.map(([level, text, value]) => [
        level,
        text,
        value === 'ERROR' ? c.reply.error : value === 'EXCEPTION' ? logged[0]?.[2] : value,
      ]);
      assert.deepEqual(logged, expected);
      if (c.console.some(([, , v]) => v === 'EXCEPTION')) assert.equal(logged[0][2].message, 'lock broken');
      assert.equal(fetchCalls.length, 0, 'no moderation request');
      assert.equal(state.sendInFlight, false);
      assert.equal(state.loginView.style.display, c.loginShown ? 'flex' : '');
      assert.equal(state.chatView.style.display, c.loginShown ? 'none' : 'flex');
    });
  }

  const outcomes = [
    {
      name: 'approved',
      reply: async () => jsonResponse({ status: 'approved' }),
      lines: [],
      console: [],
    },
    {
      name: 'rejected',
      reply: async () => jsonResponse({ status: 'rejected' }),
      lines: ['Message blocked by moderation.'],
      console: [],
    },
    {
      name: 'unreachable',
      reply: async () => {
        throw new TypeError('Failed to fetch');
      },
      lines: ['Message sent, but moderation check failed.'],
      console: [['error', 'Failed to call moderation endpoint from overlay:', TypeError]],
    },
    {
      name: 'HTTP failure',
      reply: async () => jsonResponse({ status: 'approved' }, { status: 502, statusText: 'Bad Gateway' }),
      lines: ['Message sent, but moderation check failed.'],
      console: [['error', 'Moderation endpoint returned non-OK from overlay:', 502, 'Bad Gateway']],
    },
    {
      name: 'reply not JSON',
      reply: async () => jsonResponse('<html>oops</html>'),
      lines: ['Message sent, but moderation check failed.'],
      console: [['error', 'Failed to parse moderation JSON in overlay:', SyntaxError]],
    },
    ...[
      ['another status', { status: 'pending' }],
      ['no status', { verdict: 'approved' }],
      ['not an object', 'approved'],
      ['null', null],
      ['a list', [{ status: 'approved' }]],
    ].map(([name, body]) => ({
      name: `reply with ${name}`,
      reply: async () => jsonResponse(JSON.stringify(body)),
      lines: ['Message sent, but moderation check failed.'],
      console: [],
    })),
  ];
  for (const c of outcomes) {
    test(`moderation outcome: ${c.name}`, async (t) => {
      const logged = captureConsole(t);
      moderationReply(c.reply);
      await sendMessage('hello');
      await settle();
      assert.deepEqual(systemLines(env.document), c.lines.map((l) => '[system] ' + l));
      assert.equal(logged.length, c.console.length);
      c.console.forEach((expected, i) => {
        const actual = logged[i];
        assert.equal(actual.length, expected.length);
        expected.forEach((part, j) => {
          if (typeof part === 'function') assert.ok(actual[j] instanceof part, `argument ${j} is a ${part.name}`);
          else assert.equal(actual[j], part);
        });
      });
    });
  }
});

describe('in-flight guard', () => {
  test('a second send before the first insert is answered is dropped silently', async (t) => {
    const logged = captureConsole(t);
    const insert = deferred();
    env.backend.onQuery = () => insert.promise;
    state.composerInput.value = 'first';
    handleComposerSubmit(new env.window.Event('submit', { cancelable: true }));
    await settle();
    assert.equal(state.sendInFlight, true);
    state.composerInput.value = 'second';
    handleComposerSubmit(new env.window.Event('submit', { cancelable: true }));
    assert.equal(state.composerInput.value, '', 'the second line is lost from the composer too');
    insert.resolve({ data: { id: 'p-1' }, error: null });
    await settle();
    assert.deepEqual(pendingInserts().map((q) => q.arg('insert').content), ['first']);
    assert.deepEqual(systemLines(env.document), []);
    assert.deepEqual(logged, []);
  });

  test('is released when the insert answers, before the moderation verdict', async (t) => {
    captureConsole(t);
    const verdict = deferred();
    moderationReply(() => verdict.promise.then(() => jsonResponse({ status: 'rejected' })));
    // Not awaited: a send that waited for the verdict would hold the guard until then.
    sendMessage('first');
    await settle();
    assert.equal(state.sendInFlight, false);
    sendMessage('second');
    await settle();
    assert.deepEqual(pendingInserts().map((q) => q.arg('insert').content), ['first', 'second']);
    verdict.resolve();
    await settle();
    assert.deepEqual(systemLines(env.document), [
      '[system] Message blocked by moderation.',
      '[system] Message blocked by moderation.',
    ]);
  });

  test('is released after a failed insert', async (t) => {
    captureConsole(t);
    env.backend.onQuery = async () => ({ data: null, error: { message: 'x' } });
    await sendMessage('first');
    assert.equal(state.sendInFlight, false);
  });
});
