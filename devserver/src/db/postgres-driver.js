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

  async function ensureListenClient() {
    if (listenClient) return listenClient;
    const client = new pg.Client({ connectionString: databaseUrl, options: '-c TimeZone=UTC' });
    await client.connect();
    client.on('notification', (msg) => {
      for (const handler of listeners.get(msg.channel) ?? []) handler(msg.payload);
    });
    client.on('error', () => {});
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
        // Channel names are fixed identifiers of this service, never outside input.
        await client.query(`listen "${channel.replaceAll('"', '""')}"`);
      }
      listeners.get(channel).add(handler);
      return async () => {
        listeners.get(channel)?.delete(handler);
      };
    },
    async close() {
      if (listenClient) await listenClient.end().catch(() => {});
      await pool.end();
    },
  };
}
