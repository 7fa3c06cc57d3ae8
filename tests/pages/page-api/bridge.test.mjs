import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { createIpc, installIpc } from '../../../shell/page-api/internals.js';
import { bundleScripts, RUNTIME_PLACEHOLDER } from '../../../tools/build-page-api.mjs';

const KEY = 'k'.repeat(64);

// A message handler that answers each envelope with the reply the test scripted for its command.
function scriptedPost(replies) {
  const posted = [];
  const post = (envelope) => {
    posted.push(envelope);
    const reply = replies[envelope.cmd];
    return typeof reply === 'function' ? reply(envelope) : Promise.resolve(reply);
  };
  return { post, posted };
}

let nextId;
const counter = () => (nextId += 1);
beforeEach(() => {
  nextId = 0;
});

describe('invoke', () => {
  test('sends cmd, args and the key; resolves with the value', async () => {
    const { post, posted } = scriptedPost({ 'plugin:window|is_visible': { ok: true, value: false } });
    const ipc = createIpc({ key: KEY, windowLabel: 'main' }, post, counter);
    assert.equal(await ipc.invoke('plugin:window|is_visible', { label: 'main' }), false);
    assert.deepEqual(posted, [{ cmd: 'plugin:window|is_visible', args: { label: 'main' }, key: KEY }]);
  });

  const rejections = [
    ['a refusal', () => Promise.resolve({ ok: false, error: 'Command plugin:window|set_size not allowed by ACL' }),
      'Command plugin:window|set_size not allowed by ACL'],
    ['an Error from the message handler', () => Promise.reject(new Error('handler failed')), 'handler failed'],
    ['a plain string from the message handler', () => Promise.reject('gone'), 'gone'],
    ['an untagged reply', () => Promise.resolve(undefined), 'the shell gave no answer to plugin:x|y'],
    ['a throwing post', () => { throw new TypeError('cannot post'); }, 'cannot post'],
  ];
  for (const [name, reply, text] of rejections) {
    test(`rejects with a plain string for ${name}`, async () => {
      const ipc = createIpc({ key: KEY, windowLabel: 'main' }, scriptedPost({ 'plugin:x|y': reply }).post, counter);
      await assert.rejects(ipc.invoke('plugin:x|y'), (err) => {
        assert.equal(err, text);
        return true;
      });
    });
  }

  test('channels travel as their reference text; arguments cross as JSON', async () => {
    const { post, posted } = scriptedPost({ c: { ok: true, value: null } });
    const ipc = createIpc({ key: KEY, windowLabel: 'main' }, post, counter);
    const channel = { toJSON: () => '__ORVANE_CHANNEL__:7' };
    await ipc.invoke('c', { handler: channel, when: undefined, list: [1, 'a'] });
    await ipc.invoke('c');
    assert.deepEqual(posted.map((e) => e.args), [{ handler: '__ORVANE_CHANNEL__:7', list: [1, 'a'] }, {}]);
  });
});

describe('callbacks', () => {
  test('deliver reaches the callback; once-callbacks and released ids are dropped', () => {
    const ipc = createIpc({ key: KEY, windowLabel: 'main' }, () => {}, counter);
    const got = [];
    const many = ipc.transformCallback((p) => got.push(['many', p]));
    const one = ipc.transformCallback((p) => got.push(['one', p]), true);
    ipc.deliver(many, 1);
    ipc.deliver(one, 2);
    ipc.deliver(one, 3);
    ipc.unregisterCallback(many);
    ipc.deliver(many, 4);
    ipc.deliver(12345, 5);
    assert.deepEqual(got, [['many', 1], ['one', 2]]);
  });

  test('ids are never 0 and never reused while registered', () => {
    const ids = [0, 5, 5, 6];
    const ipc = createIpc({ key: KEY, windowLabel: 'main' }, () => {}, () => ids.shift());
    assert.equal(ipc.transformCallback(() => {}), 5);
    assert.equal(ipc.transformCallback(() => {}), 6);
  });
});

describe('the page global', () => {
  test('is frozen, cannot be replaced, and gives no way to the key', () => {
    const dom = new JSDOM('<!doctype html>', { url: 'orvane://localhost/' });
    const win = dom.window;
    win.webkit = { messageHandlers: { orvane: { postMessage: () => Promise.resolve({ ok: true, value: 1 }) } } };
    installIpc(win, { key: KEY, windowLabel: 'main' });
    const ipc = win.__ORVANE_IPC__;
    assert.ok(Object.isFrozen(ipc));
    assert.throws(() => {
      'use strict';
      win.__ORVANE_IPC__ = {};
    });
    assert.throws(() => Object.defineProperty(win, '__ORVANE_IPC__', { value: {} }));
    assert.equal(win.__ORVANE_IPC__, ipc);
    assert.equal(ipc.metadata.currentWindow.label, 'main');
    const visible = [JSON.stringify(ipc), ...Object.values(ipc).map(String), JSON.stringify(ipc.metadata)];
    for (const text of visible) assert.ok(!text.includes(KEY), text);
  });

  test('posts through the handler captured at install time', async () => {
    const dom = new JSDOM('<!doctype html>', { url: 'orvane://localhost/' });
    const win = dom.window;
    const posted = [];
    const handler = { postMessage: (e) => { posted.push(e); return Promise.resolve({ ok: true, value: null }); } };
    win.webkit = { messageHandlers: { orvane: handler } };
    installIpc(win, { key: KEY, windowLabel: 'main' });
    handler.postMessage = () => assert.fail('page replaced postMessage and it was used');
    await win.__ORVANE_IPC__.invoke('plugin:window|show', {});
    assert.equal(posted.length, 1);
  });
});

const scripts = await bundleScripts();

describe('document-start scripts as injected', () => {

  function load(url) {
    const dom = new JSDOM('<!doctype html><body></body>', { url, runScripts: 'outside-only' });
    const win = dom.window;
    win.webkit = { messageHandlers: { orvane: { postMessage: () => Promise.resolve({ ok: true, value: null }) } } };
    const order = [];
    for (const [name, text] of scripts) {
      win.eval(text.replace(RUNTIME_PLACEHOLDER, JSON.stringify({ key: KEY, windowLabel: 'main' })));
      order.push([name, Object.keys(win.__ORVANE__ ?? {})]);
    }
    return { win, order };
  }

  test('publish the bridge and the three globals in order on the app scheme', () => {
    const { win, order } = load('orvane://localhost/');
    assert.equal(typeof win.__ORVANE_IPC__.invoke, 'function');
    assert.deepEqual(order.map(([, keys]) => keys.join(',')), [
      '', 'core', 'core,globalShortcut', 'core,globalShortcut,opener',
      'core,globalShortcut,opener', 'core,globalShortcut,opener',
    ]);
    assert.deepEqual(Object.keys(win.__ORVANE__.globalShortcut).sort(),
      ['isRegistered', 'register', 'unregister', 'unregisterAll']);
    assert.equal(typeof win.__ORVANE__.opener.openUrl, 'function');
    assert.equal(typeof win.__ORVANE__.core.Channel, 'function');
  });

  test('a page elsewhere gets no bridge', async () => {
    const { win } = load('https://example.org/');
    assert.equal(win.__ORVANE_IPC__, undefined);
    await assert.rejects(win.__ORVANE__.core.invoke('plugin:window|show'), (err) => typeof err === 'string');
  });
});
