// The live change socket: one websocket per client carrying channels, one JSON object per frame
// ({topic, event, payload, ref, join_ref}), with heartbeat, reconnect and rejoin.
import { toChangePayload } from "./change-values.js";
import { formEncodePairs } from "./form-encoding.js";

const PROTOCOL_VERSION = "1.0.0";
/** Fixed text naming this realtime client; sent in join payloads once the token has changed. */
export const REALTIME_CLIENT_VERSION = "orvane-realtime/0.1.0";
const HEARTBEAT_INTERVAL_MS = 25_000;
const PUSH_TIMEOUT_MS = 10_000;
const RECONNECT_SETTLE_MS = 10;
const CLOSE_SETTLE_MS = 100;
const RETRY_SCHEDULE_MS = [1000, 2000, 5000, 10000];
const BINDINGS_MISMATCH = "mismatch between server and client bindings for postgres changes";

/** Wait before try n (counting from 1) of a reconnect or rejoin timer. */
export function retryDelay(tries) {
  return RETRY_SCHEDULE_MS[tries - 1] ?? RETRY_SCHEDULE_MS[RETRY_SCHEDULE_MS.length - 1];
}

/** A timer that counts its tries; scheduling again replaces a waiting try without counting it. */
class RetryTimer {
  constructor(platform, callback) {
    this.platform = platform;
    this.callback = callback;
    this.tries = 0;
    this.timer = null;
  }
  schedule() {
    this.cancel();
    this.timer = this.platform.setTimeout(() => {
      this.timer = null;
      this.tries += 1;
      this.callback();
    }, retryDelay(this.tries + 1));
  }
  cancel() {
    if (this.timer !== null) this.platform.clearTimeout(this.timer);
    this.timer = null;
  }
  reset() {
    this.tries = 0;
    this.cancel();
  }
}

/** Stops listening to a websocket we let go (no-op handlers: some implementations throw on an unhandled error). */
function detach(ws) {
  const ignore = () => {};
  ws.onopen = ws.onmessage = ws.onerror = ws.onclose = ignore;
}

/** Serialises one outgoing message with its members in protocol order. */
export function encodeFrame({ topic, event, payload, ref, join_ref }, withJoinRef) {
  const frame = { topic, event, payload, ref };
  if (withJoinRef) frame.join_ref = join_ref;
  return JSON.stringify(frame);
}

export function buildJoinPayload(filters, token) {
  const payload = {
    config: {
      broadcast: { ack: false, self: false },
      presence: { key: "", enabled: false },
      postgres_changes: filters,
      private: false,
    },
  };
  if (token) payload.access_token = token;
  return payload;
}

export class RealtimeChannel {
  constructor(socket, name) {
    this.socket = socket;
    this.topic = `realtime:${name}`;
    this.state = "closed";
    this.bindings = [];
    this.joinPayload = null;
    this.joinRef = null;
    this.pendingJoin = null; // { ref, timer } of the join whose reply is awaited
    this.statusCallback = null;
    this.subscribed = false;
    this.rejoinTimer = new RetryTimer(socket.platform, () => this.#rejoinTimerFired());
  }

  on(type, filter, callback) {
    if (type !== "postgres_changes") {
      throw new TypeError(`channel.on: only "postgres_changes" is supported, not ${JSON.stringify(type)}`);
    }
    if (typeof callback !== "function") throw new TypeError("channel.on: a callback is required");
    this.bindings.push({ filter, callback, id: null });
    return this;
  }

  subscribe(statusCallback) {
    const socket = this.socket;
    if (!socket.channels.includes(this)) socket.channels.push(this);
    socket.connect();
    if (this.state !== "closed") return this;
    this.joinPayload = buildJoinPayload(
      this.bindings.map((binding) => binding.filter),
      socket.token,
    );
    this.statusCallback = typeof statusCallback === "function" ? statusCallback : null;
    this.subscribed = true;
    this.#join();
    return this;
  }

  // ---- used by the socket --------------------------------------------------------------------

  receive(message) {
    const { event, ref } = message;
    const lifecycle = event === "phx_close" || event === "phx_error" || event === "phx_leave" || event === "phx_join";
    if (lifecycle && ref != null && ref !== this.joinRef) return;
    switch (event) {
      case "phx_reply":
        if (this.pendingJoin && ref === this.pendingJoin.ref) this.#joinReplied(message.payload);
        return;
      case "postgres_changes":
        this.#deliverChange(message.payload);
        return;
      case "phx_error":
        this.channelError(message.payload);
        return;
      case "phx_close":
        this.#close();
        return;
      default:
        return; // presence, system notices: nothing of ours listens to them
    }
  }

  channelError(reason) {
    if (this.state !== "leaving" && this.state !== "closed") {
      // A join sent on a connection that failed can no longer be answered.
      this.#stopWaitingForJoin();
      this.state = "errored";
      this.rejoinTimer.schedule();
    }
    this.#report("CHANNEL_ERROR", reason);
  }

  tokenChanged(token) {
    if (this.joinPayload) {
      this.joinPayload.access_token = token;
      this.joinPayload.version = REALTIME_CLIENT_VERSION;
    }
    if (this.state === "joined") {
      this.socket.push({
        topic: this.topic,
        event: "access_token",
        payload: { access_token: token },
        ref: this.socket.makeRef(),
        join_ref: this.joinRef,
      });
    }
  }

  /** Sends the leave and closes at once, without waiting for the service's reply. */
  leave() {
    this.state = "leaving";
    this.#stopWaitingForJoin();
    this.socket.push({
      topic: this.topic,
      event: "phx_leave",
      payload: {},
      ref: this.socket.makeRef(),
      join_ref: this.joinRef,
    });
    this.#close();
  }

  // ---- joining -------------------------------------------------------------------------------

  #join() {
    for (const other of [...this.socket.channels]) {
      if (other !== this && other.topic === this.topic && (other.state === "joined" || other.state === "joining")) {
        other.leave();
      }
    }
    this.#stopWaitingForJoin();
    this.state = "joining";
    const ref = this.socket.makeRef();
    this.joinRef = ref;
    const timer = this.socket.platform.setTimeout(() => this.#joinTimedOut(ref), PUSH_TIMEOUT_MS);
    this.pendingJoin = { ref, timer };
    this.socket.push({ topic: this.topic, event: "phx_join", payload: this.joinPayload, ref, join_ref: ref });
  }

  #rejoinTimerFired() {
    this.rejoinTimer.schedule();
    if (this.socket.state === "connected") this.#join();
  }

  #stopWaitingForJoin() {
    if (!this.pendingJoin) return;
    this.socket.platform.clearTimeout(this.pendingJoin.timer);
    this.pendingJoin = null;
  }

  #joinTimedOut(ref) {
    if (this.pendingJoin?.ref !== ref) return;
    this.pendingJoin = null;
    if (this.state !== "joining") return;
    this.state = "errored";
    this.rejoinTimer.schedule();
    this.#report("TIMED_OUT");
  }

  #joinReplied(payload) {
    this.#stopWaitingForJoin();
    const status = payload?.status;
    const response = payload?.response;
    if (status === "ok") {
      this.state = "joined";
      this.rejoinTimer.reset();
      this.socket.lookUpToken();
      const serverChanges = response?.postgres_changes;
      if (serverChanges === undefined) {
        this.#report("SUBSCRIBED");
        return;
      }
      for (let i = 0; i < this.bindings.length; i += 1) {
        const binding = this.bindings[i];
        const entry = Array.isArray(serverChanges) ? serverChanges[i] : undefined;
        const filter = binding.filter ?? {};
        const matches =
          entry &&
          entry.event === filter.event &&
          entry.schema === filter.schema &&
          entry.table === filter.table &&
          entry.filter === filter.filter;
        if (!matches) {
          this.socket.removeChannel(this);
          this.state = "errored";
          this.#report("CHANNEL_ERROR", new Error(BINDINGS_MISMATCH));
          return;
        }
        binding.id = entry.id;
      }
      this.#report("SUBSCRIBED");
    } else if (status === "error") {
      this.state = "errored";
      this.rejoinTimer.schedule();
      const values = typeof response === "object" && response !== null ? Object.values(response) : [];
      this.#report("CHANNEL_ERROR", new Error(JSON.stringify(values.length > 0 ? values.join(", ") : "error")));
    }
  }

  // ---- receiving and closing -----------------------------------------------------------------

  #deliverChange(payload) {
    const ids = payload?.ids;
    const data = payload?.data;
    if (!Array.isArray(ids) || typeof data !== "object" || data === null) return;
    const type = String(data.type ?? "").toUpperCase();
    for (const binding of this.bindings) {
      if (binding.id === null || !ids.includes(binding.id)) continue;
      const wanted = String(binding.filter?.event ?? "");
      if (wanted !== "*" && wanted.toUpperCase() !== type) continue;
      try {
        binding.callback(toChangePayload(data, this.socket.platform.console));
      } catch (error) {
        this.socket.platform.console.error("A live change callback failed:", error);
      }
    }
  }

  #close() {
    this.rejoinTimer.reset();
    this.#stopWaitingForJoin();
    this.state = "closed";
    const list = this.socket.channels;
    const index = list.indexOf(this);
    if (index !== -1) list.splice(index, 1);
    this.#report("CLOSED");
  }

  #report(status, error) {
    if (!this.subscribed || !this.statusCallback) return;
    try {
      if (error === undefined) this.statusCallback(status);
      else this.statusCallback(status, error);
    } catch (thrown) {
      this.socket.platform.console.error("A channel status callback failed:", thrown);
    }
  }
}

export class RealtimeSocket {
  /**
   * accessToken(): resolves to the token channels present (the session's access token or the
   * anonymous key); it may wait for the session lock and refresh the session.
   */
  constructor({ realtimeUrl, apiKey, platform, accessToken }) {
    this.url = `${realtimeUrl}/websocket?${formEncodePairs([
      ["apikey", apiKey],
      ["vsn", PROTOCOL_VERSION],
    ])}`;
    this.platform = platform;
    this.accessToken = accessToken;
    this.state = "disconnected";
    this.conn = null;
    this.refCounter = 0;
    this.sendBuffer = [];
    this.flushPending = false;
    this.token = null;
    this.tokenLookup = null;
    this.tokenGeneration = 0;
    this.heartbeatTimer = null;
    this.pendingHeartbeatRef = null;
    this.closeRequested = false;
    this.connectWhenClosed = false;
    this.channels = [];
    this.reconnectTimer = new RetryTimer(platform, () => this.#reconnectTry());
  }

  makeRef() {
    this.refCounter += 1;
    return String(this.refCounter);
  }

  channel(name) {
    const topic = `realtime:${name}`;
    const existing = this.channels.find((channel) => channel.topic === topic);
    if (existing) return existing;
    const created = new RealtimeChannel(this, name);
    this.channels.push(created);
    return created;
  }

  async removeChannel(channel) {
    if (!(channel instanceof RealtimeChannel) || channel.socket !== this || !this.channels.includes(channel)) return "ok";
    channel.leave();
    // Let the caller's synchronous follow-up run first: a channel created right after this
    // removal keeps the socket open.
    await Promise.resolve();
    if (this.channels.length === 0 && this.state !== "disconnecting") this.disconnect();
    return "ok";
  }

  // ---- connection ----------------------------------------------------------------------------

  connect() {
    if (this.state === "connected" || this.state === "connecting") return;
    if (this.state === "disconnecting") {
      // The previous websocket is still being let go; open the next one when that is done.
      this.connectWhenClosed = true;
      return;
    }
    this.closeRequested = false;
    this.state = "connecting";
    if (!this.tokenLookup) this.lookUpToken();
    this.#dropConnection();

    const WebSocketImpl = this.platform.WebSocket;
    let ws;
    try {
      if (typeof WebSocketImpl !== "function") throw new TypeError("WebSocket is not available");
      ws = new WebSocketImpl(this.url);
    } catch (error) {
      this.platform.console.error("The realtime websocket could not be opened:", error);
      this.state = "disconnected";
      this.reconnectTimer.schedule();
      return;
    }
    this.conn = ws;
    ws.onopen = () => ws === this.conn && this.#opened();
    ws.onmessage = (event) => ws === this.conn && this.#received(event.data);
    ws.onerror = (event) => ws === this.conn && this.#failed(event);
    ws.onclose = (event) => ws === this.conn && this.#lost(event, true);
  }

  /** Closes at the client's request (the last channel left); no reconnect follows. */
  disconnect() {
    this.closeRequested = true;
    this.state = "disconnecting";
    this.#stopHeartbeat();
    this.reconnectTimer.reset();
    const hadConnection = this.conn !== null;
    this.#dropConnection();
    const finish = () => {
      if (this.state !== "disconnecting") return;
      this.state = "disconnected";
      if (this.connectWhenClosed) {
        this.connectWhenClosed = false;
        if (this.channels.length > 0) this.connect();
      }
    };
    if (hadConnection) this.platform.setTimeout(finish, CLOSE_SETTLE_MS);
    else finish();
  }

  #dropConnection() {
    const ws = this.conn;
    if (!ws) return;
    this.conn = null;
    this.flushPending = false;
    detach(ws);
    try {
      ws.close();
    } catch {
      // already closing
    }
  }

  #opened() {
    this.state = "connected";
    // Buffered joins go out with the token the lookup finds, so wait for it.
    const lookup = this.tokenLookup ?? (this.token === null ? this.lookUpToken() : null);
    const ws = this.conn;
    this.flushPending = true;
    Promise.resolve(lookup).then(() => {
      if (this.conn !== ws || this.state !== "connected") return;
      this.flushPending = false;
      this.#flush();
    });
    this.reconnectTimer.reset();
    this.#startHeartbeat();
  }

  #failed(event) {
    this.state = "disconnected";
    for (const channel of [...this.channels]) channel.channelError(event);
  }

  /** The websocket closed (or was given up as dead): channels error, and we reconnect. */
  #lost(event, closeArrived) {
    if (closeArrived) this.conn = null;
    this.flushPending = false;
    this.state = "disconnected";
    for (const channel of [...this.channels]) channel.channelError(event);
    this.#stopHeartbeat();
    if (!this.closeRequested) this.reconnectTimer.schedule();
  }

  #reconnectTry() {
    this.platform.setTimeout(async () => {
      if (this.tokenLookup) await this.tokenLookup;
      if (this.closeRequested || this.state === "connected") return;
      this.connect();
    }, RECONNECT_SETTLE_MS);
  }

  // ---- sending and receiving -----------------------------------------------------------------

  push(message) {
    if (this.state === "connected" && !this.flushPending && this.sendBuffer.length === 0) this.#send(message);
    else this.sendBuffer.push(message);
  }

  #send(message) {
    const frame = encodeFrame(message, message.topic !== "phoenix");
    try {
      this.conn.send(frame);
    } catch (error) {
      this.platform.console.error("A realtime message could not be sent:", error);
    }
  }

  #flush() {
    while (this.sendBuffer.length > 0 && this.state === "connected" && this.conn) {
      this.#send(this.sendBuffer.shift());
    }
  }

  #received(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    if (message.ref != null && message.ref === this.pendingHeartbeatRef) this.pendingHeartbeatRef = null;
    for (const channel of [...this.channels]) {
      if (channel.topic === message.topic) channel.receive(message);
    }
  }

  // ---- heartbeat -----------------------------------------------------------------------------

  #startHeartbeat() {
    this.#stopHeartbeat();
    this.heartbeatTimer = this.platform.setInterval(() => this.#heartbeatTick(), HEARTBEAT_INTERVAL_MS);
  }

  #stopHeartbeat() {
    if (this.heartbeatTimer !== null) this.platform.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
    this.pendingHeartbeatRef = null;
  }

  #heartbeatTick() {
    if (this.state !== "connected") return;
    if (this.pendingHeartbeatRef !== null) {
      this.pendingHeartbeatRef = null;
      const ws = this.conn;
      this.conn = null;
      detach(ws);
      try {
        ws.close(1000, "heartbeat timeout");
      } catch {
        // already closing
      }
      // A dead peer may never complete the closing handshake: treat the socket as lost now.
      this.#lost({ code: 1000, reason: "heartbeat timeout" }, false);
      this.platform.setTimeout(() => {
        if (this.state !== "connected" && !this.closeRequested) this.reconnectTimer.schedule();
      }, CLOSE_SETTLE_MS);
      return;
    }
    const ref = this.makeRef();
    this.pendingHeartbeatRef = ref;
    this.push({ topic: "phoenix", event: "heartbeat", payload: {}, ref });
    this.lookUpToken();
  }

  // ---- token ---------------------------------------------------------------------------------

  /** A token handed in directly (by the client's auth-state listener). */
  setToken(token) {
    this.tokenGeneration += 1;
    this.#applyToken(token);
  }

  /** Asks the token source again; a later lookup or hand-over supersedes this one's result. */
  lookUpToken() {
    if (typeof this.accessToken !== "function") return null;
    const generation = ++this.tokenGeneration;
    const lookup = (async () => {
      try {
        const token = await this.accessToken();
        if (generation === this.tokenGeneration) this.#applyToken(token);
      } catch (error) {
        this.platform.console.error("Realtime token lookup failed:", error);
      }
    })();
    this.tokenLookup = lookup;
    lookup.then(() => {
      if (this.tokenLookup === lookup) this.tokenLookup = null;
    });
    return lookup;
  }

  #applyToken(token) {
    if (!token || token === this.token) return;
    this.token = token;
    for (const channel of [...this.channels]) channel.tokenChanged(token);
  }
}
