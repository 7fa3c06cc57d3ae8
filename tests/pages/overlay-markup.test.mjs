// The overlay document as shipped: the hooks the page script looks up, the surfaces the shell
// treats as window handles, the channel list, the texts, and the two switches that work through
// the style sheet alone.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';

const pagesDir = new URL('../../pages/', import.meta.url);
const html = readFileSync(new URL('index.html', pagesDir), 'utf8');
const css = readFileSync(new URL('overlay/overlay.css', pagesDir), 'utf8');

function loadPage({ withStyles = false } = {}) {
  // The sheet is inlined for the style-driven cases; the page script is never run here.
  const source = withStyles ? html.replace('</head>', `<style>${css}</style></head>`) : html;
  return new JSDOM(source).window;
}

// jsdom drops its computed-style cache on DOM mutations only, not when a checkbox's checked state
// changes, so touch an attribute before reading styles that depend on :checked.
function styleOf(window, el) {
  window.document.documentElement.dataset.styleProbe = String(Date.now() + Math.random());
  return window.getComputedStyle(el);
}

function one(document, selector) {
  const found = document.querySelectorAll(selector);
  assert.equal(found.length, 1, `exactly one element for ${selector}, found ${found.length}`);
  return found[0];
}

describe('hooks the page script relies on', () => {
  test('every id it looks up is present exactly once', () => {
    const { document } = loadPage();
    const ids = [
      'messages', 'composer', 'composer-input', 'channel-select', 'overlay-exit-button',
      'login-view', 'chat-view', 'login-form', 'login-email', 'login-password', 'login-error',
      'login-create-link', 'overlay-logout-button',
    ];
    for (const id of ids) one(document, `#${id}`);
  });

  test('no id is used twice anywhere in the document', () => {
    const { document } = loadPage();
    const seen = new Map();
    for (const el of document.querySelectorAll('[id]')) seen.set(el.id, (seen.get(el.id) ?? 0) + 1);
    assert.deepEqual([...seen].filter(([, count]) => count > 1), []);
  });

  test('the selector lookups find the intended elements', () => {
    const { document } = loadPage();

    const form = document.getElementById('login-form');
    const submits = Array.from(form.elements).filter((control) => control.type === 'submit');
    assert.equal(submits.length, 1);
    assert.equal(submits[0].textContent, 'Enter Orvane');

    const lockToggle = document.querySelector('.overlay-settings-toggle');
    const lockCheckbox = lockToggle.querySelector('input[type="checkbox"]');
    assert.equal(lockCheckbox?.id, 'setting-lock-window');
    assert.equal(lockCheckbox.checked, false, 'the window starts unlocked');
    assert.equal(document.querySelector('.overlay-settings-toggle-text').textContent, 'Lock size');

    one(document, '.overlay-resize-handle');
    assert.equal(document.querySelectorAll('.msg-row').length, 0);
    assert.equal(document.getElementById('messages').childNodes.length, 0, 'chat pane starts empty');
    assert.equal(document.getElementById('login-error').textContent, '');
  });

  test('font size buttons: order, texts, markup keys, Medium active', () => {
    const { document } = loadPage();
    const pills = Array.from(document.querySelectorAll('.overlay-settings-pill')).map((pill) => ({
      text: pill.textContent,
      key: pill.getAttribute('data-font-size'),
      type: pill.getAttribute('type'),
      active: pill.classList.contains('is-active'),
      inOptions: pill.parentElement.classList.contains('overlay-settings-options'),
    }));
    assert.deepEqual(pills, [
      { text: 'Medium', key: 'md', type: 'button', active: true, inOptions: true },
      { text: 'Large', key: 'lg', type: 'button', active: false, inOptions: true },
      { text: 'Small', key: 'sm', type: 'button', active: false, inOptions: true },
      { text: 'Extra small', key: 'xs', type: 'button', active: false, inOptions: true },
    ]);
  });
});

describe('window drag handles', () => {
  // The shell looks only at the pressed element: present and not "false" = handle.
  const isHandle = (el) => el.hasAttribute('data-drag-region') && el.getAttribute('data-drag-region') !== 'false';

  const marked = [
    ['#overlay-root', 'region'],
    ['#overlay-exit-button', 'off'],
    ['#login-view', 'region'],
    ['#login-form', 'off'],
    ['.overlay-login-bottom', 'off'],
    ['#chat-view', 'off'],
    ['.overlay-header', 'region'],
    ['.overlay-header-actions', 'off'],
    ['#overlay-settings', 'off'],
    ['.overlay-main', 'off'],
    ['#composer', 'off'],
  ];

  for (const [selector, mark] of marked) {
    test(`${selector} is marked ${mark}`, () => {
      const { document } = loadPage();
      const el = one(document, selector);
      const expected = mark === 'region' ? '' : 'false';
      assert.equal(el.getAttribute('data-drag-region'), expected);
    });
  }

  test('nothing else carries the attribute', () => {
    const { document } = loadPage();
    const expected = new Set(marked.map(([selector]) => one(document, selector)));
    const extra = Array.from(document.querySelectorAll('[data-drag-region]')).filter((el) => !expected.has(el));
    assert.deepEqual(extra.map((el) => el.outerHTML.slice(0, 80)), []);
  });

  // What the player presses on, and whether the window moves.
  const presses = [
    ['the header bar itself', '.overlay-header', true],
    ['the title text', '.overlay-title', false],
    ['the Settings label', '#overlay-settings-button', false],
    ['the channel select', '#channel-select', false],
    ['the exit button', '#overlay-exit-button', false],
    ['the sign-in view itself', '#login-view', true],
    ['the sign-in title', '.overlay-login-title', false],
    ['the sign-in copy', '.overlay-login-copy', false],
    ['the e-mail input', '#login-email', false],
    ['the submit button', '.overlay-login-submit', false],
    ['the bottom row', '.overlay-login-bottom', false],
    ['the create-account link', '#login-create-link', false],
    ['the chat pane', '#messages', false],
    ['the composer input', '#composer-input', false],
    ['the settings panel', '#overlay-settings', false],
    ['a font size button', '.overlay-settings-pill', false],
  ];

  test('pressing each surface moves the window only on the marked surfaces', () => {
    const { document } = loadPage();
    const results = presses.map(([what, selector]) => [what, isHandle(document.querySelector(selector))]);
    assert.deepEqual(results, presses.map(([what, , moves]) => [what, moves]));
  });
});

describe('channel select', () => {
  test('grouped options with only Global enabled and selected', () => {
    const { document } = loadPage();
    const select = document.getElementById('channel-select');
    const options = Array.from(select.options).map((option) => ({
      group: option.parentElement.tagName === 'OPTGROUP' ? option.parentElement.label : null,
      value: option.value,
      label: option.textContent,
      disabled: option.disabled,
      selected: option.selected,
    }));
    const soon = (group, value, label) => ({ group, value, label, disabled: true, selected: false });
    assert.deepEqual(options, [
      { group: 'World of Warcraft', value: 'global', label: 'Global', disabled: false, selected: true },
      soon('WoW Classic', 'wow-classic-global', 'Global (soon)'),
      soon('WoW Classic', 'wow-classic-pvp', 'PvP (soon)'),
      soon('WoW Classic', 'wow-classic-pve', 'PvE (soon)'),
      soon('WoW Classic', 'wow-classic-trade', 'Trade (soon)'),
      soon('WoW Classic', 'wow-classic-guild', 'Guild (soon)'),
      soon('WoW Retail', 'wow-retail-global', 'Global (soon)'),
      soon('WoW Retail', 'wow-retail-pvp', 'PvP (soon)'),
      soon('WoW Retail', 'wow-retail-pve', 'PvE (soon)'),
      soon('WoW Retail', 'wow-retail-trade', 'Trade (soon)'),
      soon('WoW Retail', 'wow-retail-guild', 'Guild (soon)'),
      soon('League of Legends', 'lol-global', 'Global (soon)'),
      soon('League of Legends', 'lol-soloq', 'SoloQ (soon)'),
      soon('League of Legends', 'lol-aram', 'ARAM (soon)'),
    ]);
    assert.equal(select.value, 'global');
  });
});

describe('document head and texts', () => {
  test('head: language, charset, title, viewport and the two asset references the build rewrites', () => {
    const { document } = loadPage();
    assert.equal(document.documentElement.lang, 'en');
    assert.equal(document.characterSet, 'UTF-8');
    assert.equal(document.title, 'Orvane Overlay');
    assert.equal(
      document.querySelector('meta[name="viewport"]').content,
      'width=device-width, initial-scale=1',
    );
    const scripts = Array.from(document.querySelectorAll('script'));
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0].type, 'module');
    assert.equal(scripts[0].getAttribute('src'), '/assets/index.js');
    const sheets = Array.from(document.querySelectorAll('link[rel="stylesheet"]'));
    assert.deepEqual(sheets.map((link) => link.getAttribute('href')), ['/assets/index.css']);
  });

  test('visible texts', () => {
    const { document } = loadPage();
    const texts = [
      ['#overlay-exit-button', '✕'],
      ['.overlay-login-kicker', 'ORVANE ACCOUNT'],
      ['.overlay-login-title', 'Welcome back.'],
      ['.overlay-login-copy', 'Sign in with the same Orvane account you use on the web. Your profile, reputation, and overlay chat all live under one login.'],
      ['label[for="login-email"]', 'EMAIL'],
      ['label[for="login-password"]', 'PASSWORD'],
      ['.overlay-login-submit', 'Enter Orvane'],
      ['.overlay-login-bottom-text', 'Need an account?'],
      ['#login-create-link', 'Create one on the web'],
      ['.overlay-title', 'ORVANE'],
      ['#overlay-settings-button', 'Settings'],
      ['#overlay-transparent-toggle .overlay-settings-toggle-text', 'Transparent chat body'],
      ['#overlay-logout-button', 'Sign out of Orvane'],
    ];
    assert.deepEqual(
      texts.map(([selector]) => [selector, one(document, selector).textContent]),
      texts,
    );
    const rowLabels = Array.from(document.querySelectorAll('.overlay-settings-row'))
      .map((row) => row.firstElementChild)
      .map((first) => [first.className, first.textContent]);
    assert.deepEqual(rowLabels, [
      ['overlay-settings-label', 'Font size'],
      ['overlay-settings-label', 'Chat window'],
      ['overlay-settings-label', 'Visuals'],
      ['overlay-settings-label', ''],
    ]);
  });

  test('inputs and buttons: types, autocomplete, placeholders, accessible name', () => {
    const { document } = loadPage();
    const fields = [
      ['#login-email', 'email', 'email'],
      ['#login-password', 'password', 'current-password'],
      ['#composer-input', 'text', 'off'],
    ];
    for (const [selector, type, autocomplete] of fields) {
      const input = one(document, selector);
      assert.deepEqual([selector, input.type, input.getAttribute('autocomplete')], [selector, type, autocomplete]);
    }
    assert.match(document.getElementById('login-email').placeholder, /^[^\s@]+@[^\s@]+\.[^\s@]+$/);
    assert.equal(document.getElementById('login-password').placeholder, '••••••••');
    assert.equal(document.getElementById('composer-input').placeholder, 'Type to chat…');
    assert.equal(document.getElementById('overlay-exit-button').getAttribute('aria-label'), 'Quit Orvane overlay');

    // Plain buttons must not submit the forms they might end up in; the composer has no button.
    for (const id of ['overlay-exit-button', 'login-create-link', 'overlay-logout-button']) {
      assert.equal(document.getElementById(id).type, 'button', id);
    }
    assert.equal(document.getElementById('composer').querySelectorAll('button').length, 0);
  });
});

describe('switches carried by the style sheet', () => {
  test('the hidden checkboxes are earlier siblings of the chat view, as the "~" rules need', () => {
    const { document } = loadPage();
    const shell = one(document, '.overlay-shell');
    const chatView = document.getElementById('chat-view');
    assert.equal(chatView.parentElement, shell);
    for (const id of ['overlay-settings-checkbox', 'overlay-transparent-checkbox']) {
      const checkbox = document.getElementById(id);
      assert.equal(checkbox.parentElement, shell, id);
      assert.equal(checkbox.type, 'checkbox', id);
      assert.equal(checkbox.checked, false, id);
      assert.ok(checkbox.compareDocumentPosition(chatView) & document.defaultView.Node.DOCUMENT_POSITION_FOLLOWING, id);
    }
    // The lock checkbox sits inside its label, right before the slider it switches.
    const lock = document.getElementById('setting-lock-window');
    assert.equal(lock.parentElement.hasAttribute('for'), false);
    assert.ok(lock.nextElementSibling.classList.contains('overlay-settings-toggle-slider'));
  });

  test('clicking "Settings" opens the panel and clicking again closes it', () => {
    const window = loadPage({ withStyles: true });
    const { document } = window;
    const label = document.getElementById('overlay-settings-button');
    const panel = document.getElementById('overlay-settings');
    const shown = () => styleOf(window, panel).display;

    assert.equal(shown(), 'none');
    label.click();
    assert.equal(document.getElementById('overlay-settings-checkbox').checked, true);
    assert.equal(shown(), 'flex');
    assert.equal(styleOf(window, label).color, 'rgb(34, 197, 94)');
    label.click();
    assert.equal(shown(), 'none');
  });

  test('the transparency toggle clears the chat pane and composer but not the sign-in view', () => {
    const window = loadPage({ withStyles: true });
    const { document } = window;
    const surfaces = ['messages', 'composer', 'login-view'].map((id) => document.getElementById(id));
    const backgrounds = () => surfaces.map((el) => styleOf(window, el).backgroundColor);

    const before = backgrounds();
    document.getElementById('overlay-transparent-toggle').click();
    assert.equal(document.getElementById('overlay-transparent-checkbox').checked, true);
    const after = backgrounds();
    assert.notEqual(after[0], before[0]);
    assert.notEqual(after[1], before[1]);
    assert.equal(after[2], before[2]);
  });

  test('views at load: sign-in shown, chat hidden; a locked body hides the resize grip', () => {
    const window = loadPage({ withStyles: true });
    const { document } = window;
    const display = (selector) => styleOf(window, document.querySelector(selector)).display;
    assert.equal(display('#login-view'), 'flex');
    assert.equal(display('#chat-view'), 'none');
    assert.notEqual(display('.overlay-resize-handle'), 'none');
    document.body.setAttribute('data-resize-locked', '1');
    assert.equal(display('.overlay-resize-handle'), 'none');
    document.body.setAttribute('data-resize-locked', '0');
    assert.notEqual(display('.overlay-resize-handle'), 'none');
  });
});
