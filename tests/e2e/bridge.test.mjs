// The script bridge on the real program: permission texts, window operations, the global
// shortcut through X, drag regions, the opener through the desktop's default handler, and calls
// that do not carry the run's invoke key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import {
  launchDirect, launchDriven, overlayWindowId, setupSuite, sleep, startupSettled, visibleOverlayWindows, waitFor,
  windowGeometry, x,
} from './harness.mjs';

let suite;
before(async () => {
  suite = await setupSuite();
});
after(async () => {
  await suite?.teardown();
});

// One bridge call from the page, settled into {ok, value} or {ok: false, error, type}.
async function call(driver, cmd, args = {}) {
  return driver.executeAsyncScript(`
    const [cmd, args, done] = arguments;
    window.__ORVANE_IPC__.invoke(cmd, args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error, type: typeof error }));`, cmd, args);
}

async function withProgram(body, home) {
  const session = await launchDriven(suite.display, home ?? (await suite.home()));
  try {
    const id = await overlayWindowId(suite.display);
    await waitFor(() => session.driver.executeScript('return document.readyState === "complete"'),
      { what: 'the overlay page' });
    await body(session, id);
  } finally {
    await session.quit();
  }
}

test('granted commands answer; everything else gets the stated texts as plain strings', async () => {
  await withProgram(async ({ driver }, id) => {
    const before = await windowGeometry(suite.display, id);
    const cases = [
      ['plugin:window|is_visible', {}, { ok: true, value: true }],
      ['plugin:window|title', {}, { ok: true, value: 'orvane-overlay' }],
      ['plugin:window|set_size', { width: 100, height: 100 },
        { ok: false, error: 'Command plugin:window|set_size not allowed by ACL', type: 'string' }],
      ['plugin:window|set_position', { x: 0, y: 0 },
        { ok: false, error: 'Command plugin:window|set_position not allowed by ACL', type: 'string' }],
      ['plugin:global-shortcut|register_all', { shortcuts: ['Ctrl+Q'] },
        { ok: false, error: 'Command plugin:global-shortcut|register_all not allowed by ACL', type: 'string' }],
      ['plugin:global-shortcut|is_registered', { shortcut: 'CommandOrControl+Shift+X' }, { ok: true, value: true }],
      ['plugin:opener|open_path', { path: '/etc/passwd' },
        { ok: false, error: 'Command plugin:opener|open_path not allowed by ACL', type: 'string' }],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' },
        { ok: false, error: 'Not allowed to open url file:///etc/passwd', type: 'string' }],
      ['get_settings', {}, { ok: false, error: 'Command get_settings not found', type: 'string' }],
      ['plugin:menu|new', {}, { ok: false, error: 'Command new not found', type: 'string' }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await call(driver, cmd, args), expected, cmd);
    const after = await windowGeometry(suite.display, id);
    assert.deepEqual([after.x, after.y, after.width, after.height], [before.x, before.y, before.width, before.height]);
  });
});

test('hide, is_visible, show and set_focus act on the X window', async () => {
  await withProgram(async ({ driver }, id) => {
    assert.deepEqual(await call(driver, 'plugin:window|hide'), { ok: true, value: null });
    assert.equal((await windowGeometry(suite.display, id)).mapped, false);
    assert.deepEqual(await call(driver, 'plugin:window|is_visible'), { ok: true, value: false });

    assert.deepEqual(await call(driver, 'plugin:window|show'), { ok: true, value: null });
    assert.deepEqual(await call(driver, 'plugin:window|set_focus'), { ok: true, value: null });
    await waitFor(async () => (await windowGeometry(suite.display, id)).mapped, { what: 'the window mapped again' });
    assert.deepEqual(await call(driver, 'plugin:window|is_visible'), { ok: true, value: true });
    const focused = await waitFor(async () => {
      const focus = (await x(suite.display, 'xdotool', 'getwindowfocus')).trim();
      return focus === id ? focus : null;
    }, { what: 'keyboard focus on the overlay' });
    assert.equal(focused, id);
    const geometry = await windowGeometry(suite.display, id);
    assert.deepEqual([geometry.x, geometry.y], [(1280 - 400) / 2, (800 - 500) / 2], 'shown where it was');
  });
});

test('ctrl+shift+x from X reaches a registered handler as Pressed, then Released', async () => {
  await withProgram(async ({ driver }) => {
    // The overlay page holds the shortcut for its own toggle; take it over for a recorder.
    assert.deepEqual(await call(driver, 'plugin:global-shortcut|unregister_all'), { ok: true, value: null });
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.shortcutEvents = [];
      window.__ORVANE__.globalShortcut
        .register('CommandOrControl+Shift+X', (event) => window.shortcutEvents.push(event))
        .then(() => done(), (err) => done(err));`);
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    const events = await waitFor(async () => {
      const seen = await driver.executeScript('return window.shortcutEvents');
      return seen.length >= 2 ? seen : null;
    }, { what: 'two shortcut events' });
    assert.deepEqual(events.map((e) => e.state), ['Pressed', 'Released']);
    assert.equal(events[0].shortcut, 'CommandOrControl+Shift+X');
    assert.equal(typeof events[0].id, 'number');
    assert.equal(events[1].id, events[0].id);

    // Released shortcuts deliver nothing more.
    assert.deepEqual(await call(driver, 'plugin:global-shortcut|unregister_all'), { ok: true, value: null });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await sleep(500);
    assert.equal((await driver.executeScript('return window.shortcutEvents')).length, 2);
  });
});

test('a shortcut another program holds is refused with a clear message', async () => {
  // A second copy of the program, started first, takes the toggle shortcut for its own page.
  const holder = launchDirect(suite.display, await suite.home());
  try {
    const holderWindow = await overlayWindowId(suite.display);
    await waitFor(async () => {
      await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
      await sleep(300);
      return !(await windowGeometry(suite.display, holderWindow)).mapped;
    }, { what: 'the first copy to hold the shortcut' });
    await withProgram(async ({ driver }) => {
      const result = await call(driver, 'plugin:global-shortcut|is_registered', { shortcut: 'CommandOrControl+Shift+X' });
      assert.deepEqual(result, { ok: true, value: false }, 'the page could not take it either');
      const refused = await driver.executeAsyncScript(`
        const done = arguments[0];
        window.__ORVANE__.globalShortcut.register('CommandOrControl+Shift+X', () => {})
          .then(() => done('registered'), (err) => done(err));`);
      assert.equal(refused,
        'failed to register shortcut "CommandOrControl+Shift+X": another program already uses this shortcut');
    });
  } finally {
    holder.kill('SIGKILL');
  }
});

// Client coordinates in the middle of the widest stretch, along the element's vertical centre,
// where the innermost element is `selector` itself (not a child). The middle keeps clear of the
// shell's edge-resize band at the window border.
async function ownSurfacePoint(driver, selector) {
  return driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    const r = el.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    let best = null, start = null;
    for (let x = Math.ceil(r.left); x <= Math.floor(r.right); x += 1) {
      const own = x < Math.floor(r.right) && document.elementFromPoint(x, y) === el;
      if (own && start === null) start = x;
      if (!own && start !== null) {
        if (!best || x - start > best.width) best = { start, width: x - start };
        start = null;
      }
    }
    return best && { x: best.start + Math.floor(best.width / 2), y };`, selector);
}

async function dragFrom(id, point, dx, dy) {
  const start = await windowGeometry(suite.display, id);
  const sx = start.x + point.x;
  const sy = start.y + point.y;
  await x(suite.display, 'xdotool', 'mousemove', String(sx), String(sy));
  await x(suite.display, 'xdotool', 'mousedown', '1');
  await sleep(300); // the press travels through the page to the window service
  for (let step = 1; step <= 4; step += 1) {
    await x(suite.display, 'xdotool', 'mousemove', String(sx + (dx * step) / 4), String(sy + (dy * step) / 4));
    await sleep(80);
  }
  await x(suite.display, 'xdotool', 'mouseup', '1');
  await sleep(300);
  return start;
}

test('a drag on the header\'s empty space moves the window; a press on the title does not', async () => {
  await withProgram(async ({ driver }, id) => {
    await startupSettled(driver);
    await driver.executeScript(`
      document.getElementById('login-view').style.display = 'none';
      document.getElementById('chat-view').style.display = 'flex';`);
    const empty = await ownSurfacePoint(driver, '.overlay-header');
    const title = await ownSurfacePoint(driver, '.overlay-title');
    assert.ok(empty && title, 'both surfaces can be hit');

    const start = await dragFrom(id, empty, 80, 40);
    const moved = await windowGeometry(suite.display, id);
    assert.deepEqual([moved.x - start.x, moved.y - start.y], [80, 40]);

    await dragFrom(id, title, 60, 60);
    const still = await windowGeometry(suite.display, id);
    assert.deepEqual([still.x, still.y], [moved.x, moved.y]);
  });
});

// A desktop entry that claims https addresses and records what it was given.
async function installRecorder(home) {
  const record = path.join(home, 'opened.txt');
  const script = path.join(home, 'record-url.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  await chmod(script, 0o755);
  await mkdir(path.join(home, 'data', 'applications'), { recursive: true });
  await writeFile(path.join(home, 'data', 'applications', 'orvane-url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n');
  await mkdir(path.join(home, 'config'), { recursive: true });
  await writeFile(path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=orvane-url-recorder.desktop\n' +
    'x-scheme-handler/http=orvane-url-recorder.desktop\n');
  return record;
}

test('open_url hands https addresses to the default handler and refuses file addresses', async () => {
  const home = await suite.home();
  const record = await installRecorder(home);
  await withProgram(async ({ driver }) => {
    const url = 'https://example.org/auth?from=overlay';
    assert.deepEqual(await call(driver, 'plugin:opener|open_url', { url }), { ok: true, value: null });
    const opened = await waitFor(async () => (await readFile(record, 'utf8').catch(() => '')).trim(),
      { what: 'the recorder to run' });
    assert.equal(opened, url);

    assert.deepEqual(await call(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' }),
      { ok: false, error: 'Not allowed to open url file:///etc/passwd', type: 'string' });
    assert.deepEqual(await call(driver, 'plugin:opener|open_url', { url, with: 'firefox' }),
      { ok: false, error: `Not allowed to open url ${url}`, type: 'string' });
    await sleep(500);
    assert.equal((await readFile(record, 'utf8')).trim(), url, 'nothing else was opened');
  }, home);
});

test('a call with a forged invoke key gets no answer and changes nothing', async () => {
  await withProgram(async ({ driver, driverProcess }, id) => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[0];
      const post = (key) => window.webkit.messageHandlers.orvane.postMessage(
        { cmd: 'plugin:window|hide', args: {}, key });
      const answered = (p) => p.then((v) => 'answered: ' + JSON.stringify(v), (e) => 'rejected: ' + e);
      Promise.race([
        Promise.any([answered(post('0'.repeat(64))), answered(post(undefined))]),
        new Promise((resolve) => setTimeout(() => resolve('no answer'), 1500)),
      ]).then(done);`);
    assert.equal(outcome, 'no answer');
    assert.equal((await windowGeometry(suite.display, id)).mapped, true);
    assert.deepEqual(await call(driver, 'plugin:window|is_visible'), { ok: true, value: true });
    const lines = driverProcess.stderrText.split('\n').filter((l) => l.includes('invoke key'));
    assert.equal(lines.length, 2, driverProcess.stderrText);
    for (const line of lines) assert.doesNotMatch(line, /[0-9a-f]{64}/);
  });
});

test('the overlay page toggles the window with the shortcut it registered', async () => {
  await withProgram(async (_session, id) => {
    await waitFor(async () => (await visibleOverlayWindows(suite.display)).includes(id), { what: 'the window' });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => !(await windowGeometry(suite.display, id)).mapped, { what: 'hidden' });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => (await windowGeometry(suite.display, id)).mapped, { what: 'shown again' });
  });
});

test('set_resizable switches the edge band of the frameless window', async () => {
  await withProgram(async ({ driver }, id) => {
    const resizeFromCorner = async () => {
      const g = await windowGeometry(suite.display, id);
      await dragFrom(id, { x: g.width - 2, y: g.height - 2 }, 40, 30);
      return windowGeometry(suite.display, id);
    };
    assert.deepEqual(await call(driver, 'plugin:window|set_resizable', { value: false }), { ok: true, value: null });
    assert.deepEqual(await call(driver, 'plugin:window|is_resizable'), { ok: true, value: false });
    const locked = await resizeFromCorner();
    assert.deepEqual([locked.width, locked.height], [400, 500]);

    assert.deepEqual(await call(driver, 'plugin:window|set_resizable', { value: true }), { ok: true, value: null });
    const unlocked = await resizeFromCorner();
    assert.deepEqual([unlocked.width, unlocked.height], [440, 530]);
  });
});

test('a new document starts without the shortcuts of the one before it', async () => {
  await withProgram(async ({ driver }, id) => {
    const open = async (address, marker) => {
      await driver.executeScript('window.location.href = arguments[0]', address);
      await waitFor(async () => (await driver.getCurrentUrl()).includes(marker), { what: address });
      await waitFor(() => driver.executeScript('return document.readyState === "complete"'), { what: `${address} loaded` });
    };
    const registered = async (shortcut) =>
      (await call(driver, 'plugin:global-shortcut|is_registered', { shortcut })).value;

    // The profile page releases nothing on unload (the overlay does); a shortcut registered there
    // must still not outlive it.
    await open('public-profile.html?userId=nobody', 'userId=nobody');
    assert.equal(await registered('CommandOrControl+Shift+X'), false);
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__ORVANE__.globalShortcut.register('Ctrl+Shift+Y', () => {}).then(() => done(), done);`);
    assert.equal(await registered('Ctrl+Shift+Y'), true);
    await open('public-profile.html?userId=someone', 'userId=someone');
    assert.equal(await registered('Ctrl+Shift+Y'), false);
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await sleep(500);
    assert.equal((await windowGeometry(suite.display, id)).mapped, true, 'the toggle does nothing here');

    // Back on the overlay, its start-up takes the toggle shortcut again.
    await open('index.html', 'index.html');
    await waitFor(async () => (await registered('CommandOrControl+Shift+X')) === true,
      { what: 'the overlay to register again' });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => !(await windowGeometry(suite.display, id)).mapped, { what: 'hidden by the shortcut' });
  });
});
