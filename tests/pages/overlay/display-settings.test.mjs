import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupOverlay, importPage, captureConsole, settle } from './support/env.mjs';

const { state } = await importPage('overlay/state.js');
const { appendLine } = await importPage('overlay/feed.js');
const {
  FONT_SIZES,
  normalizeFontSizeKey,
  applyFontSize,
  initFontSizePills,
  initLockToggle,
  applyResizeLock,
} = await importPage('overlay/display-settings.js');

const SET_RESIZABLE = 'plugin:window|set_resizable';

let env;
beforeEach(async () => {
  env = await setupOverlay();
  state.messagesEl = env.document.getElementById('messages');
  state.composerInput = env.document.getElementById('composer-input');
});

function pills() {
  return Array.from(env.document.querySelectorAll('.overlay-settings-pill'));
}
function pill(text) {
  return pills().find((p) => p.textContent === text);
}
function activePills() {
  return pills().filter((p) => p.classList.contains('is-active')).map((p) => p.textContent);
}
// The boolean handed to the window service's set-resizable, whatever the argument's name.
function resizableArgs() {
  return env.ipc.callsOf(SET_RESIZABLE).map(({ args }) => Object.values(args).find((v) => typeof v === 'boolean'));
}

test('FONT_SIZES', () => {
  assert.deepEqual(JSON.parse(JSON.stringify(FONT_SIZES)), {
    medium: { message: '13px', input: '12px' },
    large: { message: '15px', input: '14px' },
    small: { message: '11px', input: '10px' },
    xsmall: { message: '10px', input: '9px' },
  });
});

describe('normalizeFontSizeKey', () => {
  const cases = [
    ['medium', 'medium'], ['md', 'medium'], ['default', 'medium'], [' Medium ', 'medium'],
    ['large', 'large'], ['LG', 'large'], ['Big', 'large'],
    ['small', 'small'], ['sm', 'small'],
    ['extrasmall', 'xsmall'], ['Extra small', 'xsmall'], ['EXTRA\tSMALL', 'xsmall'], ['xsmall', 'xsmall'], ['xs', 'xsmall'],
    ['x-small', null], ['huge', null], ['', null], [null, null], [undefined, null], ['constructor', null],
  ];
  for (const [input, expected] of cases) {
    test(`${JSON.stringify(input)} -> ${expected}`, () => assert.equal(normalizeFontSizeKey(input), expected));
  }
});

describe('font size buttons', () => {
  test('wiring writes the keys back, keeps Medium active and sizes the composer', () => {
    initFontSizePills();
    assert.deepEqual(pills().map((p) => p.getAttribute('data-font-size')), ['medium', 'large', 'small', 'xsmall']);
    assert.deepEqual(activePills(), ['Medium']);
    assert.equal(state.composerInput.style.fontSize, '12px');
  });

  test('Large sizes old and new lines and the composer, and marks only Large', () => {
    initFontSizePills();
    appendLine('before', 'system');
    appendLine('chat', 'chat', { author: 'A' });
    pill('Large').click();
    appendLine('after', 'system');
    const sizes = Array.from(env.document.querySelectorAll('.msg-row'), (r) => r.style.fontSize);
    assert.deepEqual(sizes, ['15px', '15px', '15px']);
    assert.equal(state.composerInput.style.fontSize, '14px');
    assert.deepEqual(activePills(), ['Large']);
    assert.equal(state.currentFontSizeKey, 'large');
  });

  const sizes = [
    ['Medium', '13px', '12px'],
    ['Large', '15px', '14px'],
    ['Small', '11px', '10px'],
    ['Extra small', '10px', '9px'],
  ];
  for (const [text, line, input] of sizes) {
    test(`${text} gives ${line} lines and a ${input} composer`, () => {
      initFontSizePills();
      appendLine('x', 'system');
      pill(text).click();
      assert.equal(env.document.querySelector('.msg-row').style.fontSize, line);
      assert.equal(state.composerInput.style.fontSize, input);
      assert.deepEqual(activePills(), [text]);
    });
  }

  test('clicking the active button changes nothing', () => {
    initFontSizePills();
    pill('Small').click();
    const before = env.document.getElementById('overlay-settings').outerHTML;
    pill('Small').click();
    assert.equal(env.document.getElementById('overlay-settings').outerHTML, before);
  });

  test('a button whose value does not normalise is left unwired; one without the attribute uses its text', () => {
    const [, large, small] = pills();
    large.setAttribute('data-font-size', 'huge');
    small.removeAttribute('data-font-size');
    initFontSizePills();
    assert.equal(large.getAttribute('data-font-size'), 'huge');
    assert.equal(small.getAttribute('data-font-size'), 'small');
    large.click();
    assert.equal(state.currentFontSizeKey, 'medium');
  });

  test('an unknown key is logged and ignored', (t) => {
    const logged = captureConsole(t);
    initFontSizePills();
    applyFontSize('huge');
    assert.deepEqual(logged, [['warn', 'Unknown font size key:', 'huge']]);
    assert.equal(state.currentFontSizeKey, 'medium');
    assert.deepEqual(activePills(), ['Medium']);
  });

  test('without buttons nothing is wired and nothing is sized', () => {
    for (const p of pills()) p.remove();
    initFontSizePills();
    assert.equal(state.composerInput.style.fontSize, '');
  });
});

describe('size lock', () => {
  const lockText = () => env.document.querySelector('.overlay-settings-toggle-text');
  const checkbox = () => env.document.getElementById('setting-lock-window');
  const toggle = () => env.document.querySelector('.overlay-settings-toggle');

  test('start-up makes the window resizable and shows the unlocked look', async () => {
    initLockToggle();
    await settle();
    assert.equal(env.document.body.getAttribute('data-resize-locked'), '0');
    assert.equal(lockText().style.color, 'rgb(156, 163, 175)');
    assert.deepEqual(resizableArgs(), [true]);
  });

  test('each click on the toggle flips the lock once, look first, then the window', async () => {
    initLockToggle();
    toggle().click();
    assert.equal(checkbox().checked, true);
    assert.equal(env.document.body.getAttribute('data-resize-locked'), '1');
    assert.equal(lockText().style.color, 'rgb(229, 231, 235)');
    lockText().click();
    assert.equal(checkbox().checked, false);
    assert.equal(env.document.body.getAttribute('data-resize-locked'), '0');
    await settle();
    assert.deepEqual(resizableArgs(), [true, false, true]);
  });

  test('a refused set-resizable is logged and the look stays as asked', async (t) => {
    const logged = captureConsole(t);
    env.ipc.handlers.set(SET_RESIZABLE, () => {
      throw 'Command plugin:window|set_resizable not allowed by ACL';
    });
    await applyResizeLock(true);
    assert.equal(env.document.body.getAttribute('data-resize-locked'), '1');
    assert.equal(lockText().style.color, 'rgb(229, 231, 235)');
    assert.deepEqual(logged, [
      ['error', 'overlay resize lock error:', 'Command plugin:window|set_resizable not allowed by ACL'],
    ]);
  });

  test('without the resize handle the body attribute is not written', async () => {
    env.document.querySelector('.overlay-resize-handle').remove();
    await applyResizeLock(true);
    assert.equal(env.document.body.hasAttribute('data-resize-locked'), false);
    assert.deepEqual(resizableArgs(), [false]);
  });

  test('without the checkbox the toggle is not wired', async () => {
    checkbox().remove();
    initLockToggle();
    await settle();
    assert.deepEqual(resizableArgs(), []);
  });
});
