// One small query interface over two drivers:
//   query(sql, params) -> { rows }, exec(multiStatementSql), transaction(async tx => ...),
//   listen(channel, handler(payload)) -> unlisten(), close(), kind.
// Errors keep the server's SQLSTATE in `code` plus `detail` and `hint`.
import { readdir } from 'node:fs/promises';
import { openPglite } from './pglite-driver.js';
import { openPostgres } from './postgres-driver.js';
import { migrate } from './migrate.js';
import { readTemplate, writeTemplate } from './template-cache.js';

// Opens the configured database and brings its schema up to date.
export async function openDatabase({ databaseUrl, dataDir, memory } = {}) {
  if (databaseUrl) {
    const db = await openPostgres({ databaseUrl });
    await migrate(db);
    return db;
  }
  // A new cluster starts from the cached template when there is one; an existing one as it is.
  const isNew = memory || !(await readdir(dataDir).catch(() => [])).length;
  const template = isNew ? await readTemplate() : null;
  const db = await openPglite({ dataDir: memory ? undefined : dataDir, template });
  await migrate(db);
  if (isNew && !template) await writeTemplate(await db.dump()).catch(() => {});
  return db;
}

// Runs fn inside a transaction as the given database role with the caller's JWT claims visible
// to row rules through current_setting('request.jwt.claims').
export async function asCaller(db, { role, claims }, fn) {
  return db.transaction(async (tx) => {
    await tx.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [
      role,
      JSON.stringify(claims ?? {}),
    ]);
    return fn(tx);
  });
}
