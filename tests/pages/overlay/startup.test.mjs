import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mock } from 'node:test';
import { setupOverlay, importPage, captureConsole, settle, paneLines, testWorld, TEST_SETTINGS } from './support/env.mjs';
import { deferred, makeSession, feedRow } from './support/fake-backend.mjs';

const { state } = await importPage('overlay/state.js');
const { startOverlay } = await importPage('overlay/startup.js');
const { stopHeartbeat } = await importPage('overlay/presence.js');

const CMD = {
  setResizable: 'plugin:window|set_resizable',
  register: 'plugin:global-shortcut|register',
  close: 'plugin:window|close',
};

// Fake for the whole file: a heartbeat started late by a failing test must not keep the process up.
before(() => mock.timers.enable({ apis: ['setInterval'] }));
after(() => mock.timers.reset());
afterEach(() => stopHeartbeat());

// Every line ever added to the chat pane, including those a later history load removed.
function recordAddedLines(env) {
  const added = [];
  const pane = env.document.getElementById('messages');
  const observer = new env.window.MutationObserver((records) => {
    for (const r of records) for (const node of r.addedNodes) added.push(node.textContent);
  });
  observer.observe(pane, { childList: true });
  const flush = () => {
    for (const r of observer.takeRecords()) for (const node of r.addedNodes) added.push(node.textContent);
  };
  return { added, flush };
}

describe('start-up with a stored session', () => {
  test('shows the chat view with the history, then subscribes, then starts the heartbeat', async (t) => {
    captureConsole(t);
    const env = await setupOverlay({ session: makeSession('player-1') });
    const lines = recordAddedLines(env);
    env.backend.onQuery = async (q) =>
      q.relation === 'message_feed' ? { data: [feedRow(2), feedRow(1)], error: null } : { data: null, error: null };

    startOverlay();
    // The client exists as soon as the listener returns, before any wait.
    assert.equal(state.client, env.backend);
    assert.deepEqual(env.backend.createdWith, [TEST_SETTINGS.SUPABASE_URL, TEST_SETTINGS.SUPABASE_ANON_KEY]);
    await settle();
    env.backend.lastChannel.emitStatus('SUBSCRIBED');
    lines.flush();

    assert.equal(state.chatView.style.display, 'flex');
    assert.equal(state.loginView.style.display, 'none');
    assert.deepEqual(
      env.backend.calls.map(([name, arg]) => (name === 'from' || name === 'channel' ? `${name} ${arg}` : name)),
      ['getSession', 'from message_feed', 'channel overlay_messages_global', 'from user_heartbeat'],
    );
    assert.equal(env.backend.queriesOf('user_heartbeat')[0].arg('upsert').user_id, 'player-1');
    assert.deepEqual(lines.added, [
      '[system] Overlay shell ready.',
      '[system] Connecting to Orvane chat…',
      '[system] Loading #global…',
      '[system] Connected. Showing latest messages.',
      'Author 1 message 1',
      'Author 2 message 2',
      '[system] Live updates for #global ready.',
    ]);
    assert.deepEqual(paneLines(env.document), lines.added.slice(2));
  });

  test('the sign-in view stays until the session has been read', async (t) => {
    captureConsole(t);
    const env = await setupOverlay({ session: makeSession() });
    const read = deferred();
    env.backend.onGetSession = () => read.promise;
    startOverlay();
    await settle();
    assert.equal(state.chatView.style.display, '');
    assert.equal(env.backend.queries.length, 0);
    read.resolve({ data: { session: makeSession() }, error: null });
    await settle();
    assert.equal(state.chatView.style.display, 'flex');
  });
});

test('a sign-in while the stored session is still being read: the later switch wins, the feed starts again', async (t) => {
  captureConsole(t);
  const env = await setupOverlay();
  const { handleSignInSubmit } = await importPage('overlay/sign-in.js');
  const read = deferred();
  env.backend.onGetSession = () => read.promise;
  env.backend.onQuery = async (q) => (q.relation === 'message_feed' ? { data: [feedRow(1)], error: null } : { data: null, error: null });
  const session = makeSession('quick');
  env.backend.onSignIn = async () => ({ data: { user: session.user, session }, error: null });
  startOverlay();

  env.document.getElementById('login-email').value = 'quick@orvane.test';
  env.document.getElementById('login-password').value = 'pw';
  await handleSignInSubmit(new env.window.Event('submit', { cancelable: true }));
  assert.equal(state.chatView.style.display, 'flex');
  const firstSubscription = state.liveSubscription;

  // The session read answers with the session the sign-in just stored.
  read.resolve({ data: { session }, error: null });
  await settle();
  assert.equal(state.chatView.style.display, 'flex');
  assert.equal(env.backend.queriesOf('message_feed').length, 2);
  assert.deepEqual(env.backend.removed, [firstSubscription]);
  assert.equal(state.liveSubscription, env.backend.lastChannel);
  assert.deepEqual(env.backend.queriesOf('user_heartbeat').map((q) => q.arg('upsert').user_id), ['quick', 'quick']);
  assert.deepEqual(paneLines(env.document), [
    '[system] Loading #global…',
    '[system] Connected. Showing latest messages.',
    'Author 1 message 1',
  ]);
});

describe('start-up without a session', () => {
  const cases = [
    ['nothing stored', async () => ({ data: { session: null }, error: null })],
    ['a session read with an error', async () => ({ data: { session: makeSession() }, error: { message: 'refresh failed' } })],
  ];
  for (const [name, answer] of cases) {
    test(`${name}: sign-in view, the ready line waits in the hidden pane`, async (t) => {
      captureConsole(t);
      const env = await setupOverlay();
      env.backend.onGetSession = answer;
      startOverlay();
      await settle();
      assert.equal(state.loginView.style.display, 'flex');
      assert.equal(state.chatView.style.display, 'none');
      assert.deepEqual(paneLines(env.document), ['[system] Overlay shell ready.']);
      assert.deepEqual(env.backend.queries, []);
      assert.deepEqual(env.backend.channels, []);
    });
  }
});

test('step 11 runs the settings, Return, session and shortcut set-ups in order', async (t) => {
  captureConsole(t);
  const env = await setupOverlay();
  startOverlay();
  // What happened synchronously inside the listener, in order.
  assert.deepEqual(testWorld.timeline, [
    'ipc ' + CMD.setResizable,
    'createClient',
    'console.log [overlay] registering Cmd/Ctrl+Shift+X…',
    'ipc ' + CMD.register,
  ]);
  // initFontSizePills ran before all of them: the keys are written back and Medium sizes the composer.
  assert.equal(env.document.querySelector('.overlay-settings-pill').getAttribute('data-font-size'), 'medium');
  assert.equal(state.composerInput.style.fontSize, '12px');
  // initEnterToCompose is wired: Return on the body reaches the composer once the chat view shows.
  state.chatView.style.display = 'flex';
  env.document.body.dispatchEvent(new env.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal(env.document.activeElement, state.composerInput);
});

describe('missing core elements', () => {
  const cases = [
    ['composer', ['[system] Overlay shell ready.', '[system] Overlay DOM not found. Check index.html IDs.']],
    ['composer-input', ['[system] Overlay shell ready.', '[system] Overlay DOM not found. Check index.html IDs.']],
    ['channel-select', ['[system] Overlay shell ready.', '[system] Overlay DOM not found. Check index.html IDs.']],
    ['messages', []],
  ];
  for (const [id, lines] of cases) {
    test(`without #${id} start-up stops after wiring the exit button`, async (t) => {
      const logged = captureConsole(t);
      const env = await setupOverlay({
        session: makeSession(),
        mutate: (doc) => doc.getElementById(id).remove(),
      });
      env.window.close = () => {};
      startOverlay();
      await settle();
      assert.deepEqual(paneLines(env.document), lines);
      assert.equal(state.client, null);
      assert.deepEqual(testWorld.timeline, []);
      assert.deepEqual(logged, []);

      // The sign-in form is not wired: its submit reaches no handler.
      env.document.getElementById('login-email').value = 'a@b.c';
      env.document.getElementById('login-password').value = 'pw';
      env.document.getElementById('login-form').dispatchEvent(new env.window.Event('submit', { cancelable: true }));
      assert.equal(env.document.getElementById('login-error').textContent, '');
      // Escape closes nothing.
      env.document.dispatchEvent(new env.window.KeyboardEvent('keydown', { key: 'Escape' }));
      assert.deepEqual(testWorld.authorMenuCalls, []);

      // The exit button still works.
      env.document.getElementById('overlay-exit-button').click();
      await settle();
      assert.equal(env.ipc.callsOf(CMD.close).length, 1);
    });
  }
});

describe('wired handlers', () => {
  let env;
  beforeEach(async (t) => {
    captureConsole(t);
    env = await setupOverlay();
    startOverlay();
    await settle();
  });

  test('a click outside the popups closes them; a click inside does not', () => {
    const menu = env.document.createElement('div');
    const entry = menu.appendChild(env.document.createElement('button'));
    env.document.body.appendChild(menu);
    state.authorMenu = menu;
    const card = env.document.body.appendChild(env.document.createElement('div'));
    state.profileCard = card;

    entry.click();
    card.click();
    assert.deepEqual(testWorld.authorMenuCalls, []);
    env.document.getElementById('messages').click();
    assert.deepEqual(testWorld.authorMenuCalls, [['closePopups']]);
  });

  test('Escape closes the popups, also from the composer, and keeps its default', () => {
    const inComposer = new env.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    state.composerInput.dispatchEvent(inComposer);
    env.document.body.dispatchEvent(new env.window.KeyboardEvent('keydown', { key: 'Esc', bubbles: true }));
    assert.deepEqual(testWorld.authorMenuCalls, [['closePopups']]);
    assert.equal(inComposer.defaultPrevented, false);
  });

  test('sign-in form, create link, sign-out button, composer and channel select reach their handlers', async () => {
    env.document.getElementById('login-form').dispatchEvent(new env.window.Event('submit', { cancelable: true }));
    assert.equal(env.document.getElementById('login-error').textContent, 'Enter email and password.');

    env.document.getElementById('login-create-link').click();
    await settle();
    assert.equal(env.ipc.callsOf('plugin:opener|open_url').length, 1);

    env.document.getElementById('overlay-logout-button').click();
    await settle();
    assert.ok(env.backend.calls.some(([name]) => name === 'signOut'));

    state.composerInput.value = 'hi';
    state.composerEl.dispatchEvent(new env.window.Event('submit', { cancelable: true }));
    assert.equal(state.composerInput.value, '');

    const select = state.channelSelect;
    select.querySelector('option[value="lol-global"]').disabled = false;
    select.value = 'lol-global';
    select.dispatchEvent(new env.window.Event('change'));
    assert.equal(select.value, 'global');
  });
});

test('the entry module starts the page on DOMContentLoaded', async (t) => {
  captureConsole(t);
  const env = await setupOverlay();
  await importPage('overlay/main.js');
  assert.deepEqual(paneLines(env.document), []);
  env.document.dispatchEvent(new env.window.Event('DOMContentLoaded'));
  assert.deepEqual(paneLines(env.document), ['[system] Overlay shell ready.']);
  await settle();
});
