// The author menu, the profile card and the profile page on the real program against the local
// service: block and unblock, report, the card of a seeded profile, the profile page with its
// tabs, and the way back to a freshly started overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import {
  launchDriven, overlayWindowId, screenshot, setupSuite, visibleOverlayWindows, waitFor, x, sleep,
} from './harness.mjs';

let suite;
let viewer;
let author;
let message;

const AUTHOR_PROFILE = {
  xp_level: 12,
  xp_title: 'Raider',
  xp_total: 1200,
  classic_name: 'Thrall',
  classic_level: 60,
  classic_race: 'Orc',
  classic_class: 'Shaman',
  classic_realm: 'Stormrage',
  classic_region: 'EU',
  joined_at: '2025-03-05T12:00:00Z',
  status_text: 'Raiding tonight',
  about: 'Shaman main since launch.',
};

before(async () => {
  suite = await setupSuite();
  viewer = await suite.service.createUser({ displayName: 'Viewer' });
  author = await suite.service.createUser({ displayName: 'Kestrel', profile: AUTHOR_PROFILE });
  message = await suite.service.insertMessage({ userId: author.id, content: 'For the Horde' });
});
after(async () => {
  await suite?.teardown();
});

async function signIn(driver) {
  await waitFor(async () => driver.findElement(By.id('login-view')).isDisplayed(), { what: 'the sign-in view' });
  await driver.findElement(By.id('login-email')).sendKeys(viewer.email);
  await driver.findElement(By.id('login-password')).sendKeys(viewer.password);
  await driver.findElement(By.css('#login-form .overlay-login-submit')).click();
  await waitForAuthorName(driver);
}

async function waitForAuthorName(driver) {
  return waitFor(async () => {
    for (const span of await driver.findElements(By.css('#messages .msg-author'))) {
      if ((await span.getText()).trim() === 'Kestrel') return span;
    }
    return null;
  }, { what: "the author's name in the chat pane" });
}

async function systemLines(driver) {
  return driver.executeScript(
    "return Array.from(document.querySelectorAll('#messages .msg-system'), (p) => p.textContent);",
  );
}

async function waitForSystemLine(driver, text) {
  await waitFor(async () => (await systemLines(driver)).includes(`[system] ${text}`), { what: `"${text}"` });
}

async function popupShown(driver, id) {
  return driver.executeScript(
    'const el = document.getElementById(arguments[0]); return !!el && el.style.display === "block";',
    id,
  );
}

async function menuButton(driver, text) {
  const buttons = await driver.findElements(By.css('#orvane-user-menu button'));
  for (const button of buttons) {
    if ((await button.getText()) === text) return button;
  }
  throw new Error(`no menu button "${text}"`);
}

async function blockButtonState(driver) {
  return driver.executeScript(`
    const b = document.querySelectorAll('#orvane-user-menu button')[4];
    return [b.textContent, b.getAttribute('data-block-state')];`);
}

// Clicks the author's name and waits until the menu's block check has answered. With the
// settings panel open the name lies under the panel, so the click is then dispatched by script.
async function openMenu(driver, { underSettings = false } = {}) {
  const name = await waitForAuthorName(driver);
  if (underSettings) await driver.executeScript('arguments[0].click();', name);
  else await name.click();
  await waitFor(async () => popupShown(driver, 'orvane-user-menu'), { what: 'the author menu' });
  return waitFor(async () => {
    const [text, state] = await blockButtonState(driver);
    return state ? text : null;
  }, { what: 'the block check' });
}

test('author menu: placement, block and unblock, report, muted entries, Escape and outside clicks', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  const { driver } = session;
  try {
    await signIn(driver);

    assert.equal(await openMenu(driver), 'Block user');
    const placement = await driver.executeScript(`
      const r = document.querySelector('#messages .msg-author').getBoundingClientRect();
      const m = document.getElementById('orvane-user-menu');
      return { name: [r.left + r.width / 2, r.bottom], menu: [parseFloat(m.style.left), parseFloat(m.style.top)],
               viewport: [innerWidth, innerHeight] };`);
    const [cx, bottom] = placement.name;
    const expectedLeft = Math.min(Math.max(cx - 120, 12), placement.viewport[0] - 240 - 12);
    const expectedTop = bottom + 10 + 190 > placement.viewport[1] - 12 ? Math.max(bottom - 200, 12) : bottom + 10;
    assert.deepEqual(placement.menu, [expectedLeft, expectedTop]);
    await screenshot(suite.display, 'author-menu.png');

    // A muted entry does nothing and the menu stays open.
    const linesBefore = await systemLines(driver);
    await (await menuButton(driver, 'Add Friend (soon)')).click();
    await (await menuButton(driver, 'Whisper (soon)')).click();
    await sleep(300);
    assert.equal(await popupShown(driver, 'orvane-user-menu'), true);
    assert.deepEqual(await systemLines(driver), linesBefore);

    // Block, then the reopened menu offers the unblock.
    await (await menuButton(driver, 'Block user')).click();
    await waitForSystemLine(driver, 'User blocked.');
    assert.equal(await popupShown(driver, 'orvane-user-menu'), false);
    assert.deepEqual(
      (await suite.service.readTable('user_blocks', { blocker_id: viewer.id })).map((r) => r.blocked_id),
      [author.id],
    );
    assert.equal(await openMenu(driver), 'Unblock user');
    await (await menuButton(driver, 'Unblock user')).click();
    await waitForSystemLine(driver, 'User unblocked.');
    assert.deepEqual(await suite.service.readTable('user_blocks', { blocker_id: viewer.id }), []);

    // Report reaches message_reports.
    await openMenu(driver);
    await (await menuButton(driver, 'Report')).click();
    await waitForSystemLine(driver, 'Report sent to moderators.');
    const reports = await suite.service.readTable('message_reports', { reporter_id: viewer.id });
    assert.deepEqual(
      reports.map((r) => [String(r.message_id), r.reason]),
      [[String(message.id), 'Reported from overlay']],
    );

    // Escape closes both popups, also while typing in the composer.
    await openMenu(driver);
    await (await menuButton(driver, 'View Profile')).click();
    await (await waitForAuthorName(driver)).click();
    await waitFor(async () => (await popupShown(driver, 'orvane-user-menu')) && popupShown(driver, 'orvane-profile-card'),
      { what: 'menu and card together' });
    await driver.findElement(By.id('composer-input')).sendKeys(Key.ESCAPE);
    assert.deepEqual([await popupShown(driver, 'orvane-user-menu'), await popupShown(driver, 'orvane-profile-card')], [false, false]);

    // A click outside both popups closes both; a click inside the card does not.
    await openMenu(driver);
    await (await menuButton(driver, 'View Profile')).click();
    await (await waitForAuthorName(driver)).click();
    await driver.findElement(By.css('#orvane-profile-card div')).click();
    assert.equal(await popupShown(driver, 'orvane-profile-card'), true);
    await driver.findElement(By.css('#messages .msg-system')).click();
    assert.deepEqual([await popupShown(driver, 'orvane-user-menu'), await popupShown(driver, 'orvane-profile-card')], [false, false]);
  } finally {
    await session.quit();
  }
});

test('profile card, full profile page with tabs, and back to a fresh overlay', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  const { driver } = session;
  try {
    await signIn(driver);

    // Settings changed before leaving, so that coming back shows they were reset.
    await driver.findElement(By.id('overlay-settings-button')).click();
    await driver.findElement(By.xpath("//button[contains(@class, 'overlay-settings-pill')][text()='Large']")).click();
    await driver.findElement(By.css('.overlay-settings-toggle')).click();
    await driver.findElement(By.id('overlay-transparent-toggle')).click();
    await waitFor(async () => (await driver.executeScript('return document.body.getAttribute("data-resize-locked")')) === '1',
      { what: 'the size lock' });

    await openMenu(driver, { underSettings: true });
    await (await menuButton(driver, 'View Profile')).click();
    await waitFor(async () => popupShown(driver, 'orvane-profile-card'), { what: 'the profile card' });
    assert.equal(await popupShown(driver, 'orvane-user-menu'), false, '"View Profile" hides the menu');
    const cardLines = await driver.executeScript(`
      return Array.from(document.querySelectorAll('#orvane-profile-card div, #orvane-profile-card button'))
        .filter((el) => el.children.length === 0).map((el) => el.textContent);`);
    assert.deepEqual(cardLines, [
      'Kestrel',
      'Level 12 • Raider',
      'ORVANE',
      'Thrall — 60 Orc Shaman (Stormrage EU)',
      'Joined Orvane: Mar 5, 2025',
      'View full profile',
    ]);
    await screenshot(suite.display, 'profile-card.png');

    await driver.findElement(By.xpath("//button[text()='View full profile']")).click();
    await waitFor(async () => (await driver.getCurrentUrl()).includes('public-profile.html'), { what: 'the profile page' });
    assert.equal(new URL(await driver.getCurrentUrl()).searchParams.get('userId'), author.id);
    await waitFor(async () => (await driver.findElement(By.id('profile-name')).getText()) === 'Kestrel',
      { what: 'the profile to load' });
    const text = async (id) => driver.findElement(By.id(id)).getText();
    assert.equal(await text('profile-rankline'), 'Level 12 • Raider • 1200 XP');
    assert.equal(await text('profile-classic-line'), 'Thrall — 60 Orc Shaman');
    assert.equal(await text('profile-joined'), 'Joined Orvane: Mar 5, 2025');
    assert.equal(await text('overview-xp'), '1200 XP earned in Orvane');
    assert.equal(await text('overview-classic-realm'), 'Stormrage EU');
    assert.equal(await text('overview-status'), 'Raiding tonight');
    await screenshot(suite.display, 'profile-page.png');

    const panelsShown = async () => {
      const shown = [];
      for (const id of ['tab-overview', 'tab-recent', 'tab-about']) {
        if (await driver.findElement(By.id(id)).isDisplayed()) shown.push(id);
      }
      return shown;
    };
    const tab = (key) => driver.findElement(By.css(`.ap-tab[data-tab="${key}"]`));
    await (await tab('recent')).click();
    assert.deepEqual(await panelsShown(), ['tab-overview'], 'the disabled tab does nothing');
    await (await tab('about')).click();
    assert.deepEqual(await panelsShown(), ['tab-about']);
    assert.equal(await text('profile-about'), 'Shaman main since launch.');
    await (await tab('overview')).click();
    assert.deepEqual(await panelsShown(), ['tab-overview']);

    // Pressing on the page's content never moves the window.
    assert.equal(await driver.executeScript('return document.querySelectorAll("[data-drag-region]").length'), 0);

    await driver.findElement(By.id('back-btn')).click();
    await waitFor(async () => !(await driver.getCurrentUrl()).includes('public-profile'), { what: 'the overlay page' });
    await waitForAuthorName(driver);
    assert.equal(await driver.findElement(By.id('chat-view')).isDisplayed(), true, 'the stored session is picked up');
    const fresh = await driver.executeScript(`
      return {
        active: Array.from(document.querySelectorAll('.overlay-settings-pill.is-active'), (b) => b.textContent),
        locked: document.body.getAttribute('data-resize-locked'),
        lockChecked: document.getElementById('setting-lock-window').checked,
        transparent: document.getElementById('overlay-transparent-checkbox').checked,
        settingsOpen: document.getElementById('overlay-settings-checkbox').checked,
      };`);
    assert.deepEqual(fresh.active, ['Medium']);
    assert.notEqual(fresh.locked, '1');
    assert.equal(fresh.lockChecked, false);
    assert.equal(fresh.transparent, false);
    assert.equal(fresh.settingsOpen, false);

    // The shortcut is registered again: Ctrl+Shift+X hides the overlay and shows it again.
    const id = await overlayWindowId(suite.display);
    await waitFor(async () => {
      await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
      await sleep(500);
      return (await visibleOverlayWindows(suite.display)).length === 0;
    }, { timeout: 15000, interval: 200, what: 'the shortcut to hide the overlay' });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => (await visibleOverlayWindows(suite.display)).includes(id),
      { what: 'the shortcut to show the overlay' });
  } finally {
    await session.quit();
  }
});
