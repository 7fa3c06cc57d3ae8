#!/usr/bin/env node
// Starts the local Orvane service. See --help.
import path from 'node:path';
import { parseArgs } from 'node:util';
import { DEFAULT_DATA_DIR, DEFAULT_PORT, isLoopback, readWordList, settingsFor, startDevServer } from '../src/server.js';
import { loadOrCreateKeys } from '../src/keys.js';

const USAGE = `Usage: node devserver/bin/devserver.js [options]

  --port N               port on 127.0.0.1 (default ${DEFAULT_PORT}; 0 picks a free one)
  --host ADDR            loopback address to listen on (default 127.0.0.1)
  --data-dir DIR         keys, demo account and the embedded database (default devserver/.data)
  --memory               keep the database in memory (keys still live in the data directory)
  --database-url URL     use a PostgreSQL server instead of the embedded database
  --token-lifetime S     access token lifetime in seconds (default 3600)
  --blocked-words FILE   moderation word list, one word or phrase per line
  --max-message-length N longest message moderation approves (default 500)
  --seed-demo            create the demo account (random password, stored and printed)
  --simulate RATE        bots post RATE messages per minute through moderation
  --test-hooks           enable the POST /__test/... fault injection routes
  --quiet                no request log
  --print-settings       print the overlay's build settings as JSON and exit
  --help                 this text
`;

function fail(message) {
  process.stderr.write(`devserver: ${message}\n\n${USAGE}`);
  process.exit(2);
}

let values;
try {
  ({ values } = parseArgs({
    options: {
      port: { type: 'string' },
      host: { type: 'string' },
      'data-dir': { type: 'string' },
      memory: { type: 'boolean' },
      'database-url': { type: 'string' },
      'token-lifetime': { type: 'string' },
      'blocked-words': { type: 'string' },
      'max-message-length': { type: 'string' },
      'seed-demo': { type: 'boolean' },
      simulate: { type: 'string' },
      'test-hooks': { type: 'boolean' },
      quiet: { type: 'boolean' },
      'print-settings': { type: 'boolean' },
      help: { type: 'boolean' },
    },
    strict: true,
  }));
} catch (err) {
  fail(err.message);
}
if (values.help) {
  process.stdout.write(USAGE);
  process.exit(0);
}

function integer(name, text, min) {
  if (text === undefined) return undefined;
  if (!/^\d+$/.test(text) || Number(text) < min) fail(`--${name} needs a whole number of at least ${min}`);
  return Number(text);
}

const port = integer('port', values.port, 0) ?? DEFAULT_PORT;
if (port > 65535) fail('--port must be at most 65535');
const host = values.host ?? '127.0.0.1';
if (!isLoopback(host)) fail(`--host ${host} is not a loopback address`);
const dataDir = path.resolve(values['data-dir'] ?? DEFAULT_DATA_DIR);
const simulate = values.simulate === undefined ? 0 : Number(values.simulate);
if (!Number.isFinite(simulate) || simulate < 0) fail('--simulate needs a rate in messages per minute');

if (values['print-settings']) {
  let anonKey;
  try {
    ({ anonKey } = await loadOrCreateKeys(dataDir));
  } catch (err) {
    process.stderr.write(`devserver: ${err.message}\n`);
    process.exit(1);
  }
  const hostText = host.includes(':') ? `[${host}]` : host;
  process.stdout.write(`${JSON.stringify(settingsFor(`http://${hostText}:${port}`, anonKey))}\n`);
  process.exit(0);
}

let blockedWords;
if (values['blocked-words']) {
  try {
    blockedWords = readWordList(values['blocked-words']);
  } catch (err) {
    fail(`cannot read --blocked-words: ${err.message}`);
  }
}

let server;
try {
  server = await startDevServer({
    port,
    host,
    dataDir,
    memory: Boolean(values.memory),
    databaseUrl: values['database-url'] ?? null,
    tokenLifetime: integer('token-lifetime', values['token-lifetime'], 1) ?? 3600,
    maxMessageLength: integer('max-message-length', values['max-message-length'], 1),
    blockedWords,
    seedDemo: Boolean(values['seed-demo']),
    simulate,
    testHooks: Boolean(values['test-hooks']),
    log: !values.quiet,
  });
} catch (err) {
  process.stderr.write(`devserver: cannot start: ${err.message}\n`);
  process.exit(1);
}

// Status lines go to stderr so stdout stays one JSON log line per request.
const say = (line) => process.stderr.write(`${line}\n`);
say(`Orvane devserver listening on ${server.url}${values['database-url'] ? ' (PostgreSQL server)' : values.memory ? ' (in-memory database)' : ` (data in ${dataDir})`}`);
say(`Settings: ${JSON.stringify(server.settings)}`);
if (server.demoAccount) {
  say(`Demo account: ${server.demoAccount.email}  password: ${server.demoAccount.password}`);
}
if (simulate > 0) say(`Chat simulator: ${simulate} messages per minute`);
if (values['test-hooks']) say('Test hooks enabled: POST /__test/drop-sockets, /__test/fail-auth, /__test/heartbeats');

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await server.close().catch(() => {});
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
