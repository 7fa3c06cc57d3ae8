// Password sign-in, the stored session with its refresh, sign-out and auth-state events.
import { CLIENT_INFO } from "./addresses.js";
import { AuthError, authErrorFromReply, isRetryableAuthError } from "./auth-errors.js";
import { sleep } from "./platform.js";
import { createSessionLock, LOCK_SKIPPED } from "./session-lock.js";
import { chooseStorage, createSessionStore, isStoredSession } from "./session-storage.js";

const API_VERSION = "2024-01-01";
/** A session this close to expiry is refreshed before it is handed out. */
const EXPIRY_MARGIN_MS = 90_000;
const TICK_INTERVAL_MS = 30_000;
/** The ticker refreshes once this many ticks or fewer remain (under 120 seconds). */
const TICK_REFRESH_THRESHOLD = 3;
const RETRY_BASE_MS = 200;
const RETRY_BUDGET_MS = 30_000;

/** A token-grant reply forms a session only with both tokens and a lifetime. */
export function sessionFromReply(reply, nowMs) {
  if (typeof reply !== "object" || reply === null) return null;
  if (!reply.access_token || !reply.refresh_token || !reply.expires_in) return null;
  const session = { ...reply };
  if (session.expires_at == null) session.expires_at = Math.round(nowMs / 1000) + reply.expires_in;
  return session;
}

function isDueForRefresh(session, nowMs) {
  return session.expires_at != null && session.expires_at * 1000 - nowMs < EXPIRY_MARGIN_MS;
}

/** The service has already forgotten the session: sign-out is then complete. */
function isSessionAlreadyGone(error) {
  return error.status === 401 || error.status === 403 || error.status === 404 || error.code === "session_not_found";
}

function asAuthError(thrown) {
  if (thrown instanceof AuthError) return thrown;
  return new AuthError(thrown?.message ?? String(thrown), 0, undefined);
}

export class AuthClient {
  /**
   * onEvent: the client's own listener, told of every event before the page's listeners.
   */
  constructor({ authUrl, apiKey, storageKey, platform, onEvent }) {
    this.authUrl = authUrl;
    this.apiKey = apiKey;
    this.platform = platform;
    this.onEvent = onEvent;
    this.store = createSessionStore(chooseStorage(platform.localStorage, platform.random).storage, storageKey);
    this.lock = createSessionLock(`lock:${storageKey}`, platform.locks);
    this.listeners = new Map();
    this.nextListenerId = 1;
    this.refreshInFlight = null;
    this.ticker = null;
    this.broadcast = this.#openBroadcast(storageKey);
    this.initialized = this.#recover();
  }

  // ---- operations the pages call -------------------------------------------------------------

  async signInWithPassword(credentials) {
    const failed = (error) => ({ data: { user: null, session: null }, error });
    try {
      const { email, password } = credentials ?? {};
      const { data, error } = await this.#request("POST", "/token?grant_type=password", {
        body: { email, password, gotrue_meta_security: {} },
      });
      if (error) return failed(error);
      const session = sessionFromReply(data, this.platform.now());
      if (!session) return failed(new AuthError("Auth session or user missing", 500, undefined));
      this.#save(session);
      this.#emit("SIGNED_IN", session);
      return { data: { user: data.user ?? null, session }, error: null };
    } catch (thrown) {
      return failed(asAuthError(thrown));
    }
  }

  async getSession() {
    try {
      await this.initialized;
      const { session, error } = await this.lock.run(() => this.#loadSession());
      return { data: { session }, error };
    } catch (thrown) {
      return { data: { session: null }, error: asAuthError(thrown) };
    }
  }

  async signOut() {
    try {
      await this.initialized;
      return await this.lock.run(async () => {
        const { session, error } = await this.#loadSession();
        if (error) return { error };
        const accessToken = session?.access_token;
        if (accessToken) {
          const reply = await this.#request("POST", "/logout?scope=global", { jwt: accessToken, readBody: false });
          if (reply.error && !isSessionAlreadyGone(reply.error)) return { error: reply.error };
        }
        this.#removeSession();
        return { error: null };
      });
    } catch (thrown) {
      return { error: asAuthError(thrown) };
    }
  }

  onAuthStateChange(callback) {
    const id = this.nextListenerId++;
    const subscription = {
      id,
      callback,
      unsubscribe: () => void this.listeners.delete(id),
    };
    this.listeners.set(id, subscription);
    (async () => {
      await this.initialized;
      const { session } = await this.lock.run(() => this.#loadSession());
      if (this.listeners.has(id)) this.#call(callback, "INITIAL_SESSION", session);
    })().catch((error) => this.platform.console.error("Initial auth state could not be delivered:", error));
    return { data: { subscription } };
  }

  // ---- start-up and visibility recovery ------------------------------------------------------

  async #recover() {
    try {
      await this.lock.run(() => this.#recoverStoredSession());
    } catch (error) {
      this.platform.console.error("Session recovery failed:", error);
    } finally {
      this.#startVisibilityHandling();
    }
  }

  /** Validates the stored value; refreshes it when due, else announces it as signed in. */
  async #recoverStoredSession() {
    const stored = this.store.read();
    if (stored === undefined) return;
    if (!isStoredSession(stored)) {
      this.#removeSession();
      return;
    }
    if (isDueForRefresh(stored, this.platform.now())) {
      const { error } = await this.#refresh(stored.refresh_token);
      if (error) this.platform.console.error("Session refresh during recovery failed:", error);
      return;
    }
    this.#emit("SIGNED_IN", stored);
  }

  #startVisibilityHandling() {
    const doc = this.platform.document;
    if (!doc || typeof doc.addEventListener !== "function") {
      // Nothing can tell us the document is hidden, so keep the session fresh all along.
      this.#startTicker();
      return;
    }
    doc.addEventListener("visibilitychange", () => this.#visibilityChanged());
    if (doc.visibilityState === "visible") this.#startTicker();
  }

  #visibilityChanged() {
    const doc = this.platform.document;
    if (doc.visibilityState === "hidden") {
      this.#stopTicker();
      return;
    }
    if (doc.visibilityState !== "visible") return;
    this.#startTicker();
    this.lock
      .run(async () => {
        if (doc.visibilityState !== "visible") return;
        await this.#recoverStoredSession();
      })
      .catch((error) => this.platform.console.error("Session recovery failed:", error));
  }

  // ---- refresh ticker ------------------------------------------------------------------------

  #startTicker() {
    this.#stopTicker();
    this.ticker = this.platform.setInterval(() => this.#tick(), TICK_INTERVAL_MS);
    this.#tick();
  }

  #stopTicker() {
    if (this.ticker === null) return;
    this.platform.clearInterval(this.ticker);
    this.ticker = null;
  }

  async #tick() {
    try {
      const outcome = await this.lock.run(
        async () => {
          const { session, error } = await this.#loadSession();
          if (error) return error;
          if (!session || !session.refresh_token || session.expires_at == null) return null;
          const ticksLeft = Math.floor((session.expires_at * 1000 - this.platform.now()) / TICK_INTERVAL_MS);
          if (ticksLeft > TICK_REFRESH_THRESHOLD) return null;
          return (await this.#refresh(session.refresh_token)).error;
        },
        { ifAvailable: true },
      );
      if (outcome && outcome !== LOCK_SKIPPED) throw outcome;
    } catch (error) {
      this.platform.console.error("Auto refresh tick failed with error. This is likely a transient error.", error);
    }
  }

  // ---- loading and refreshing (callers hold the session lock) --------------------------------

  async #loadSession() {
    const stored = this.store.read();
    if (stored === undefined) return { session: null, error: null };
    if (!isStoredSession(stored)) {
      this.#removeSession();
      return { session: null, error: null };
    }
    if (isDueForRefresh(stored, this.platform.now())) return this.#refresh(stored.refresh_token);
    return { session: stored, error: null };
  }

  /** One refresh per client at a time; callers arriving meanwhile share its outcome. */
  #refresh(refreshToken) {
    if (this.refreshInFlight) return this.refreshInFlight;
    const run = this.#runRefresh(refreshToken).catch((thrown) => ({ session: null, error: asAuthError(thrown) }));
    this.refreshInFlight = run;
    run.then(() => {
      if (this.refreshInFlight === run) this.refreshInFlight = null;
    });
    return run;
  }

  async #runRefresh(refreshToken) {
    const startedAt = this.platform.now();
    for (let attempt = 0; ; attempt += 1) {
      if (attempt > 0) await sleep(this.platform, RETRY_BASE_MS * 2 ** (attempt - 1));
      let { data, error } = await this.#request("POST", "/token?grant_type=refresh_token", {
        body: { refresh_token: refreshToken },
      });
      if (!error) {
        const session = sessionFromReply(data, this.platform.now());
        if (session) {
          this.#save(session);
          this.#emit("TOKEN_REFRESHED", session);
          return { session, error: null };
        }
        error = new AuthError("Auth session missing!", 400, undefined);
      }
      const retryable = isRetryableAuthError(error);
      const nextWait = RETRY_BASE_MS * 2 ** attempt;
      if (retryable && this.platform.now() - startedAt + nextWait < RETRY_BUDGET_MS) continue;
      // A retryable failure leaves the session for a later attempt; any other ends it.
      if (!retryable) this.#removeSession();
      return { session: null, error };
    }
  }

  // ---- storage and events --------------------------------------------------------------------

  #save(session) {
    try {
      this.store.write(session);
    } catch (error) {
      this.platform.console.error("The session could not be stored:", error);
    }
  }

  #removeSession() {
    try {
      this.store.remove();
    } catch (error) {
      this.platform.console.error("The stored session could not be removed:", error);
    }
    this.#emit("SIGNED_OUT", null);
  }

  #emit(event, session, { fromOtherDocument = false } = {}) {
    if (this.onEvent) this.#call(this.onEvent, event, session);
    for (const { callback } of [...this.listeners.values()]) this.#call(callback, event, session);
    if (!fromOtherDocument && this.broadcast) {
      try {
        this.broadcast.postMessage({ event, session });
      } catch (error) {
        this.platform.console.error("Auth event could not be shared with other documents:", error);
      }
    }
  }

  /** Listeners are not awaited: one waiting on this client's lock would otherwise deadlock it. */
  #call(callback, event, session) {
    const report = (error) => this.platform.console.error("Auth state listener failed:", error);
    try {
      const result = callback(event, session);
      if (result && typeof result.then === "function") result.then(undefined, report);
    } catch (error) {
      report(error);
    }
  }

  #openBroadcast(storageKey) {
    const BroadcastChannelImpl = this.platform.BroadcastChannel;
    if (typeof BroadcastChannelImpl !== "function") return null;
    try {
      const channel = new BroadcastChannelImpl(storageKey);
      channel.onmessage = (message) => {
        const data = message?.data;
        if (typeof data !== "object" || data === null || typeof data.event !== "string") return;
        this.#emit(data.event, data.session ?? null, { fromOtherDocument: true });
      };
      return channel;
    } catch {
      return null;
    }
  }

  // ---- HTTP ----------------------------------------------------------------------------------

  async #request(method, path, { body, jwt, readBody = true } = {}) {
    const headers = {
      apikey: this.apiKey,
      Authorization: `Bearer ${jwt ?? this.apiKey}`,
      "X-Client-Info": CLIENT_INFO,
      "X-Supabase-Api-Version": API_VERSION,
    };
    if (method === "POST") headers["Content-Type"] = "application/json;charset=UTF-8";
    const init = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);

    let response;
    let text;
    try {
      response = await this.platform.fetch(this.authUrl + path, init);
      if (response.ok && !readBody) return { data: null, error: null };
      text = await response.text();
    } catch (thrown) {
      this.platform.console.error("Auth request failed in transport:", thrown);
      return { data: null, error: new AuthError(thrown?.message ?? String(thrown), 0, undefined) };
    }
    if (response.ok) {
      try {
        return { data: JSON.parse(text), error: null };
      } catch (thrown) {
        return { data: null, error: new AuthError(thrown.message, 0, undefined) };
      }
    }
    const apiVersion = response.headers?.get?.("X-Supabase-Api-Version") ?? null;
    return { data: null, error: authErrorFromReply(response.status, text, apiVersion) };
  }
}
