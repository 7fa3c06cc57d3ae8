// Embedded Postgres (PGlite) behind the small query interface the service uses.
// PGlite is one connection: it serialises queries itself and a transaction holds it exclusively,
// which is exactly the isolation the request handlers need.
import { PGlite } from '@electric-sql/pglite';

function wrapQueryable(target) {
  return {
    async query(sql, params = []) {
      const result = await target.query(sql, params);
      return { rows: result.rows };
    },
    async exec(sql) {
      await target.exec(sql);
    },
  };
}

// No dataDir means an in-memory database that vanishes with the process. `template` is a dump of
// an already initialised cluster to start a new one from (see template-cache.js).
export async function openPglite({ dataDir, template } = {}) {
  const load = template ? { loadDataDir: new Blob([template]) } : {};
  const pg = dataDir ? new PGlite(dataDir, load) : new PGlite(load);
  await pg.waitReady;
  await pg.exec("set timezone to 'UTC'");
  const base = wrapQueryable(pg);
  return {
    kind: dataDir ? 'pglite' : 'pglite-memory',
    ...base,
    async transaction(fn) {
      return pg.transaction((tx) => fn(wrapQueryable(tx)));
    },
    async listen(channel, handler) {
      return pg.listen(channel, handler);
    },
    async dump() {
      const blob = await pg.dumpDataDir('gzip');
      return Buffer.from(await blob.arrayBuffer());
    },
    async close() {
      await pg.close();
    },
  };
}
