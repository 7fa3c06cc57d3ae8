// Shared by the suites: a fresh service per suite (in memory, or a new database on the server
// named by ORVANE_TEST_DATABASE_URL), plain HTTP and WebSocket clients.
import { randomBytes } from 'node:crypto';
import pg from 'pg';
import WebSocket from 'ws';
import { startDevServer } from '../src/index.js';

export const GLOBAL_CHANNEL_ID = '98d09700-c18f-4c12-9820-7858ef5ebae0';
export const APP_ORIGIN = 'orvane://localhost';

async function withAdmin(url, fn) {
  const client = new pg.Client({ connectionString: url });
  await client.connect();
  try {
    return await fn(client);
  } finally {
    await client.end();
  }
}

export async function startTestServer(options = {}) {
  const serverUrl = process.env.ORVANE_TEST_DATABASE_URL;
  let databaseUrl = null;
  let dbName = null;
  if (serverUrl) {
    dbName = `orvane_test_${randomBytes(6).toString('hex')}`;
    await withAdmin(serverUrl, (c) => c.query(`create database ${dbName}`));
    const u = new URL(serverUrl);
    u.pathname = `/${dbName}`;
    databaseUrl = u.toString();
  }
  // Cheap bcrypt rounds keep the suite fast; the hashing path is the same.
  const server = await startDevServer({ port: 0, memory: !serverUrl, databaseUrl, bcryptRounds: 4, ...options });
  const close = server.close;
  server.close = async () => {
    await close();
    if (dbName) await withAdmin(serverUrl, (c) => c.query(`drop database if exists ${dbName} with (force)`));
  };
  return server;
}

// fetch against the service with the headers the pages send.
export function client(server) {
  async function request(path, { method = 'GET', token, headers = {}, body, apikey = server.anonKey } = {}) {
    const h = { ...headers };
    if (apikey !== null) h.apikey = apikey;
    if (token !== undefined && token !== null) h.authorization = `Bearer ${token}`;
    let payload = body;
    if (body !== undefined && typeof body !== 'string' && !(body instanceof Uint8Array)) {
      payload = JSON.stringify(body);
      h['content-type'] ??= 'application/json';
    }
    const res = await fetch(server.url + path, { method, headers: h, body: payload });
    const text = await res.text();
    let json;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  }
  return {
    request,
    async signIn(email, password) {
      const res = await request('/auth/v1/token?grant_type=password', {
        method: 'POST',
        body: { email, password, gotrue_meta_security: {} },
      });
      if (res.status !== 200) throw new Error(`sign-in failed: ${res.status} ${res.text}`);
      return res.json;
    },
  };
}

// A user with a session: { id, email, password, token, session }.
export async function signedInUser(server, options = {}) {
  const user = await server.createUser(options);
  const session = await client(server).signIn(user.email, user.password);
  return { ...user, token: session.access_token, session };
}

// A raw realtime connection that records every frame it receives.
export async function openSocket(server, { apikey = server.anonKey } = {}) {
  const wsUrl = `${server.url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(apikey)}&vsn=1.0.0`;
  const ws = new WebSocket(wsUrl);
  const frames = [];
  const waiters = [];
  let ref = 0;
  ws.on('message', (data) => {
    const text = data.toString();
    const msg = JSON.parse(text);
    msg.__raw = text;
    frames.push(msg);
    for (const w of [...waiters]) {
      if (w.match(msg)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(msg);
      }
    }
  });
  const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const socket = {
    ws,
    frames,
    closed,
    send(topic, event, payload = {}, joinRef) {
      ref += 1;
      const msg = { topic, event, payload, ref: String(ref) };
      if (joinRef !== undefined) msg.join_ref = joinRef;
      ws.send(JSON.stringify(msg));
      return String(ref);
    },
    // Resolves with the first frame (already received or future) that matches, or rejects.
    next(match, timeoutMs = 3000) {
      const seen = frames.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = { match, resolve };
        waiters.push(waiter);
        setTimeout(() => {
          const i = waiters.indexOf(waiter);
          if (i >= 0) {
            waiters.splice(i, 1);
            reject(new Error(`no matching frame within ${timeoutMs} ms`));
          }
        }, timeoutMs);
      });
    },
    reply(ref, timeoutMs) {
      return socket.next((m) => m.event === 'phx_reply' && m.ref === ref, timeoutMs);
    },
    async join(name, filters, accessToken) {
      const payload = {
        config: { broadcast: { ack: false, self: false }, presence: { key: '', enabled: false }, postgres_changes: filters, private: false },
      };
      if (accessToken) payload.access_token = accessToken;
      const topic = `realtime:${name}`;
      ref += 1;
      const joinRef = String(ref);
      ws.send(JSON.stringify({ topic, event: 'phx_join', payload, ref: joinRef, join_ref: joinRef }));
      const reply = await socket.reply(joinRef);
      return { topic, joinRef, reply };
    },
    close() {
      ws.close();
      return closed;
    },
  };
  return socket;
}

export const insertFilter = (filter) => ({ event: 'INSERT', schema: 'public', table: 'messages', ...(filter ? { filter } : {}) });

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function decodeJwt(token) {
  const [, payload] = token.split('.');
  return JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
}
