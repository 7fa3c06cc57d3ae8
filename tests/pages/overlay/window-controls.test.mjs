import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupOverlay, importPage, captureConsole, settle } from './support/env.mjs';

const { state } = await importPage('overlay/state.js');
const { TOGGLE_SHORTCUT, handleShortcutEvent, initGlobalShortcut, handleExitClick, initEnterToCompose } =
  await importPage('overlay/window-controls.js');

const CMD = {
  register: 'plugin:global-shortcut|register',
  unregisterAll: 'plugin:global-shortcut|unregister_all',
  close: 'plugin:window|close',
};

let env;
beforeEach(async () => {
  env = await setupOverlay();
});

// A window handle that records the operations asked of it.
function fakeWindow({ visible = true, fail = null } = {}) {
  const calls = [];
  const op = (name, value) => async () => {
    calls.push(name);
    if (fail === name) throw 'refused: ' + name;
    return value;
  };
  return {
    calls,
    isVisible: op('isVisible', visible),
    hide: op('hide'),
    show: op('show'),
    setFocus: op('setFocus'),
  };
}

describe('shortcut events', () => {
  const cases = [
    { name: 'press on a visible window hides it', event: { id: 1, shortcut: TOGGLE_SHORTCUT, state: 'Pressed' }, visible: true, calls: ['isVisible', 'hide'] },
    { name: 'press on a hidden window shows and focuses it', event: { id: 1, shortcut: TOGGLE_SHORTCUT, state: 'Pressed' }, visible: false, calls: ['isVisible', 'show', 'setFocus'] },
    { name: 'release does nothing', event: { id: 1, shortcut: TOGGLE_SHORTCUT, state: 'Released' }, visible: true, calls: [] },
    { name: 'an unknown state does nothing', event: { state: 'Held' }, visible: true, calls: [] },
    { name: 'a state member holding undefined is not a press', event: { state: undefined }, visible: true, calls: [] },
    { name: 'an event object without state counts as a press', event: { id: 1, shortcut: TOGGLE_SHORTCUT }, visible: true, calls: ['isVisible', 'hide'] },
    { name: 'no event object counts as a press', event: undefined, visible: false, calls: ['isVisible', 'show', 'setFocus'] },
    { name: 'a bare text counts as a press', event: 'Pressed', visible: true, calls: ['isVisible', 'hide'] },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const logged = captureConsole(t);
      const appWindow = fakeWindow({ visible: c.visible });
      await handleShortcutEvent(appWindow, c.event);
      assert.deepEqual(appWindow.calls, c.calls);
      assert.deepEqual(logged, [['log', '[overlay] global shortcut callback fired', c.event]]);
    });
  }

  const failures = [
    { fail: 'isVisible', visible: true, calls: ['isVisible'] },
    { fail: 'hide', visible: true, calls: ['isVisible', 'hide'] },
    { fail: 'show', visible: false, calls: ['isVisible', 'show'] },
    { fail: 'setFocus', visible: false, calls: ['isVisible', 'show', 'setFocus'] },
  ];
  for (const c of failures) {
    test(`a refused ${c.fail} is logged and ends the toggle`, async (t) => {
      const logged = captureConsole(t);
      const appWindow = fakeWindow(c);
      await handleShortcutEvent(appWindow, { state: 'Pressed' });
      assert.deepEqual(appWindow.calls, c.calls);
      assert.deepEqual(logged.at(-1), ['error', '[overlay] Cmd/Ctrl+Shift+X toggle failed:', 'refused: ' + c.fail]);
    });
  }
});

describe('initGlobalShortcut', () => {
  test('registers the toggle accelerator and releases all shortcuts on unload', async (t) => {
    const logged = captureConsole(t);
    await initGlobalShortcut();
    const [registration] = env.ipc.callsOf(CMD.register);
    assert.ok(JSON.stringify(registration.args).includes('"CommandOrControl+Shift+X"'));
    assert.deepEqual(logged, [
      ['log', '[overlay] registering Cmd/Ctrl+Shift+X…'],
      ['log', '[overlay] global shortcut Cmd/Ctrl+Shift+X registered.'],
    ]);
    assert.equal(env.ipc.callsOf(CMD.unregisterAll).length, 0);
    env.window.dispatchEvent(new env.window.Event('beforeunload'));
    assert.equal(env.ipc.callsOf(CMD.unregisterAll).length, 1);
  });

  test('press and release events from the shortcut service toggle the window once per press', async (t) => {
    captureConsole(t);
    let visible = true;
    env.ipc.handlers.set('plugin:window|is_visible', () => visible);
    env.ipc.handlers.set('plugin:window|hide', () => {
      visible = false;
    });
    env.ipc.handlers.set('plugin:window|show', () => {
      visible = true;
    });
    await initGlobalShortcut();
    const channelId = env.ipc.callsOf(CMD.register)[0].args.handler.id;
    const windowOps = () => env.ipc.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|'));
    let index = 0;
    const send = async (state) => {
      env.ipc.deliver(channelId, { index: index++, message: { id: 7, shortcut: TOGGLE_SHORTCUT, state } });
      await settle();
    };
    await send('Pressed');
    await send('Released');
    assert.equal(visible, false);
    await send('Pressed');
    await send('Released');
    assert.equal(visible, true);
    assert.deepEqual(windowOps(), [
      'plugin:window|is_visible',
      'plugin:window|hide',
      'plugin:window|is_visible',
      'plugin:window|show',
      'plugin:window|set_focus',
    ]);
  });

  test('a refused release at unload is logged', async (t) => {
    const logged = captureConsole(t);
    env.ipc.handlers.set(CMD.unregisterAll, () => {
      throw 'release refused';
    });
    await initGlobalShortcut();
    env.window.dispatchEvent(new env.window.Event('beforeunload'));
    await settle();
    assert.deepEqual(logged.at(-1), ['error', '[overlay] unregisterAllShortcuts failed:', 'release refused']);
  });

  test('a refused registration is logged and nothing is released on unload', async (t) => {
    const logged = captureConsole(t);
    env.ipc.handlers.set(CMD.register, () => {
      throw 'shortcut already taken';
    });
    await initGlobalShortcut();
    assert.deepEqual(logged, [
      ['log', '[overlay] registering Cmd/Ctrl+Shift+X…'],
      ['error', '[overlay] initGlobalShortcut failed:', 'shortcut already taken'],
    ]);
    env.window.dispatchEvent(new env.window.Event('beforeunload'));
    assert.equal(env.ipc.callsOf(CMD.unregisterAll).length, 0);
  });
});

describe('exit button', () => {
  test('closes the overlay window through the window service', async (t) => {
    const logged = captureConsole(t);
    let pageClosed = false;
    env.window.close = () => {
      pageClosed = true;
    };
    const event = new env.window.MouseEvent('click', { cancelable: true });
    await handleExitClick(event);
    assert.equal(event.defaultPrevented, true);
    assert.equal(env.ipc.callsOf(CMD.close).length, 1);
    assert.equal(pageClosed, false);
    assert.deepEqual(logged, []);
  });

  test('falls back to the page closing itself when the service refuses', async (t) => {
    const logged = captureConsole(t);
    let pageClosed = false;
    env.window.close = () => {
      pageClosed = true;
    };
    env.ipc.handlers.set(CMD.close, () => {
      throw 'Command plugin:window|close not allowed by ACL';
    });
    await handleExitClick(new env.window.MouseEvent('click', { cancelable: true }));
    assert.equal(pageClosed, true);
    assert.deepEqual(logged, [
      ['error', '[overlay] exit button close failed:', 'Command plugin:window|close not allowed by ACL'],
    ]);
  });
});

describe('Return to compose', () => {
  let input;
  beforeEach(() => {
    state.chatView = env.document.getElementById('chat-view');
    state.composerInput = input = env.document.getElementById('composer-input');
    state.chatView.style.display = 'flex';
    initEnterToCompose();
  });

  function pressEnter(target, init = {}) {
    const event = new env.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  }

  test('on the page body focuses the composer with the caret at the end', () => {
    input.value = 'half a sentence';
    input.setSelectionRange(0, 0);
    const event = pressEnter(env.document.body);
    assert.equal(event.defaultPrevented, true);
    assert.equal(env.document.activeElement, input);
    assert.equal(input.selectionStart, 15);
    assert.equal(input.selectionEnd, 15);
  });

  const ignored = [
    ['Shift-Return', () => env.document.body, { shiftKey: true }],
    ['Control-Return', () => env.document.body, { ctrlKey: true }],
    ['Alt-Return', () => env.document.body, { altKey: true }],
    ['Command-Return', () => env.document.body, { metaKey: true }],
    ['another key', () => env.document.body, { key: 'a' }],
    ['Return in an input', () => env.document.getElementById('login-email'), {}],
    ['Return in a text area', () => env.document.body.appendChild(env.document.createElement('textarea')), {}],
    [
      'Return in an editable element',
      () => {
        const div = env.document.createElement('div');
        div.setAttribute('contenteditable', 'true');
        const inner = div.appendChild(env.document.createElement('span'));
        env.document.body.appendChild(div);
        return inner;
      },
      {},
    ],
  ];
  for (const [name, target, init] of ignored) {
    test(`ignores ${name}`, () => {
      const event = pressEnter(target(), init);
      assert.equal(event.defaultPrevented, false);
      assert.notEqual(env.document.activeElement, input);
    });
  }

  test('does nothing while the sign-in view is shown', () => {
    state.chatView.style.display = 'none';
    const event = pressEnter(env.document.body);
    assert.equal(event.defaultPrevented, false);
    assert.notEqual(env.document.activeElement, input);
  });

  test('does nothing without a composer input', () => {
    state.composerInput = null;
    const event = pressEnter(env.document.body);
    assert.equal(event.defaultPrevented, false);
  });
});
