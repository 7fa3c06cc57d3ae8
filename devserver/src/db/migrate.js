// Applies the SQL files of migrations/ in name order, each once, recorded in a bookkeeping table.
import { readdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const MIGRATIONS_DIR = fileURLToPath(new URL('../../migrations/', import.meta.url));

export async function migrate(db) {
  const files = (await readdir(MIGRATIONS_DIR)).filter((f) => f.endsWith('.sql')).sort();
  await db.transaction(async (tx) => {
    // Serialises two services starting on the same server database.
    await tx.query('select pg_advisory_xact_lock(7243001)');
    await tx.exec(`
      create schema if not exists devserver;
      create table if not exists devserver.migrations (
        name text primary key,
        applied_at timestamptz not null default now()
      );`);
    const { rows } = await tx.query('select name from devserver.migrations');
    const applied = new Set(rows.map((r) => r.name));
    for (const file of files) {
      if (applied.has(file)) continue;
      const sql = await readFile(path.join(MIGRATIONS_DIR, file), 'utf8');
      await tx.exec(sql);
      await tx.query('insert into devserver.migrations (name) values ($1)', [file]);
    }
  });
}
