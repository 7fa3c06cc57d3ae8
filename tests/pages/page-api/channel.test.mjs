import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createIpc } from '../../../shell/page-api/internals.js';
import { Channel, invoke } from '../../../shell/page-api/core.js';
import { register } from '../../../shell/page-api/global-shortcut.js';
import { getCurrentWindow } from '../../../shell/page-api/window.js';
import { openUrl } from '../../../shell/page-api/opener.js';

let ipc;
let posted;
let replies;
beforeEach(() => {
  posted = [];
  replies = {};
  let id = 100;
  ipc = createIpc({ key: 'key', windowLabel: 'main' }, (envelope) => {
    posted.push(envelope);
    return Promise.resolve(replies[envelope.cmd] ?? { ok: true, value: null });
  }, () => (id += 1));
  globalThis.window = { __ORVANE_IPC__: ipc };
});

test('a channel hands messages over in the order they were sent', () => {
  const got = [];
  const channel = new Channel((m) => got.push(m));
  const send = (index, message) => ipc.deliver(channel.id, { index, message });
  send(1, 'b');
  send(3, 'd');
  assert.deepEqual(got, []);
  send(0, 'a');
  assert.deepEqual(got, ['a', 'b']);
  send(2, 'c');
  send(4, 'e');
  assert.deepEqual(got, ['a', 'b', 'c', 'd', 'e']);
  send(4, 'again'); // a repeated number is not delivered twice
  assert.deepEqual(got, ['a', 'b', 'c', 'd', 'e']);
  assert.equal(JSON.stringify({ handler: channel }), `{"handler":"__ORVANE_CHANNEL__:${channel.id}"}`);
});

test('register passes the handler as a channel and gives it the shortcut events', async () => {
  const events = [];
  await register('CommandOrControl+Shift+X', (e) => events.push(e));
  const [envelope] = posted;
  assert.equal(envelope.cmd, 'plugin:global-shortcut|register');
  assert.deepEqual(envelope.args.shortcuts, ['CommandOrControl+Shift+X']);
  const id = Number(envelope.args.handler.split(':')[1]);
  ipc.deliver(id, { index: 0, message: { id: 1, shortcut: 'CommandOrControl+Shift+X', state: 'Pressed' } });
  ipc.deliver(id, { index: 1, message: { id: 1, shortcut: 'CommandOrControl+Shift+X', state: 'Released' } });
  assert.deepEqual(events.map((e) => e.state), ['Pressed', 'Released']);
});

test('a refused registration rejects with the text and releases its channel', async () => {
  replies['plugin:global-shortcut|register'] = { ok: false, error: 'failed to register shortcut "Ctrl+Q": another program already uses this shortcut' };
  const events = [];
  await assert.rejects(register(['Ctrl+Q'], (e) => events.push(e)),
    (err) => err === 'failed to register shortcut "Ctrl+Q": another program already uses this shortcut');
  const id = Number(posted[0].args.handler.split(':')[1]);
  ipc.deliver(id, { index: 0, message: { state: 'Pressed' } });
  assert.deepEqual(events, []);
});

test('window and opener calls name their commands and arguments', async () => {
  const win = getCurrentWindow();
  await win.isVisible();
  await win.setResizable(false);
  await win.startDragging();
  await openUrl('https://example.org/auth');
  assert.deepEqual(posted.map(({ cmd, args }) => [cmd, args]), [
    ['plugin:window|is_visible', { label: 'main' }],
    ['plugin:window|set_resizable', { label: 'main', value: false }],
    ['plugin:window|start_dragging', { label: 'main' }],
    ['plugin:opener|open_url', { url: 'https://example.org/auth' }],
  ]);
});

test('without the bridge, invoke rejects with a string', async () => {
  globalThis.window = {};
  await assert.rejects(invoke('plugin:window|show'), (err) => typeof err === 'string');
});
