#!/usr/bin/env node
// Builds the pages into the directory that becomes the compiled-in resource set.
//
//   node tools/build-pages.mjs --out DIR [--settings JSON]
//
// The settings JSON holds SUPABASE_URL, SUPABASE_ANON_KEY, SITE_BASE_URL and GLOBAL_CHANNEL_ID;
// they reach the page scripts as the constant ORVANE_BUILD_SETTINGS.
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile, copyFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pages = path.join(root, 'pages');

const { values } = parseArgs({
  options: { out: { type: 'string' }, settings: { type: 'string', default: '{}' },
    'settings-file': { type: 'string' },
  },
});
if (!values.out) {
  console.error('usage: build-pages.mjs --out DIR [--settings JSON]');
  process.exit(2);
}
const out = path.resolve(values.out);
const settings = JSON.parse(
  values['settings-file'] ? await readFile(values['settings-file'], 'utf8') : values.settings,
);
for (const key of Object.keys(settings)) {
  if (!['SUPABASE_URL', 'SUPABASE_ANON_KEY', 'SITE_BASE_URL', 'GLOBAL_CHANNEL_ID'].includes(key)) {
    console.error(`build-pages: unknown setting ${key}`);
    process.exit(2);
  }
}

const common = {
  bundle: true,
  minify: true,
  legalComments: 'none',
  target: ['es2022'],
  define: { ORVANE_BUILD_SETTINGS: JSON.stringify(settings) },
  logLevel: 'warning',
  absWorkingDir: root,
};

// Builds one bundle and returns the written file's path relative to `out`.
async function bundle(options) {
  const result = await build({ ...common, ...options, outdir: out, metafile: true, write: true });
  const outputs = Object.keys(result.metafile.outputs);
  if (outputs.length !== 1) throw new Error(`expected one output, got ${outputs.join(', ')}`);
  return '/' + path.relative(out, path.resolve(root, outputs[0])).split(path.sep).join('/');
}

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });

// Overlay page: hashed script and style sheet under /assets/, named by the document.
const script = await bundle({
  entryPoints: { index: path.join(pages, 'overlay/main.js') },
  entryNames: 'assets/[name]-[hash]',
  format: 'esm',
});
const style = await bundle({
  entryPoints: { index: path.join(pages, 'overlay/overlay.css') },
  entryNames: 'assets/[name]-[hash]',
});
let html = await readFile(path.join(pages, 'index.html'), 'utf8');
for (const [source, built] of [['/assets/index.js', script], ['/assets/index.css', style]]) {
  if (!html.includes(`"${source}"`)) throw new Error(`index.html does not name ${source}`);
  html = html.replace(`"${source}"`, `"${built}"`);
}
await writeFile(path.join(out, 'index.html'), html);

// Profile page: fixed absolute names, plus the classic-script backend client it loads.
await bundle({ entryPoints: { 'public-profile': path.join(pages, 'public-profile.js') }, format: 'esm' });
await bundle({ entryPoints: { 'public-profile': path.join(pages, 'public-profile.css') } });
await copyFile(path.join(pages, 'public-profile.html'), path.join(out, 'public-profile.html'));
await bundle({
  entryPoints: { 'backend-client': path.join(pages, 'backend/global.js') },
  format: 'iife',
});

if (!existsSync(path.join(out, 'index.html'))) throw new Error('page build left no index.html');
