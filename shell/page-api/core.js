// The page side of the script bridge: invoke a native command, and channels that carry
// native -> page messages. Everything goes through the document-start global
// `window.__ORVANE_IPC__`, which holds the run's invoke key; this module never sees the key.

function bridge() {
  return globalThis.window?.__ORVANE_IPC__;
}

// Resolves with the command's value; rejects with a plain string (a refusal such as
// "Command plugin:window|set_size not allowed by ACL", or the command's own error text).
export function invoke(cmd, args = {}) {
  const ipc = bridge();
  if (!ipc) return Promise.reject('the shell bridge is not available in this page');
  return ipc.invoke(cmd, args);
}

export function transformCallback(callback, once = false) {
  const ipc = bridge();
  if (!ipc) throw new Error('the shell bridge is not available in this page');
  return ipc.transformCallback(callback, once);
}

// A channel passed among a command's arguments. Native numbers every message of a channel;
// a message that overtakes an earlier one is held back until the earlier one has arrived, so
// `onmessage` sees them in the order they were sent.
export class Channel {
  #id;
  #onmessage;
  #nextIndex = 0;
  #held = new Map();

  constructor(onmessage = () => {}) {
    this.#onmessage = onmessage;
    this.#id = transformCallback((packet) => this.#receive(packet));
  }

  get id() {
    return this.#id;
  }

  get onmessage() {
    return this.#onmessage;
  }

  set onmessage(handler) {
    this.#onmessage = handler;
  }

  #receive(packet) {
    if (!packet || typeof packet !== 'object' || !Number.isInteger(packet.index)) {
      this.#onmessage(packet);
      return;
    }
    this.#held.set(packet.index, packet.message);
    while (this.#held.has(this.#nextIndex)) {
      const message = this.#held.get(this.#nextIndex);
      this.#held.delete(this.#nextIndex);
      this.#nextIndex += 1;
      this.#onmessage(message);
    }
  }

  // Releases the page-side callback; native may still hold the channel until its owner lets go.
  close() {
    bridge()?.unregisterCallback(this.#id);
  }

  toJSON() {
    return `__ORVANE_CHANNEL__:${this.#id}`;
  }
}
