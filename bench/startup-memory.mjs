#!/usr/bin/env node
// Start-up (launch -> DOMContentLoaded) and total memory (PSS of the whole process tree) of the
// overlay program against a bare GTK + WebKitGTK window showing the same built pages, both measured
// in this run on the same virtual display, alternating, medians of N runs.
//
//   node bench/startup-memory.mjs --program build-test/shell/orvane-overlay \
//        --bare build-test/bench/bare_window --dist build-test/dist [--runs 5] [--settle 3000]
//
// The program must be a test build (ORVANE_AUTOMATION=ON): only those report DOMContentLoaded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    program: { type: 'string' }, bare: { type: 'string' }, dist: { type: 'string' },
    runs: { type: 'string', default: '5' }, settle: { type: 'string', default: '3000' },
  },
});
if (!values.program || !values.bare || !values.dist) {
  console.error('usage: startup-memory.mjs --program PATH --bare PATH --dist DIR [--runs N] [--settle MS]');
  process.exit(2);
}
const runs = Number(values.runs);
const settle = Number(values.settle);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  const all = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    all.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return all;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
    } catch {
      // gone
    }
  }
  return total;
}

async function measure(command, args, env) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-'));
  const started = process.hrtime.bigint();
  const child = spawn(command, args, {
    env: { ...env, HOME: home, XDG_DATA_HOME: `${home}/data`, XDG_CACHE_HOME: `${home}/cache`, ORVANE_BENCH_TRACE: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  const loaded = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('DOMContentLoaded')) resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.on('exit', () => reject(new Error(`${command} ended before DOMContentLoaded`)));
    setTimeout(() => reject(new Error(`${command}: no DOMContentLoaded within 30 s`)), 30000);
  });
  const startupMs = await loaded;
  await sleep(settle);
  const pids = descendants(child.pid);
  const memory = pssKiB(pids);
  for (const pid of pids.reverse()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await once(child, 'exit').catch(() => {});
  rmSync(home, { recursive: true, force: true });
  return { startupMs, pssMiB: memory / 1024, processes: pids.length };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
const [displayNumber] = await once(xvfb.stdout, 'data');
const env = { ...process.env, DISPLAY: `:${String(displayNumber).trim()}` };
const compositor = spawn('xcompmgr', [], { env, stdio: 'ignore' });
await sleep(300);

const results = { program: [], bare: [] };
try {
  for (let i = 0; i < runs; i += 1) {
    // Alternate so neither side always runs on a warmer cache.
    const order = i % 2 === 0 ? ['program', 'bare'] : ['bare', 'program'];
    for (const side of order) {
      const r = side === 'program'
        ? await measure(path.resolve(values.program), [], env)
        : await measure(path.resolve(values.bare), [path.resolve(values.dist)], env);
      results[side].push(r);
    }
  }
} finally {
  compositor.kill();
  xvfb.kill();
}

const row = (name, rs) => ({
  name,
  startup: median(rs.map((r) => r.startupMs)),
  pss: median(rs.map((r) => r.pssMiB)),
  processes: median(rs.map((r) => r.processes)),
});
const program = row('overlay program', results.program);
const bare = row('bare window', results.bare);
console.log(`median of ${runs} runs each, settle ${settle} ms before reading memory`);
console.log('| | launch -> DOMContentLoaded | total PSS | processes |');
console.log('|---|---|---|---|');
for (const r of [program, bare]) {
  console.log(`| ${r.name} | ${r.startup.toFixed(0)} ms | ${r.pss.toFixed(1)} MiB | ${r.processes} |`);
}
console.log(`start-up ratio (program / bare): ${(program.startup / bare.startup).toFixed(3)}  (goal <= 1.0)`);
console.log(`memory ratio (program / bare):   ${(program.pss / bare.pss).toFixed(3)}  (goal <= 0.95)`);
