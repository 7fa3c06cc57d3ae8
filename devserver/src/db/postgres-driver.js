// A PostgreSQL server reached through a connection URL, behind the same interface as PGlite.
import pg from 'pg';

// Rows come back as the server's text for the types whose JS parsing would lose information
// or differ from the embedded driver; the service renders JSON in SQL anyway.
const keepText = (value) => value;
const types = {
  getTypeParser(oid, format) {
    // 1082 date, 1114 timestamp, 1184 timestamptz, 20 int8
    if ([1082, 1114, 1184].includes(oid)) return keepText;
    return pg.types.getTypeParser(oid, format);
  },
};

function wrapClient(client) {
  return {
    async query(sql, params = []) {
      const result = await client.query({ text: sql, values: params, types });
      return { rows: result.rows };
    },
    async exec(sql) {
      await client.query(sql);
    },
  };
}

export async function openPostgres({ databaseUrl, maxConnections = 10 }) {
  const pool = new pg.Pool({ connectionString: databaseUrl, max: maxConnections, options: '-c TimeZone=UTC' });
  // A broken idle connection must not take the process down; the next checkout reconnects.
  pool.on('error', () => {});
  await pool.query('select 1');
  const listeners = new Map();
  let listenClient = null;
  let closing = false;
  let reconnectTimer = null;

  // Channel names are fixed identifiers of this service, never outside input.
  const listenSql = (channel) => `listen "${channel.replaceAll('"', '""')}"`;

  // One dedicated connection receives notifications. When it breaks it is replaced and every
  // channel listened to again; notifications sent in between are lost, as with any restart.
  function scheduleReconnect() {
    if (closing || reconnectTimer) return;
    reconnectTimer = setTimeout(async () => {
      reconnectTimer = null;
      try {
        const next = await ensureListenClient();
        for (const channel of listeners.keys()) await next.query(listenSql(channel));
      } catch {
        scheduleReconnect();
      }
    }, 1000);
    reconnectTimer.unref?.();
  }

  async function ensureListenClient() {
    if (listenClient) return listenClient;
    const client = new pg.Client({ connectionString: databaseUrl, options: '-c TimeZone=UTC' });
    client.on('notification', (msg) => {
      for (const handler of listeners.get(msg.channel) ?? []) handler(msg.payload);
    });
    const replace = () => {
      if (listenClient !== client) return;
      listenClient = null;
      client.end().catch(() => {});
      scheduleReconnect();
    };
    client.on('error', replace);
    client.on('end', replace);
    await client.connect();
    listenClient = client;
    return client;
  }

  return {
    kind: 'postgres',
    async query(sql, params = []) {
      const result = await pool.query({ text: sql, values: params, types });
      return { rows: result.rows };
    },
    async exec(sql) {
      await pool.query(sql);
    },
    async transaction(fn) {
      const client = await pool.connect();
      try {
        await client.query('begin');
        const value = await fn(wrapClient(client));
        await client.query('commit');
        return value;
      } catch (err) {
        await client.query('rollback').catch(() => {});
        throw err;
      } finally {
        client.release();
      }
    },
    async listen(channel, handler) {
      const client = await ensureListenClient();
      if (!listeners.has(channel)) {
        listeners.set(channel, new Set());
        await client.query(listenSql(channel));
      }
      listeners.get(channel).add(handler);
      return async () => {
        listeners.get(channel)?.delete(handler);
      };
    },
    async close() {
      closing = true;
      clearTimeout(reconnectTimer);
      const client = listenClient;
      listenClient = null;
      if (client) await client.end().catch(() => {});
      await pool.end();
    },
  };
}
