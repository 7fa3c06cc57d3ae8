import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mock } from 'node:test';
import { setupOverlay, importPage, captureConsole, settle, paneLines, TEST_SETTINGS, testWorld } from './support/env.mjs';
import { deferred, makeSession, feedRow } from './support/fake-backend.mjs';

const { state } = await importPage('overlay/state.js');
const { handleSignInSubmit, handleCreateLinkClick, handleSignOutClick } = await importPage('overlay/sign-in.js');
const { stopHeartbeat } = await importPage('overlay/presence.js');

let env;
let submitButton;
beforeEach(async () => {
  env = await setupOverlay();
  const d = env.document;
  Object.assign(state, {
    client: env.backend,
    messagesEl: d.getElementById('messages'),
    loginView: d.getElementById('login-view'),
    chatView: d.getElementById('chat-view'),
    loginForm: d.getElementById('login-form'),
    loginEmail: d.getElementById('login-email'),
    loginPassword: d.getElementById('login-password'),
    loginError: d.getElementById('login-error'),
  });
  submitButton = d.querySelector('#login-form button[type="submit"]');
});
// Fake for the whole file: a heartbeat started late by a failing test must not keep the process up.
before(() => mock.timers.enable({ apis: ['setInterval'] }));
after(() => mock.timers.reset());
afterEach(() => stopHeartbeat());

function submitEvent() {
  return new env.window.Event('submit', { cancelable: true });
}

function fill(email, password) {
  state.loginEmail.value = email;
  state.loginPassword.value = password;
}

describe('sign-in', () => {
  test('success: line, chat view, heartbeat, history, then the live subscription', async (t) => {
    captureConsole(t);
    fill('  player@orvane.test ', ' secret ');
    const session = makeSession('player-1');
    const history = deferred();
    env.backend.onSignIn = async () => ({ data: { user: session.user, session }, error: null });
    env.backend.onQuery = (q) => (q.relation === 'message_feed' ? history.promise : { data: null, error: null });
    state.loginError.textContent = 'earlier failure';

    const event = submitEvent();
    const running = handleSignInSubmit(event);
    assert.equal(event.defaultPrevented, true);
    assert.equal(submitButton.disabled, true);
    assert.equal(submitButton.textContent, 'Signing in…');
    assert.equal(state.loginError.textContent, '');
    await settle();

    assert.deepEqual(env.backend.calls[0], ['signInWithPassword', { email: 'player@orvane.test', password: ' secret ' }]);
    assert.equal(state.chatView.style.display, 'flex');
    assert.equal(state.loginView.style.display, 'none');
    // The heartbeat starts before the history load, and the button waits for that load.
    assert.deepEqual(env.backend.queries.map((q) => q.relation), ['user_heartbeat', 'message_feed']);
    assert.equal(env.backend.queriesOf('user_heartbeat')[0].arg('upsert').user_id, 'player-1');
    assert.equal(env.backend.channels.length, 0);
    assert.equal(submitButton.disabled, true);

    history.resolve({ data: [feedRow(1)], error: null });
    await running;
    assert.equal(env.backend.lastChannel.name, 'overlay_messages_global');
    assert.equal(submitButton.disabled, false);
    assert.equal(submitButton.textContent, 'Enter Orvane');
    // The history load removed the "Signed in. Loading chat…" line.
    assert.deepEqual(paneLines(env.document), [
      '[system] Loading #global…',
      '[system] Connected. Showing latest messages.',
      'Author 1 message 1',
    ]);
    assert.equal(state.loginEmail.value, 'player@orvane.test', 'the inputs are not cleared');
  });

  test('the signed-in line is appended before the history load empties the pane', async (t) => {
    captureConsole(t);
    fill('a@b.c', 'pw');
    const session = makeSession('p');
    env.backend.onSignIn = async () => ({ data: { user: session.user, session }, error: null });
    env.backend.onQuery = async () => ({ data: [], error: null });
    const added = [];
    const collect = (records) => {
      for (const r of records) for (const node of r.addedNodes) added.push(node.textContent);
    };
    const observer = new env.window.MutationObserver(collect);
    observer.observe(state.messagesEl, { childList: true });
    await handleSignInSubmit(submitEvent());
    collect(observer.takeRecords());
    assert.deepEqual(added, [
      '[system] Signed in. Loading chat…',
      '[system] Loading #global…',
      '[system] Connected. Showing latest messages.',
    ]);
  });

  const failures = [
    {
      name: 'backend client missing',
      arrange: () => { state.client = null; },
      error: 'Supabase not ready yet. Try again.',
      busy: false,
    },
    { name: 'empty e-mail', email: '', error: 'Enter email and password.', busy: false },
    { name: 'e-mail of only spaces', email: '   ', error: 'Enter email and password.', busy: false },
    { name: 'empty password', password: '', error: 'Enter email and password.', busy: false },
    {
      name: 'missing inputs count as empty',
      arrange: () => { state.loginEmail = null; state.loginPassword = null; },
      error: 'Enter email and password.',
      busy: false,
    },
    {
      name: 'refusal with the service message',
      signIn: async () => ({ data: { user: null, session: null }, error: { message: 'Invalid login credentials', status: 400 } }),
      error: 'Invalid login credentials',
    },
    {
      name: 'refusal without a message',
      signIn: async () => ({ data: { user: null, session: null }, error: { status: 500 } }),
      error: 'Sign in failed. Check your details.',
    },
    {
      name: 'no session in the result',
      signIn: async () => ({ data: { user: { id: 'x' }, session: null }, error: null }),
      error: 'Sign in failed. Check your details.',
    },
    {
      name: 'exception during sign-in',
      signIn: async () => {
        throw new Error('network down');
      },
      error: 'Unexpected error while signing in. Try again.',
      console: 'overlay login error:',
    },
    {
      name: 'exception during the history load',
      signIn: async () => ({ data: { user: { id: 'p' }, session: makeSession('p') }, error: null }),
      query: (q) => {
        if (q.relation === 'message_feed') throw new Error('history broke');
        return { data: null, error: null };
      },
      error: 'Unexpected error while signing in. Try again.',
      console: 'overlay login error:',
    },
  ];
  for (const c of failures) {
    test(`failure: ${c.name}`, async (t) => {
      const logged = captureConsole(t);
      fill(c.email ?? 'player@orvane.test', c.password ?? 'pw');
      c.arrange?.();
      if (c.signIn) env.backend.onSignIn = c.signIn;
      if (c.query) env.backend.onQuery = c.query;
      await handleSignInSubmit(submitEvent());
      assert.equal(state.loginError.textContent, c.error);
      const errors = logged.filter(([level]) => level === 'error');
      if (c.console) {
        assert.equal(errors.length, 1);
        assert.equal(errors[0][1], c.console);
        assert.ok(errors[0][2] instanceof Error);
      } else {
        assert.deepEqual(errors, []);
      }
      assert.equal(submitButton.disabled, false);
      assert.equal(submitButton.textContent, 'Enter Orvane');
      if (c.busy === false) assert.equal(env.backend.calls.length, 0);
    });
  }

  test('a new attempt clears the previous error first', async (t) => {
    captureConsole(t);
    fill('a@b.c', 'pw');
    const pending = deferred();
    env.backend.onSignIn = () => pending.promise;
    state.loginError.textContent = 'Invalid login credentials';
    const running = handleSignInSubmit(submitEvent());
    assert.equal(state.loginError.textContent, '');
    pending.resolve({ data: { user: null, session: null }, error: { message: 'Email not confirmed' } });
    await running;
    assert.equal(state.loginError.textContent, 'Email not confirmed');
  });
});

describe('create one on the web', () => {
  test('opens the sign-up page in the browser and leaves the overlay alone', async (t) => {
    const logged = captureConsole(t);
    const before = env.document.body.innerHTML;
    const event = new env.window.MouseEvent('click', { cancelable: true });
    handleCreateLinkClick(event);
    await settle();
    assert.equal(event.defaultPrevented, true);
    const calls = env.ipc.callsOf('plugin:opener|open_url');
    assert.equal(calls.length, 1);
    assert.ok(Object.values(calls[0].args).includes(TEST_SETTINGS.SITE_BASE_URL + '/auth'));
    assert.equal(env.document.body.innerHTML, before);
    assert.deepEqual(logged, []);
  });

  test('a refused opener is only a console warning', async (t) => {
    const logged = captureConsole(t);
    env.ipc.handlers.set('plugin:opener|open_url', () => {
      throw 'not allowed';
    });
    handleCreateLinkClick(new env.window.MouseEvent('click', { cancelable: true }));
    await settle();
    assert.deepEqual(logged, [['warn', 'overlay open sign-up page failed:', 'not allowed']]);
  });
});

describe('sign-out', () => {
  async function signedIn(t) {
    captureConsole(t);
    fill('a@b.c', 'pw');
    const session = makeSession('p');
    env.backend.onSignIn = async () => ({ data: { user: session.user, session }, error: null });
    env.backend.onQuery = async () => ({ data: [feedRow(1)], error: null });
    await handleSignInSubmit(submitEvent());
  }

  test('signs out, drops the subscription, empties the pane, stops the heartbeat, shows sign-in', async (t) => {
    await signedIn(t);
    const subscription = state.liveSubscription;
    const pingsBefore = env.backend.queriesOf('user_heartbeat').length;
    const event = new env.window.MouseEvent('click', { cancelable: true });
    await handleSignOutClick(event);
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(env.backend.calls.slice(-2), [['signOut'], ['removeChannel', 'overlay_messages_global']]);
    assert.equal(env.backend.removed[0], subscription);
    assert.equal(state.liveSubscription, null);
    assert.equal(state.heartbeatTimer, null);
    assert.deepEqual(paneLines(env.document), ['[system] Signed out from overlay. Log in again to chat.']);
    assert.equal(state.loginView.style.display, 'flex');
    assert.equal(state.chatView.style.display, 'none');
    assert.equal(state.loginEmail.value, 'a@b.c');
    assert.equal(state.loginPassword.value, 'pw');
    // The feed-row cache waits for the next history load.
    assert.equal(state.feedRowCache.size, 1);
    mock.timers.tick(100_000);
    await settle();
    assert.equal(env.backend.queriesOf('user_heartbeat').length, pingsBefore);
  });

  test('the service refusing the sign-out does not stop the page signing out', async (t) => {
    await signedIn(t);
    env.backend.onSignOut = async () => ({ error: { message: 'fetch failed', status: 0 } });
    await handleSignOutClick(new env.window.MouseEvent('click', { cancelable: true }));
    assert.equal(state.loginView.style.display, 'flex');
    assert.equal(state.liveSubscription, null);
  });

  test('without a backend client says it is not ready', async (t) => {
    const logged = captureConsole(t);
    state.client = null;
    await handleSignOutClick(new env.window.MouseEvent('click', { cancelable: true }));
    assert.deepEqual(paneLines(env.document), ['[system] Supabase not ready yet.']);
    assert.deepEqual(logged, []);
  });

  test('an exception keeps the chat view and says so', async (t) => {
    await signedIn(t);
    const logged = captureConsole(t);
    const failure = new Error('lock lost');
    env.backend.onSignOut = async () => {
      throw failure;
    };
    await handleSignOutClick(new env.window.MouseEvent('click', { cancelable: true }));
    assert.deepEqual(logged.filter(([l]) => l === 'error'), [['error', 'overlay logout error:', failure]]);
    assert.equal(paneLines(env.document).at(-1), '[system] Failed to sign out. Try again.');
    assert.equal(state.chatView.style.display, 'flex');
    assert.notEqual(state.liveSubscription, null);
  });

  test('without a live subscription nothing is removed', async (t) => {
    captureConsole(t);
    await handleSignOutClick(new env.window.MouseEvent('click', { cancelable: true }));
    assert.deepEqual(env.backend.calls, [['signOut']]);
    assert.equal(testWorld.authorMenuCalls.length, 0);
  });
});
