// Shared set-up of the overlay page tests. Import this first; then import page modules
// dynamically (importPage) so that the stand-in hooks are in force when they resolve.
import { register } from 'node:module';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import { testWorld, resetWorld } from './world.mjs';
import { FakeBackend } from './fake-backend.mjs';

register('./hooks.mjs', import.meta.url);

export const TEST_SETTINGS = Object.freeze({
  SUPABASE_URL: 'http://127.0.0.1:54321',
  SUPABASE_ANON_KEY: 'test-anon-key',
  SITE_BASE_URL: 'https://site.orvane.test',
  GLOBAL_CHANNEL_ID: '98d09700-c18f-4c12-9820-7858ef5ebae0',
});
globalThis.ORVANE_BUILD_SETTINGS = { ...TEST_SETTINGS };

const PAGES = new URL('../../../../pages/', import.meta.url);

export function importPage(relativePath) {
  return import(new URL(relativePath, PAGES).href);
}

// index.html without its script and style references: jsdom has nothing to fetch, and the page
// script is started by the test itself.
const INDEX_HTML = readFileSync(new URL('index.html', PAGES), 'utf8')
  .replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, '')
  .replace(/<link\b[^>]*>/gi, '');

export { testWorld };

// The document-start bridge global, scripted per command. Handlers get the invoke args and may
// return a value, a promise, or throw (a rejection with a plain string, like the real bridge).
export function installFakeIpc(win) {
  const ipc = {
    calls: [],
    handlers: new Map(),
    callbacks: new Map(),
    nextCallbackId: 1,
    invoke(cmd, args) {
      ipc.calls.push({ cmd, args });
      testWorld.timeline.push('ipc ' + cmd);
      const handler = ipc.handlers.get(cmd);
      try {
        return Promise.resolve(handler ? handler(args) : null);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    transformCallback(callback, once = false) {
      const id = ipc.nextCallbackId++;
      ipc.callbacks.set(id, { callback, once });
      return id;
    },
    unregisterCallback(id) {
      ipc.callbacks.delete(id);
    },
    // Native -> page delivery of one event to a registered callback.
    deliver(id, payload) {
      const entry = ipc.callbacks.get(id);
      if (!entry) throw new Error('no callback ' + id);
      if (entry.once) ipc.callbacks.delete(id);
      return entry.callback(payload);
    },
    callsOf(cmd) {
      return ipc.calls.filter((c) => c.cmd === cmd);
    },
  };
  Object.defineProperty(win, '__ORVANE_IPC__', { value: ipc, configurable: true });
  return ipc;
}

// A fresh overlay document as the page's globals, a fresh fake bridge and fake backend, and the
// page state back to its initial values. `mutate` may change the markup before the test starts.
export async function setupOverlay({ mutate, session = null } = {}) {
  resetWorld();
  const dom = new JSDOM(INDEX_HTML, { url: 'http://localhost/', pretendToBeVisual: true });
  const { window } = dom;
  globalThis.window = window;
  globalThis.document = window.document;
  if (mutate) mutate(window.document);
  const ipc = installFakeIpc(window);
  const backend = new FakeBackend({ session });
  testWorld.backend = backend;
  const { resetState } = await importPage('overlay/state.js');
  resetState();
  trackScrolling(window.document.getElementById('messages'));
  return { dom, window, document: window.document, ipc, backend };
}

// jsdom has no layout: give the chat pane a scroll height that grows with its lines and a
// settable scroll position, so "scrolled to the bottom" can be checked.
function trackScrolling(pane) {
  if (!pane) return;
  let top = 0;
  Object.defineProperty(pane, 'scrollHeight', { get: () => 20 * pane.childElementCount + 7 });
  Object.defineProperty(pane, 'scrollTop', { get: () => top, set: (v) => { top = v; } });
}

// Records console output instead of printing it. Returns the list of [level, ...args].
export function captureConsole(t) {
  const entries = [];
  for (const level of ['log', 'warn', 'error']) {
    t.mock.method(console, level, (...args) => {
      entries.push([level, ...args]);
      if (typeof args[0] === 'string') testWorld.timeline.push(`console.${level} ${args[0]}`);
    });
  }
  return entries;
}

// Lets every already-settled promise chain run (several microtask and macrotask turns).
export async function settle(turns = 5) {
  for (let i = 0; i < turns; i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// Texts of the chat pane's lines, top to bottom.
export function paneLines(document) {
  return Array.from(document.querySelectorAll('#messages .msg-row'), (row) => row.textContent);
}

export function systemLines(document) {
  return Array.from(document.querySelectorAll('#messages .msg-system'), (row) => row.textContent);
}
