// /realtime/v1/websocket: channels over one JSON frame per message
// ({topic, event, payload, ref, join_ref}), forwarding inserts into public.messages to every
// channel whose postgres_changes binding matches.
import { WebSocketServer } from 'ws';

const PUBLISHED_TABLES = new Set(['messages']);
const EVENTS = new Set(['*', 'INSERT', 'UPDATE', 'DELETE']);
const FILTER_PATTERN = /^([A-Za-z_][A-Za-z0-9_]*)=(eq|neq)\.(.*)$/s;

const frame = (topic, event, payload, ref = null, joinRef = null) =>
  JSON.stringify({ topic, event, payload, ref, join_ref: joinRef });

// Text form of a record value, for comparing with the text of a filter.
function valueText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

export function createRealtime({ db, tokens, verifyApiKey, catalog, hooks, log, idleTimeoutMs = 60_000 }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  const sockets = new Set();
  let nextBindingId = 1;
  let unlisten = null;
  const messageColumns = [...catalog.relation('messages').columns.values()].map((c) => ({ name: c.name, type: c.type }));

  // Returns the binding to keep, or an error text for the join reply.
  function parseBinding(filter) {
    if (!filter || typeof filter !== 'object') return { error: 'invalid postgres_changes filter' };
    const { event, schema, table } = filter;
    if (!EVENTS.has(String(event).toUpperCase())) return { error: `unsupported event ${JSON.stringify(event)}` };
    if (schema !== 'public' || !PUBLISHED_TABLES.has(table)) {
      return { error: `table ${schema}.${table} is not published` };
    }
    let match = null;
    if (filter.filter !== undefined && filter.filter !== null && filter.filter !== '') {
      const parts = FILTER_PATTERN.exec(String(filter.filter));
      if (!parts || !catalog.relation(table).columns.has(parts[1])) {
        return { error: `unsupported filter ${JSON.stringify(filter.filter)}` };
      }
      match = { column: parts[1], op: parts[2], value: parts[3] };
    }
    return { binding: { id: nextBindingId++, event: String(event).toUpperCase(), table, match, echo: filter } };
  }

  function bindingMatches(binding, table, type, record) {
    if (binding.table !== table) return false;
    if (binding.event !== '*' && binding.event !== type) return false;
    if (!binding.match) return true;
    const equal = valueText(record[binding.match.column]) === binding.match.value;
    return binding.match.op === 'eq' ? equal : !equal;
  }

  async function verifyChannelToken(token) {
    const verified = await tokens.verify(token);
    if (verified.error) return { error: verified.error === 'expired' ? 'Token has expired' : 'Invalid token' };
    if (verified.claims.role !== 'anon' && verified.claims.role !== 'authenticated') return { error: 'Invalid token' };
    return { claims: verified.claims };
  }

  async function handleJoin(conn, msg) {
    const payload = msg.payload && typeof msg.payload === 'object' ? msg.payload : {};
    const token = payload.access_token ?? conn.apiKey;
    const verified = await verifyChannelToken(token);
    const reply = (status, response) => conn.send(frame(msg.topic, 'phx_reply', { status, response }, msg.ref, msg.ref));
    if (verified.error) return reply('error', { reason: verified.error });
    const filters = payload.config?.postgres_changes ?? [];
    if (!Array.isArray(filters)) return reply('error', { reason: 'postgres_changes must be a list' });
    const bindings = [];
    for (const filter of filters) {
      const parsed = parseBinding(filter);
      if (parsed.error) return reply('error', { reason: parsed.error });
      bindings.push(parsed.binding);
    }
    // A second join of a topic on the same socket replaces the first.
    conn.channels.set(msg.topic, { topic: msg.topic, joinRef: msg.ref, bindings, claims: verified.claims });
    reply('ok', { postgres_changes: bindings.map((b) => ({ ...b.echo, id: b.id })) });
  }

  async function handleFrame(conn, text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || typeof msg.topic !== 'string' || typeof msg.event !== 'string') return;
    if (msg.topic === 'phoenix' && msg.event === 'heartbeat') {
      if (hooks.answerHeartbeats()) conn.send(frame('phoenix', 'phx_reply', { status: 'ok', response: {} }, msg.ref));
      return;
    }
    if (msg.event === 'phx_join') return handleJoin(conn, msg);
    const channel = conn.channels.get(msg.topic);
    const reply = (status, response) =>
      conn.send(frame(msg.topic, 'phx_reply', { status, response }, msg.ref, msg.join_ref ?? null));
    if (!channel) return reply('error', { reason: 'unmatched topic' });
    if (msg.event === 'phx_leave') {
      conn.channels.delete(msg.topic);
      reply('ok', {});
      conn.send(frame(msg.topic, 'phx_close', {}, channel.joinRef, channel.joinRef));
      return;
    }
    if (msg.event === 'access_token') {
      const verified = await verifyChannelToken(msg.payload?.access_token);
      if (verified.error) return reply('error', { reason: verified.error });
      channel.claims = verified.claims;
      return reply('ok', {});
    }
    reply('error', { reason: `unsupported event ${msg.event}` });
  }

  function accept(ws, apiKey) {
    const conn = {
      ws,
      apiKey,
      channels: new Map(),
      lastSeen: Date.now(),
      send(text) {
        if (ws.readyState === ws.OPEN) ws.send(text);
      },
    };
    sockets.add(conn);
    log?.({ event: 'realtime_connect', sockets: sockets.size });
    ws.on('message', (data, isBinary) => {
      conn.lastSeen = Date.now();
      if (isBinary) return;
      handleFrame(conn, data.toString('utf8')).catch((err) => log?.({ event: 'realtime_error', error: err.message }));
    });
    ws.on('close', () => {
      sockets.delete(conn);
      log?.({ event: 'realtime_disconnect', sockets: sockets.size });
    });
    ws.on('error', () => {});
  }

  // Reads the announced row back and hands it to every matching binding.
  async function deliver(notification) {
    let note;
    try {
      note = JSON.parse(notification);
    } catch {
      return;
    }
    if (note.table !== 'messages' || sockets.size === 0) return;
    const { rows } = await db.query('select row_to_json(m)::text as record from public.messages m where m.id = $1', [note.id]);
    if (!rows.length) return;
    const record = JSON.parse(rows[0].record);
    const data = {
      schema: 'public',
      table: 'messages',
      commit_timestamp: new Date(record.created_at).toISOString(),
      type: 'INSERT',
      columns: messageColumns,
      record,
      old_record: {},
      errors: null,
    };
    // The change is the same for every subscriber: serialise it once and splice it into each
    // channel's envelope, which keeps fan-out cost per subscriber to a string concatenation.
    const dataJson = JSON.stringify(data);
    for (const conn of sockets) {
      for (const channel of conn.channels.values()) {
        const ids = channel.bindings.filter((b) => bindingMatches(b, 'messages', 'INSERT', record)).map((b) => b.id);
        if (!ids.length) continue;
        conn.send(
          `{"topic":${JSON.stringify(channel.topic)},"event":"postgres_changes","payload":{"ids":${JSON.stringify(ids)},"data":${dataJson}},"ref":null,"join_ref":null}`,
        );
      }
    }
  }

  // Change delivery must keep commit order even though reading a row back is asynchronous.
  let queue = Promise.resolve();
  const onNotify = (payload) => {
    queue = queue.then(() => deliver(payload)).catch((err) => log?.({ event: 'realtime_error', error: err.message }));
  };

  const idleTimer = setInterval(() => {
    const now = Date.now();
    for (const conn of sockets) {
      if (now - conn.lastSeen > idleTimeoutMs) conn.ws.close(1000, 'idle timeout');
    }
  }, Math.max(50, Math.min(5000, idleTimeoutMs / 4)));
  idleTimer.unref();

  return {
    async start() {
      unlisten = await db.listen('orvane_changes', onNotify);
    },
    // Handles an HTTP upgrade on the realtime path; the anonymous key is required in `apikey`.
    async upgrade(req, socket, head, url) {
      const apiKey = url.searchParams.get('apikey') ?? req.headers.apikey;
      if (!(await verifyApiKey(apiKey))) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{"message":"Invalid API key"}');
        return 401;
      }
      wss.handleUpgrade(req, socket, head, (ws) => accept(ws, apiKey));
      return 101;
    },
    dropAllSockets() {
      for (const conn of sockets) conn.ws.terminate();
    },
    socketCount: () => sockets.size,
    async close() {
      clearInterval(idleTimer);
      if (unlisten) await unlisten();
      for (const conn of sockets) conn.ws.terminate();
      await queue;
      wss.close();
    },
  };
}
