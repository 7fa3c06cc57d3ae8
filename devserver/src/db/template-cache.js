// Creating an embedded cluster (initdb inside WebAssembly) takes several seconds; loading a
// dump of an already migrated one takes a fraction of that. In-memory databases (tests, demos)
// therefore start from a cached, migrated template kept in the system's temp directory, keyed by
// the engine version and the migration files, so a changed migration never reuses a stale one.
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, rename, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MIGRATIONS_DIR = fileURLToPath(new URL('../../migrations/', import.meta.url));

async function templateKey() {
  // The package exports no package.json; find it beside the resolved entry point.
  let dir = path.dirname(createRequire(import.meta.url).resolve('@electric-sql/pglite'));
  while (dir !== path.dirname(dir) && !(await readFile(path.join(dir, 'package.json')).catch(() => null))) {
    dir = path.dirname(dir);
  }
  const { version } = JSON.parse(await readFile(path.join(dir, 'package.json'), 'utf8'));
  const hash = createHash('sha256').update(`pglite ${version}\n`);
  for (const file of (await readdir(MIGRATIONS_DIR)).sort()) {
    hash.update(file).update(await readFile(path.join(MIGRATIONS_DIR, file)));
  }
  return hash.digest('hex').slice(0, 16);
}

export async function templatePath() {
  return path.join(os.tmpdir(), 'orvane-devserver', `pglite-template-${await templateKey()}.tgz`);
}

export async function readTemplate() {
  try {
    return await readFile(await templatePath());
  } catch {
    return null;
  }
}

export async function writeTemplate(bytes) {
  const file = await templatePath();
  await mkdir(path.dirname(file), { recursive: true });
  const temp = `${file}.${process.pid}.tmp`;
  await writeFile(temp, bytes);
  await rename(temp, file);
}
