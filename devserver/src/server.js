// Assembles the service: storage, keys, auth, tables, realtime and the site routes on one
// loopback address.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { acquireDataDirLock } from './data-dir-lock.js';
import { fileURLToPath } from 'node:url';

import { openDatabase } from './db/index.js';
import { loadCatalog } from './catalog.js';
import { generateKeys, loadOrCreateKeys } from './keys.js';
import { createTokenService } from './jwt.js';
import { createAccounts } from './accounts.js';
import { createAuthRoutes } from './auth-routes.js';
import { createRestRoutes } from './rest.js';
import { createRealtime } from './realtime.js';
import { createModeration, DEFAULT_MAX_MESSAGE_LENGTH } from './moderation.js';
import { createSiteRoutes } from './site-routes.js';
import { createHelpers, GLOBAL_CHANNEL_ID } from './helpers.js';
import { seedDemo, startSimulator } from './demo.js';
import { BodyTooLarge, handleCors, sendJson } from './http-util.js';
import { createTestHooks, createTestHookRoutes } from './test-hooks.js';

export const DEFAULT_PORT = 54321;
export const DEFAULT_DATA_DIR = fileURLToPath(new URL('../.data/', import.meta.url));
export const APP_ORIGIN = 'orvane://localhost';
const DEFAULT_WORD_LIST = fileURLToPath(new URL('../config/blocked-words.txt', import.meta.url));

export function readWordList(file) {
  return readFileSync(file, 'utf8')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'));
}

export const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1']);
export const isLoopback = (host) => LOOPBACK_HOSTS.has(host) || /^127\.\d+\.\d+\.\d+$/.test(host);

export function settingsFor(url, anonKey) {
  return { SUPABASE_URL: url, SUPABASE_ANON_KEY: anonKey, SITE_BASE_URL: url, GLOBAL_CHANNEL_ID };
}

function makeLogger(log) {
  if (typeof log === 'function') return log;
  if (log) return (record) => process.stdout.write(`${JSON.stringify({ time: new Date().toISOString(), ...record })}\n`);
  return null;
}

export async function startDevServer(options = {}) {
  const opts = {
    port: DEFAULT_PORT,
    host: '127.0.0.1',
    memory: false,
    databaseUrl: null,
    tokenLifetime: 3600,
    seedDemo: false,
    simulate: 0,
    testHooks: false,
    log: false,
    maxMessageLength: DEFAULT_MAX_MESSAGE_LENGTH,
    idleTimeoutMs: 60_000,
    allowedOrigins: [APP_ORIGIN],
    bcryptRounds: 10,
    ...options,
  };
  if (!isLoopback(opts.host)) throw new Error(`refusing to listen on ${opts.host}: loopback addresses only`);
  if (!Number.isInteger(opts.tokenLifetime) || opts.tokenLifetime < 1) throw new Error('tokenLifetime must be a positive integer');
  // An in-memory run without an explicit data directory keeps nothing on disk, keys included.
  const dataDir = opts.dataDir ?? (opts.memory ? null : DEFAULT_DATA_DIR);
  const blockedWords = opts.blockedWords ?? readWordList(opts.blockedWordsFile ?? DEFAULT_WORD_LIST);
  const log = makeLogger(opts.log);

  const keys = dataDir ? await loadOrCreateKeys(dataDir) : await generateKeys();
  const embeddedDir = !opts.databaseUrl && !opts.memory ? path.join(dataDir, 'pglite') : null;
  // The embedded database is one process's files: a second service on them would corrupt them.
  const releaseLock = embeddedDir ? await acquireDataDirLock(dataDir) : () => {};
  let db;
  try {
    db = await openDatabase({ databaseUrl: opts.databaseUrl, dataDir: embeddedDir, memory: opts.memory });
  } catch (err) {
    releaseLock();
    throw err;
  }
  const catalog = await loadCatalog(db);

  const hooks = createTestHooks();
  const server = http.createServer();
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  const tokens = createTokenService({ jwtSecret: keys.jwtSecret, issuer: 'orvane-devserver/auth/v1' });
  const anonClaims = (await tokens.verify(keys.anonKey)).claims;
  const verifiedKeys = new Set([keys.anonKey]);
  async function verifyApiKey(key) {
    if (typeof key !== 'string' || !key) return false;
    if (verifiedKeys.has(key)) return true;
    const verified = await tokens.verify(key);
    return !verified.error && (verified.claims.role === 'anon' || verified.claims.role === 'service_role');
  }

  const accounts = createAccounts({ db, tokens, tokenLifetime: opts.tokenLifetime, bcryptRounds: opts.bcryptRounds });
  const moderation = createModeration({ db, blockedWords, maxLength: opts.maxMessageLength });
  const helpers = createHelpers({ db, accounts, moderation, catalog });
  const handleAuth = createAuthRoutes({ accounts, tokens, hooks });
  const handleRest = createRestRoutes({ db, catalog, tokens, anonClaims });
  const site = createSiteRoutes({ accounts, moderation, log });
  const realtime = createRealtime({ db, tokens, verifyApiKey, catalog, hooks, log, idleTimeoutMs: opts.idleTimeoutMs });
  const handleTestHook = opts.testHooks ? createTestHookRoutes({ hooks, realtime }) : null;
  await realtime.start();

  async function requireApiKey(req, res, url) {
    const key = req.headers.apikey ?? url.searchParams.get('apikey');
    if (key === undefined || key === null) {
      sendJson(res, 401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
      return false;
    }
    if (!(await verifyApiKey(key))) {
      sendJson(res, 401, { message: 'Invalid API key', hint: 'Use the anonymous key printed by --print-settings.' });
      return false;
    }
    return true;
  }

  async function route(req, res, requestUrl) {
    const pathname = requestUrl.pathname;
    if (pathname === '/auth/v1' || pathname.startsWith('/auth/v1/')) {
      if (await requireApiKey(req, res, requestUrl)) await handleAuth(req, res, requestUrl, pathname.slice('/auth/v1'.length));
      return;
    }
    if (pathname.startsWith('/rest/v1/')) {
      if (!(await requireApiKey(req, res, requestUrl))) return;
      let relation;
      try {
        relation = decodeURIComponent(pathname.slice('/rest/v1/'.length));
      } catch {
        relation = '';
      }
      await handleRest(req, res, requestUrl, relation);
      return;
    }
    if (pathname === '/api/moderation') return site.handleModeration(req, res);
    if (pathname === '/auth') return site.handleSignupPage(req, res);
    if (handleTestHook && pathname.startsWith('/__test/')) return handleTestHook(req, res, pathname);
    sendJson(res, 404, { message: 'Not found' });
  }

  server.on('request', (req, res) => {
    const started = performance.now();
    let requestUrl;
    try {
      requestUrl = new URL(req.url, 'http://127.0.0.1');
    } catch {
      sendJson(res, 400, { message: 'Bad request' });
      return;
    }
    // The path only: query strings can carry keys, and bodies carry passwords and tokens.
    res.on('finish', () =>
      log?.({ method: req.method, path: requestUrl.pathname, status: res.statusCode, ms: Math.round(performance.now() - started) }),
    );
    if (handleCors(req, res, opts.allowedOrigins)) return;
    route(req, res, requestUrl).catch((err) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (err instanceof BodyTooLarge) {
        sendJson(res, 413, { code: 'PGRST413', details: null, hint: null, message: 'Request body is larger than 1 MiB' });
        return;
      }
      log?.({ event: 'error', path: requestUrl.pathname, error: err.message });
      sendJson(res, 500, { message: 'Internal server error' });
    });
  });

  server.on('upgrade', (req, socket, head) => {
    let requestUrl;
    try {
      requestUrl = new URL(req.url, 'http://127.0.0.1');
    } catch {
      socket.destroy();
      return;
    }
    const logUpgrade = (status) => log?.({ method: req.method, path: requestUrl.pathname, status, upgrade: true });
    if (requestUrl.pathname !== '/realtime/v1/websocket') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      logUpgrade(404);
      return;
    }
    realtime.upgrade(req, socket, head, requestUrl).then(logUpgrade, () => socket.destroy());
  });

  // Everything is in place before the port opens, so the first request is served like any other.
  let demoAccount = null;
  let simulator = null;
  let address;
  try {
    if (opts.seedDemo) demoAccount = await seedDemo({ helpers, accounts, dataDir });
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(opts.port, opts.host, resolve);
    });
    address = server.address();
    if (opts.simulate > 0) simulator = await startSimulator({ db, helpers, moderation, perMinute: opts.simulate, log });
  } catch (err) {
    server.close();
    await realtime.close();
    await db.close();
    releaseLock();
    throw err;
  }
  const hostText = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  const url = `http://${hostText}:${address.port}`;

  let closed = false;
  return {
    url,
    port: address.port,
    anonKey: keys.anonKey,
    settings: settingsFor(url, keys.anonKey),
    dataDir,
    db,
    demoAccount,
    testHooks: {
      dropSockets: () => realtime.dropAllSockets(),
      failAuth: (count) => hooks.failAuth(count),
      setAnswerHeartbeats: (answer) => hooks.setAnswerHeartbeats(answer),
    },
    realtimeSocketCount: () => realtime.socketCount(),
    ...helpers,
    async close() {
      if (closed) return;
      closed = true;
      simulator?.stop();
      await realtime.close();
      await new Promise((resolve) => {
        server.close(resolve);
        for (const s of sockets) s.destroy();
      });
      await db.close();
      releaseLock();
    },
  };
}

