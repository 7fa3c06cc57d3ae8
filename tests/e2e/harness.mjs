// End-to-end harness: the real program under Xvfb (with a compositor, so see-through is real),
// driven through WebKitWebDriver, talking to the local service.
//
// Environment (set by scripts/test):
//   ORVANE_BINARY        the test build of the program (automation compiled in)
//   ORVANE_E2E_PORT      the loopback port the test build's pages were built to talk to
//   ORVANE_E2E_DATA_DIR  the service data directory whose keys the test build carries
//   ORVANE_ARTIFACTS     where screenshots go (default: artifacts/)
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

const execFileAsync = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BINARY = process.env.ORVANE_BINARY ?? path.join(root, 'build-test/shell/orvane-overlay');
export const ARTIFACTS = process.env.ORVANE_ARTIFACTS ?? path.join(root, 'artifacts');
export const ROOT_COLOUR = '#3366cc';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Polls `probe` until it returns a truthy value; the harness's only waiting primitive.
export async function waitFor(probe, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

function spawnQuiet(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (chunk) => {
    child.stderrText += chunk;
  });
  return child;
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await Promise.race([once(child, 'exit'), sleep(3000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// An X server of our own with a coloured root window and a compositing manager.
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const [number] = await Promise.race([
    once(xvfb.stdout, 'data'),
    sleep(10000).then(() => {
      throw new Error('Xvfb did not start');
    }),
  ]);
  const display = `:${String(number).trim()}`;
  const env = { ...process.env, DISPLAY: display };
  // The "desktop" is a full-screen window in one colour, mapped first so everything else lies
  // above it (xcompmgr paints its own grey instead of a plain root colour).
  const image = path.join(os.tmpdir(), `orvane-backdrop-${process.pid}.png`);
  execFileSync('convert', ['-size', '1280x800', `xc:${ROOT_COLOUR}`, image]);
  const backdrop = spawnQuiet('display', ['-geometry', '+0+0', '-borderwidth', '0', '-title', 'backdrop', image], env);
  const compositor = spawnQuiet('xcompmgr', [], env);
  await waitFor(async () => (await x({ env }, 'xdotool', 'search', '--onlyvisible', '--name', '^backdrop$')).trim(),
    { what: 'the backdrop window' });
  return {
    display,
    env,
    async stop() {
      await stopProcess(backdrop);
      await stopProcess(compositor);
      await stopProcess(xvfb);
    },
  };
}

// The local service on the port the test build was made for, with a fresh in-memory database.
export async function startService(options = {}) {
  const { startDevServer } = await import('../../devserver/src/index.js');
  const port = Number(process.env.ORVANE_E2E_PORT ?? 54329);
  const dataDir = process.env.ORVANE_E2E_DATA_DIR ?? path.join(root, 'build-test/devserver-data');
  return startDevServer({ port, dataDir, memory: true, testHooks: true, bcryptRounds: 4, ...options });
}

// A private home for the program: website data (the stored session) lives under it.
export async function makeHome() {
  const home = await mkdtemp(path.join(os.tmpdir(), 'orvane-e2e-home-'));
  await mkdir(path.join(home, 'data'), { recursive: true });
  return home;
}

export function programEnv(display, home, extra = {}) {
  return {
    ...display.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    ...extra,
  };
}

// The program started directly, without automation: the release behaviour, exit status visible.
export function launchDirect(display, home, extraEnv = {}) {
  const child = spawn(BINARY, [], { env: programEnv(display, home, extraEnv), stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (c) => (child.output += c));
  child.stderr.on('data', (c) => (child.output += c));
  child.exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  return child;
}

// The program started by WebKitWebDriver. Returns { driver, quit(), driverProcess }.
export async function launchDriven(display, home, extraEnv = {}) {
  const port = await freePort();
  const driverProcess = spawnQuiet('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
    programEnv(display, home, extraEnv));
  await waitFor(async () => {
    const res = await fetch(`http://127.0.0.1:${port}/status`);
    return res.ok;
  }, { what: 'WebKitWebDriver' });
  let driver;
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'orvane-overlay',
        'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] },
      })
      .build();
  } catch (error) {
    await stopProcess(driverProcess);
    throw error;
  }
  return {
    driver,
    driverProcess,
    async quit() {
      try {
        await driver.quit();
      } catch {
        // the program may already have ended (exit button, Ctrl+Q)
      }
      await stopProcess(driverProcess);
    },
  };
}

// Start-up ends with a view switch once the stored session has been looked for; a test that
// rearranges the views waits for it, or the page switches back under it.
export async function startupSettled(driver) {
  await waitFor(() => driver.executeScript(
    "return ['login-view', 'chat-view'].some((id) => document.getElementById(id).style.display === 'flex')"),
  { what: 'the start-up view switch' });
}

export async function x(display, command, ...args) {
  const { stdout } = await execFileAsync(command, args, { env: display.env });
  return stdout;
}

// The overlay's top-level X window (the one with the title, not GTK's hidden leader).
export async function overlayWindowId(display) {
  return waitFor(async () => {
    const out = await x(display, 'xdotool', 'search', '--onlyvisible', '--name', '^orvane-overlay$');
    return out.trim().split('\n').filter(Boolean)[0];
  }, { what: 'the overlay window' });
}

export async function visibleOverlayWindows(display) {
  try {
    const out = await x(display, 'xdotool', 'search', '--onlyvisible', '--name', '^orvane-overlay$');
    return out.trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function windowGeometry(display, id) {
  const out = await x(display, 'xwininfo', '-id', id);
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    depth: num('Depth'),
    mapped: /Map State: IsViewable/.test(out),
  };
}

export async function windowProperties(display, id) {
  return x(display, 'xprop', '-id', id);
}

// A picture of the whole screen. By default it waits for the overlay's first frame and then lets
// the page settle: under automation the web view may present a change a moment after the DOM has
// it. Probes that poll pixels pass { whenPainted: false, settle: 0 }.
export async function screenshot(display, name, { whenPainted = true, settle = 1500 } = {}) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  if (whenPainted) {
    // The window is mapped a moment before its first frame: wait until the page shows over the
    // backdrop, then let it settle once more.
    const { x: left, y: top, width } = await windowGeometry(display, await overlayWindowId(display));
    await waitFor(async () => {
      await x(display, 'import', '-window', 'root', file);
      return (await pixel(file, left + width / 2, top + 60)) !== ROOT_COLOUR;
    }, { what: 'the overlay to paint' });
  }
  await sleep(settle);
  await x(display, 'import', '-window', 'root', file);
  return file;
}

// One RGB pixel of a screenshot, read with ImageMagick.
export async function pixel(file, px, py) {
  const { stdout } = await execFileAsync('convert', [file, '-crop', `1x1+${px}+${py}`, '-depth', '8', 'txt:-']);
  const match = stdout.match(/#([0-9A-Fa-f]{6})/);
  return `#${match[1].toLowerCase()}`;
}

// Per-file fixture: a display and a service, torn down after the file's tests.
export async function setupSuite(t, serviceOptions) {
  const display = await startDisplay();
  let service;
  try {
    service = await startService(serviceOptions);
  } catch (error) {
    await display.stop();
    throw error;
  }
  const homes = [];
  const suite = {
    display,
    service,
    async home() {
      const home = await makeHome();
      homes.push(home);
      return home;
    },
    async teardown() {
      await service.close();
      await display.stop();
      // The web process may still be writing its caches for a moment after the program ended.
      await Promise.all(homes.map((h) => rm(h, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })));
    },
  };
  return suite;
}

export { writeFile };
