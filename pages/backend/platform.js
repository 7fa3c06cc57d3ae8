// The page facilities the client uses, each looked up when used so that a missing one (or a
// test's stand-in) is handled in one place. Every call goes through a wrapper: web views refuse
// fetch/setTimeout called with a `this` other than the window.

function pick(options, name, fallback) {
  return Object.prototype.hasOwnProperty.call(options, name) ? options[name] : fallback();
}

function defaultLocalStorage() {
  try {
    return globalThis.localStorage ?? null; // the getter itself throws where storage is denied
  } catch {
    return null;
  }
}

/**
 * options (all optional; tests use them, pages pass none): fetch, WebSocket, localStorage,
 * locks, BroadcastChannel, document, clock {now, setTimeout, clearTimeout, setInterval,
 * clearInterval}, console, random.
 */
export function resolvePlatform(options = {}) {
  const clock = options.clock ?? {};
  const fetchImpl = pick(options, "fetch", () => null);
  const consoleImpl = options.console ?? globalThis.console;
  return {
    fetch: (...args) => {
      const impl = fetchImpl ?? globalThis.fetch;
      if (typeof impl !== "function") return Promise.reject(new TypeError("fetch is not available"));
      return impl(...args);
    },
    WebSocket: pick(options, "WebSocket", () => globalThis.WebSocket ?? null),
    localStorage: pick(options, "localStorage", defaultLocalStorage),
    locks: pick(options, "locks", () => globalThis.navigator?.locks ?? null),
    BroadcastChannel: pick(options, "BroadcastChannel", () => globalThis.BroadcastChannel ?? null),
    document: pick(options, "document", () => globalThis.document ?? null),
    now: () => (clock.now ? clock.now() : Date.now()),
    setTimeout: (fn, ms) => (clock.setTimeout ?? globalThis.setTimeout)(fn, ms),
    clearTimeout: (id) => (clock.clearTimeout ?? globalThis.clearTimeout)(id),
    setInterval: (fn, ms) => (clock.setInterval ?? globalThis.setInterval)(fn, ms),
    clearInterval: (id) => (clock.clearInterval ?? globalThis.clearInterval)(id),
    random: options.random ?? Math.random,
    console: consoleImpl,
  };
}

export function sleep(platform, ms) {
  return new Promise((resolve) => platform.setTimeout(resolve, ms));
}
