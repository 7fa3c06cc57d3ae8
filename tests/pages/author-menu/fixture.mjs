// A minimal overlay document and a scripted backend client for the author menu tests.
import { JSDOM } from 'jsdom';
import { state, resetState } from '../../../pages/overlay/state.js';

// Installs a fresh document as the page's globals and resets the page state onto it.
export function installOverlayDom({ width = 1024, height = 768 } = {}) {
  const dom = new JSDOM('<!doctype html><html><body><div id="messages"></div></body></html>', {
    url: 'orvane://localhost/',
  });
  dom.window.innerWidth = width;
  dom.window.innerHeight = height;
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  resetState();
  state.messagesEl = dom.window.document.getElementById('messages');
  return dom;
}

export function systemLines() {
  return Array.from(state.messagesEl.querySelectorAll('.msg-system'), (p) => p.textContent);
}

export function setTarget(overrides = {}) {
  state.menuTarget = {
    userId: 'author-1',
    displayName: 'Kestrel',
    messageId: 'msg-1',
    anchorX: 500,
    anchorY: 100,
    ...overrides,
  };
  return state.menuTarget;
}

// A backend client that records each table request as { relation, ops } (ops: [name, ...args]
// in call order) and answers it through `respond(request)`, which may return a result, a
// promise of one, or throw. The session query answers `session` or throws `sessionError`.
export function fakeClient({ session = { user: { id: 'me' } }, sessionError, respond } = {}) {
  const requests = [];
  const answer = respond ?? (() => ({ data: null, error: null }));
  return {
    requests,
    auth: {
      async getSession() {
        if (sessionError) throw sessionError;
        return { data: { session }, error: null };
      },
    },
    from(relation) {
      const request = { relation, ops: [] };
      requests.push(request);
      const chain = new Proxy(
        {},
        {
          get(_target, name) {
            if (name === 'then') {
              return (resolve, reject) => {
                Promise.resolve()
                  .then(() => answer(request))
                  .then(resolve, reject);
              };
            }
            return (...args) => {
              request.ops.push([name, ...args]);
              return chain;
            };
          },
        },
      );
      return chain;
    },
  };
}

// Lets every pending promise callback and queued task run.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Collects console.error calls for the duration of fn.
export async function captureConsoleErrors(fn) {
  const original = console.error;
  const calls = [];
  console.error = (...args) => calls.push(args);
  try {
    await fn();
  } finally {
    console.error = original;
  }
  return calls;
}

export function menuButtons() {
  return Array.from(document.querySelectorAll('#orvane-user-menu button'));
}

export function buttonByText(root, text) {
  return Array.from(root.querySelectorAll('button')).find((b) => b.textContent === text);
}
