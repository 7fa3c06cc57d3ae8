// Stand-ins for the page facilities the backend client uses, all driven by one fake clock.
// Scripted peers record exactly what the client sends and answer from a script.
import { createClient } from "../../../pages/backend/index.js";

/** Lets promise chains and callbacks settle (several macrotask turns). */
export async function settle(turns = 30) {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

export function createFakeClock(startMs = Date.UTC(2026, 0, 1)) {
  let now = startMs;
  let nextId = 1;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, interval) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, ms ?? 0), fn, interval: interval ? Math.max(1, ms) : 0, seq: seq++ });
    return id;
  };
  const clock = {
    now: () => now,
    setTimeout: (fn, ms) => add(fn, ms, false),
    clearTimeout: (id) => void timers.delete(id),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearInterval: (id) => void timers.delete(id),
    /** Moves time forward, firing due timers in order and settling after each. */
    async advance(ms) {
      const target = now + ms;
      await settle();
      for (;;) {
        let nextTimer = null;
        let nextTimerId = null;
        for (const [id, timer] of timers) {
          if (timer.at > target) continue;
          if (!nextTimer || timer.at < nextTimer.at || (timer.at === nextTimer.at && timer.seq < nextTimer.seq)) {
            nextTimer = timer;
            nextTimerId = id;
          }
        }
        if (!nextTimer) break;
        now = nextTimer.at;
        if (nextTimer.interval) {
          nextTimer.at += nextTimer.interval;
          nextTimer.seq = seq++;
        } else {
          timers.delete(nextTimerId);
        }
        nextTimer.fn();
        await settle();
      }
      now = target;
      await settle();
    },
    pendingTimers: () => [...timers.values()].map((timer) => ({ in: timer.at - now, interval: timer.interval })),
  };
  return clock;
}

function headersOf(init) {
  return { ...(init?.headers ?? {}) };
}

/**
 * HTTP peer. `reply(handler)` adds a handler for the next matching request; handler(req)
 * returns {status, body, headers, statusText}, a promise of one, or throws for a transport
 * failure. Requests nobody scripted get 500.
 */
export function createHttpPeer() {
  const requests = [];
  const scripted = [];
  const peer = {
    requests,
    /** match: (req) => boolean, or "METHOD /path" prefix text. */
    on(match, handler, { times = 1 } = {}) {
      const test =
        typeof match === "function"
          ? match
          : (req) => `${req.method} ${req.path}`.startsWith(match) || `${req.method} ${req.pathAndQuery}`.startsWith(match);
      scripted.push({ test, handler, times });
      return peer;
    },
    always(match, handler) {
      return peer.on(match, handler, { times: Infinity });
    },
    async fetch(url, init = {}) {
      const parsed = new URL(url);
      const req = {
        method: init.method ?? "GET",
        url,
        path: parsed.pathname,
        pathAndQuery: parsed.pathname + parsed.search,
        query: parsed.search.slice(1),
        headers: headersOf(init),
        body: init.body,
      };
      requests.push(req);
      const entry = scripted.find((candidate) => candidate.times > 0 && candidate.test(req));
      if (!entry) return fakeResponse({ status: 500, body: '{"message":"unscripted request"}' });
      entry.times -= 1;
      const answer = await entry.handler(req);
      return fakeResponse(answer);
    },
    count: (method, path) => requests.filter((req) => req.method === method && req.path === path).length,
  };
  return peer;
}

const STATUS_TEXTS = { 200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found", 406: "Not Acceptable", 409: "Conflict", 500: "Internal Server Error", 503: "Service Unavailable" };

export function fakeResponse({ status = 200, body = "", headers = {}, statusText } = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  const lower = Object.fromEntries(Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));
  return {
    ok: status >= 200 && status < 300,
    status,
    statusText: statusText ?? STATUS_TEXTS[status] ?? "",
    headers: { get: (name) => lower[name.toLowerCase()] ?? null },
    text: async () => text,
  };
}

export const transportFailure = () => {
  throw new TypeError("fetch failed", { cause: Object.assign(new Error("connect ECONNREFUSED 127.0.0.1:9"), { code: "ECONNREFUSED" }) });
};

/** Records every websocket the client opens; tests play the service's part on each. */
export function createWebSocketPeer() {
  const sockets = [];
  class FakeWebSocket {
    constructor(url, protocols) {
      this.url = url;
      this.protocols = protocols;
      this.readyState = 0;
      this.sent = [];
      this.closedWith = null;
      this.onSend = null;
      sockets.push(this);
    }
    send(text) {
      if (this.readyState !== 1) throw new Error("InvalidStateError: not open");
      this.sent.push(text);
      this.onSend?.(JSON.parse(text), this);
    }
    close(...args) {
      this.closedWith = args;
      if (this.readyState === 3) return;
      this.readyState = 3;
      setImmediate(() => this.onclose?.({ code: args[0] ?? 1005, reason: args[1] ?? "" }));
    }
    // --- the service's side
    open() {
      this.readyState = 1;
      this.onopen?.({});
    }
    deliver(message) {
      this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
    }
    drop(code = 1006) {
      this.readyState = 3;
      this.onclose?.({ code, reason: "" });
    }
    frames() {
      return this.sent.map((text) => JSON.parse(text));
    }
  }
  return { sockets, WebSocket: FakeWebSocket, last: () => sockets[sockets.length - 1] };
}

export function createFakeStorage(initial = {}, { writable = true } = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (!writable) throw new Error("QuotaExceededError");
      items.set(key, String(value));
    },
    removeItem: (key) => void items.delete(key),
  };
}

/** navigator.locks with exclusive mode and ifAvailable; share one between two clients. */
export function createFakeLocks() {
  const holders = new Map(); // name -> queue of waiting grants
  const held = new Set();
  const locks = {
    async request(name, options, callback) {
      if (options.ifAvailable && held.has(name)) return callback(null);
      if (held.has(name)) {
        await new Promise((resolve) => {
          if (!holders.has(name)) holders.set(name, []);
          holders.get(name).push(resolve);
        });
      }
      held.add(name);
      try {
        return await callback({ name, mode: "exclusive" });
      } finally {
        const next = holders.get(name)?.shift();
        if (next) next();
        else held.delete(name);
      }
    },
    isHeld: (name) => held.has(name),
  };
  return locks;
}

/** BroadcastChannel between the clients made with the same hub (never to the sender). */
export function createBroadcastHub() {
  const members = new Set();
  const posted = [];
  class FakeBroadcastChannel {
    constructor(name) {
      this.name = name;
      this.onmessage = null;
      members.add(this);
    }
    postMessage(data) {
      const copy = structuredClone(data);
      posted.push({ name: this.name, data: copy });
      for (const member of members) {
        if (member !== this && member.name === this.name) setImmediate(() => member.onmessage?.({ data: structuredClone(copy) }));
      }
    }
    close() {
      members.delete(this);
    }
  }
  return { BroadcastChannel: FakeBroadcastChannel, posted };
}

export function createFakeDocument(visibilityState = "visible") {
  const listeners = [];
  return {
    visibilityState,
    addEventListener: (type, fn) => type === "visibilitychange" && listeners.push(fn),
    removeEventListener: () => {},
    setVisibility(state) {
      this.visibilityState = state;
      for (const fn of listeners) fn({ type: "visibilitychange" });
    },
  };
}

export function createRecordingConsole() {
  const lines = [];
  const record = (level) => (...args) => lines.push({ level, text: args.map((arg) => (arg instanceof Error ? `${arg.name}: ${arg.message}` : typeof arg === "string" ? arg : JSON.stringify(arg))).join(" ") });
  return { lines, log: record("log"), info: record("info"), warn: record("warn"), error: record("error"), debug: record("debug") };
}

export const PROJECT_URL = "https://abcdefghijklmnop.supabase.co";
export const ANON_KEY = "anon-key-for-tests";
export const STORAGE_KEY = "sb-abcdefghijklmnop-auth-token";

/** A session as a token grant returns it, expiring `secondsLeft` after `nowMs`. */
export function sessionFixture(nowMs, secondsLeft, suffix = "1") {
  return {
    access_token: `access-${suffix}`,
    token_type: "bearer",
    expires_in: 3600,
    expires_at: Math.round(nowMs / 1000) + secondsLeft,
    refresh_token: `refresh-${suffix}`,
    user: { id: "6a0e5d8c-3d1b-4d55-9a0b-1f6f6c2b7a11", email: "player@example.test" },
  };
}

/** A token-grant reply body (no expires_at: the client adds it). */
export function grantReply(suffix) {
  return {
    access_token: `access-${suffix}`,
    token_type: "bearer",
    expires_in: 3600,
    refresh_token: `refresh-${suffix}`,
    user: { id: "6a0e5d8c-3d1b-4d55-9a0b-1f6f6c2b7a11", email: "player@example.test" },
  };
}

/**
 * A client wired to fakes. Everything is overridable; `stored` puts a session (or any value)
 * into local storage first. Returns the client and every fake.
 */
export function makeClient({
  stored,
  visibility = "hidden",
  locks = null,
  storage,
  broadcastHub = null,
  clock = createFakeClock(),
  http = createHttpPeer(),
  ws = createWebSocketPeer(),
  document,
  url = PROJECT_URL,
} = {}) {
  const localStorage = storage ?? createFakeStorage(stored === undefined ? {} : { [STORAGE_KEY]: typeof stored === "string" ? stored : JSON.stringify(stored) });
  const doc = document === undefined ? createFakeDocument(visibility) : document;
  const consoleRecorder = createRecordingConsole();
  const events = [];
  const client = createClient(url, ANON_KEY, {
    fetch: http.fetch,
    WebSocket: ws.WebSocket,
    localStorage,
    locks,
    BroadcastChannel: broadcastHub ? broadcastHub.BroadcastChannel : null,
    document: doc,
    clock,
    console: consoleRecorder,
  });
  client.auth.onAuthStateChange((event, session) => events.push({ event, token: session?.access_token ?? null }));
  return { client, clock, http, ws, localStorage, document: doc, console: consoleRecorder, events };
}
