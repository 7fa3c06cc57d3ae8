// The bridge internals behind `window.__ORVANE_IPC__`, injected at document start into the top
// frame of the shell's own pages. The run's invoke key is handed to `createIpc` and stays in its
// closure: it is never stored on anything the page can reach.

// Turns whatever a failed post produced into the plain string the pages expect.
function asText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// `post(envelope)` is the message handler's postMessage; it returns a promise of the tagged reply
// {ok: true, value} or {ok: false, error}. `randomId()` returns a fresh 32-bit integer.
export function createIpc({ key, windowLabel }, post, randomId) {
  const callbacks = new Map();

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      let sent;
      try {
        // The JSON round trip applies toJSON (channels become their reference text) and drops
        // what cannot cross, as the native side reads JSON.
        const plainArgs = args === undefined ? {} : JSON.parse(JSON.stringify(args));
        sent = post({ cmd, args: plainArgs, key });
      } catch (err) {
        reject(asText(err));
        return;
      }
      Promise.resolve(sent).then(
        (reply) => {
          if (reply && reply.ok === true) resolve(reply.value);
          else if (reply && reply.ok === false) reject(asText(reply.error));
          else reject('the shell gave no answer to ' + cmd);
        },
        (err) => reject(asText(err)),
      );
    });
  }

  function transformCallback(callback, once = false) {
    let id;
    do {
      id = randomId();
    } while (id === 0 || callbacks.has(id));
    callbacks.set(id, { callback, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Native -> page: one message for the callback `id`. Unknown ids (a callback released, or one
  // of a document that is gone) are ignored.
  function deliver(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.callback(payload);
    } catch (err) {
      console.error(err);
    }
  }

  return Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    deliver,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: windowLabel }) }),
  });
}

// Defines the frozen, non-writable, non-configurable global on `win`.
export function installIpc(win, runtime) {
  const handler = win.webkit?.messageHandlers?.orvane;
  // Bound now, before any page script runs, so later changes to the page's objects cannot
  // intercept the envelope.
  const post = handler
    ? handler.postMessage.bind(handler)
    : () => Promise.reject('the shell bridge is not available in this page');
  const random = new Uint32Array(1);
  const randomId = () => win.crypto.getRandomValues(random)[0];
  Object.defineProperty(win, '__ORVANE_IPC__', {
    value: createIpc(runtime, post, randomId),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
