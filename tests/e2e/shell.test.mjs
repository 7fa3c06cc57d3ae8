// The native shell seen from outside: the window X reports, the sign-in view, the style-only
// settings switch, see-through corners, and how the process ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  ROOT_COLOUR, launchDirect, launchDriven, overlayWindowId, pixel, screenshot, setupSuite, startupSettled,
  visibleOverlayWindows, waitFor, windowGeometry, windowProperties, x,
} from './harness.mjs';

const rgb = (hex) => ({ r: parseInt(hex.slice(1, 3), 16), g: parseInt(hex.slice(3, 5), 16), b: parseInt(hex.slice(5, 7), 16) });

let suite;
before(async () => {
  suite = await setupSuite();
});
after(async () => {
  await suite?.teardown();
});

test('the overlay window as X sees it, and its sign-in view', async () => {
  const home = await suite.home();
  const session = await launchDriven(suite.display, home);
  try {
    const { driver } = session;
    const id = await overlayWindowId(suite.display);
    assert.deepEqual(await visibleOverlayWindows(suite.display), [id], 'exactly one window');

    const geometry = await windowGeometry(suite.display, id);
    assert.equal(geometry.width, 400);
    assert.equal(geometry.height, 500);
    assert.equal(geometry.depth, 32, 'an RGBA visual, so the page can be see-through');
    assert.deepEqual([geometry.x, geometry.y], [(1280 - 400) / 2, (800 - 500) / 2], 'centred');

    const props = await windowProperties(suite.display, id);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.doesNotMatch(props, /_NET_WM_STATE_STICKY/, 'not on all workspaces');
    // Motif hints: flags, functions, decorations = 0 (no frame).
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    assert.match(props, /program specified minimum size: 260 by 220/);
    assert.doesNotMatch(props, /program specified maximum size/);

    // Website data (the stored session) lives under the user's data directory, private to them.
    const dataDir = path.join(home, 'data', 'com.dovremaskell.orvane-overlay');
    assert.equal((await stat(dataDir)).mode & 0o777, 0o700);

    await waitFor(async () => (await driver.findElement(By.id('login-view')).isDisplayed()),
      { what: 'the sign-in view' });
    assert.equal(await driver.findElement(By.css('.overlay-login-title')).getText(), 'Welcome back.');
    assert.equal(await driver.findElement(By.css('.overlay-login-submit')).getText(), 'Enter Orvane');
    assert.equal(await driver.findElement(By.id('chat-view')).isDisplayed(), false);
    await screenshot(suite.display, 'sign-in-view.png');

    // The settings panel opens and closes by its label alone; the chat view is made visible here
    // only so that the label can be clicked.
    await startupSettled(driver);
    await driver.executeScript(`
      document.getElementById('login-view').style.display = 'none';
      document.getElementById('chat-view').style.display = 'flex';`);
    const panel = await driver.findElement(By.id('overlay-settings'));
    const label = await driver.findElement(By.id('overlay-settings-button'));
    assert.equal(await panel.isDisplayed(), false);
    await label.click();
    assert.equal(await panel.isDisplayed(), true);
    assert.equal(await label.getCssValue('color'), 'rgb(34, 197, 94)');
    await label.click();
    assert.equal(await panel.isDisplayed(), false);
  } finally {
    await session.quit();
  }
});

test('the desktop shows through the frame\'s rounded corners', async () => {
  const home = await suite.home();
  const program = launchDirect(suite.display, home);
  try {
    const id = await overlayWindowId(suite.display);
    const { x: left, y: top, width, height } = await windowGeometry(suite.display, id);
    // Let the page paint before taking the picture.
    const file = await waitFor(async () => {
      const shot = await screenshot(suite.display, 'see-through.png', { whenPainted: false, settle: 0 });
      return rgb(await pixel(shot, left + width / 2, top + 40)).b < 60 ? shot : null;
    }, { what: 'the page to paint' });
    // The outermost corner pixels lie outside the frame's rounded border: the backdrop shows
    // there, darkened only by the frame's shadow, so its colour keeps the backdrop's proportions.
    const backdrop = rgb(ROOT_COLOUR);
    for (const [px, py] of [[left, top], [left + width - 1, top], [left, top + height - 1],
      [left + width - 1, top + height - 1]]) {
      const seen = rgb(await pixel(file, px, py));
      assert.ok(seen.b > 60, `corner ${px},${py} is lit by the backdrop (${JSON.stringify(seen)})`);
      assert.ok(Math.abs(seen.r / seen.b - backdrop.r / backdrop.b) < 0.08 &&
        Math.abs(seen.g / seen.b - backdrop.g / backdrop.b) < 0.08, `corner ${px},${py} has the backdrop's hue`);
    }
    const inside = rgb(await pixel(file, left + 12, top + height - 12));
    assert.ok(inside.b < 60, `just inside the corner the frame paints (${JSON.stringify(inside)})`);
  } finally {
    program.kill('SIGKILL');
  }
});

test('a see-through page repaints cleanly: half-transparent surfaces stay half transparent, removed boxes leave no trace', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  try {
    const { driver } = session;
    const id = await overlayWindowId(suite.display);
    const { x: left, y: top } = await windowGeometry(suite.display, id);
    await startupSettled(driver);
    await driver.executeScript(`
      document.getElementById('login-view').style.display = 'none';
      document.getElementById('chat-view').style.display = 'flex';
      document.getElementById('overlay-transparent-checkbox').checked = true;
      const box = document.createElement('div');
      box.id = 'probe-box';
      box.style.cssText = 'position:fixed;left:100px;top:200px;width:150px;height:100px;background:#ff0000;z-index:50';
      document.body.appendChild(box);`);
    const at = [left + 170, top + 250];
    const elsewhere = [left + 330, top + 250];
    await waitFor(async () => (await pixel(await screenshot(suite.display, 'repaint.png', { whenPainted: false, settle: 0 }), ...at)) === '#ff0000',
      { what: 'the box to show' });
    await driver.executeScript("document.getElementById('probe-box').style.display = 'none'");
    // Where the box was, the same see-through chat body as next to it: the backdrop through the
    // frame's half-transparent background, neither red nor darkened by repeated painting.
    const settled = await waitFor(async () => {
      const shot = await screenshot(suite.display, 'repaint.png', { whenPainted: false, settle: 0 });
      const [here, there] = [await pixel(shot, ...at), await pixel(shot, ...elsewhere)];
      return here === there ? here : null;
    }, { what: 'the box area to match its surroundings' });
    const seen = rgb(settled);
    assert.ok(seen.b > 80 && seen.r < 60, `the backdrop shows through the chat body (${settled})`);
  } finally {
    await session.quit();
  }
});

test('editing keys act on the focused text field', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  try {
    const { driver } = session;
    const id = await overlayWindowId(suite.display);
    await startupSettled(driver);
    const { x: left, y: top } = await windowGeometry(suite.display, id);
    const key = (...keys) => x(suite.display, 'xdotool', 'key', '--delay', '50', ...keys);
    const value = (field) => driver.executeScript(`return document.getElementById('${field}').value`);
    const rect = (field) => driver.executeScript(`const r = document.getElementById('${field}').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
    const clickField = async (field) => {
      const [fx, fy] = await rect(field);
      await x(suite.display, 'xdotool', 'mousemove', String(left + fx), String(top + fy), 'click', '1');
    };
    // Real key presses from X, as a player types: select all, copy, paste elsewhere, cut, undo, redo.
    await clickField('login-email');
    await x(suite.display, 'xdotool', 'type', '--delay', '20', 'player@orvane.test');
    await waitFor(async () => (await value('login-email')) === 'player@orvane.test', { what: 'typed text' });
    await key('ctrl+a', 'ctrl+c');
    await clickField('login-password');
    await key('ctrl+v');
    await waitFor(async () => (await value('login-password')) === 'player@orvane.test', { what: 'Ctrl+V' });
    await clickField('login-email');
    await key('ctrl+a', 'ctrl+x');
    await waitFor(async () => (await value('login-email')) === '', { what: 'Ctrl+X' });
    await x(suite.display, 'xdotool', 'type', '--delay', '20', 'abc');
    await waitFor(async () => (await value('login-email')) === 'abc', { what: 'typing' });
    await key('ctrl+z');
    await waitFor(async () => (await value('login-email')) === '', { what: 'Ctrl+Z' });
    await key('ctrl+shift+z');
    await waitFor(async () => (await value('login-email')) === 'abc', { what: 'Ctrl+Shift+Z' });
  } finally {
    await session.quit();
  }
});

test('Ctrl+Q and Ctrl+W end the process with status 0', async () => {
  for (const keys of ['ctrl+q', 'ctrl+w']) {
    const program = launchDirect(suite.display, await suite.home());
    const id = await overlayWindowId(suite.display);
    let exited = null;
    program.exited.then((status) => (exited = status));
    // The window may be mapped before GTK takes the focus: repeat the keys until it ends.
    await waitFor(async () => {
      if (exited) return true;
      await x(suite.display, 'xdotool', 'windowfocus', '--sync', id).catch(() => {});
      await x(suite.display, 'xdotool', 'key', keys).catch(() => {});
      return false;
    }, { timeout: 10000, interval: 500, what: `exit on ${keys}` });
    assert.deepEqual(exited, { code: 0, signal: null }, keys);
  }
});

test('without a display the program fails fast with status 101', async () => {
  const env = { ...suite.display.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = launchDirect({ env }, await suite.home());
  const { code } = await program.exited;
  assert.equal(code, 101);
  assert.match(program.output, /error occurred while running the application/);
});
