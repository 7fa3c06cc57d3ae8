// The overlay page on the real program against the local service: sign-in and the stored session,
// the history and the live feed, sending through moderation, presence, display settings, the
// show/hide shortcut, Return-to-compose, sign-out, the exit button, and hostile data shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import {
  launchDirect, launchDriven, overlayWindowId, screenshot, setupSuite, sleep, visibleOverlayWindows,
  waitFor, windowGeometry, windowProperties, x,
} from './harness.mjs';

const BLOCKED_WORD = 'zorblax';

let suite;
let player;
let other;
let banned;

before(async () => {
  suite = await setupSuite(undefined, { blockedWords: [BLOCKED_WORD] });
  player = await suite.service.createUser({ displayName: 'Player One' });
  other = await suite.service.createUser({ displayName: 'Other Voice' });
  banned = await suite.service.createUser({ displayName: 'Banned Bob' });
  await suite.service.banUser(banned.id, { reason: 'spam' });
  await suite.service.seedMessages({ count: 60, userIds: [other.id], content: (i) => `Seeded ${i + 1}` });
});
after(async () => {
  await suite?.teardown();
});

// ---- page helpers ----------------------------------------------------------------------------

async function lines(driver) {
  return driver.executeScript("return Array.from(document.querySelectorAll('#messages .msg-row'), (p) => p.textContent);");
}

async function waitForLine(driver, text, what = `the line "${text}"`) {
  await waitFor(async () => (await lines(driver)).includes(text), { what });
}

async function viewShown(driver, id) {
  return driver.executeScript('return getComputedStyle(document.getElementById(arguments[0])).display !== "none";', id);
}

async function signIn(driver, account, password = account.password) {
  await waitFor(async () => viewShown(driver, 'login-view'), { what: 'the sign-in view' });
  const email = await driver.findElement(By.id('login-email'));
  const secret = await driver.findElement(By.id('login-password'));
  await email.clear();
  await email.sendKeys(account.email);
  await secret.clear();
  await secret.sendKeys(password);
  await driver.findElement(By.css('#login-form .overlay-login-submit')).click();
}

// The sign-in button's own text (WebDriver reports no text for a hidden element).
async function submitText(driver) {
  return driver.executeScript("return document.querySelector('#login-form .overlay-login-submit').textContent;");
}

async function waitForChat(driver) {
  await waitFor(async () => viewShown(driver, 'chat-view'), { what: 'the chat view' });
  await waitForLine(driver, '[system] Live updates for #global ready.');
}

async function send(driver, text) {
  const input = await driver.findElement(By.id('composer-input'));
  await input.sendKeys(text, Key.RETURN);
}

async function openSettings(driver) {
  if (!(await driver.findElement(By.id('overlay-settings')).isDisplayed())) {
    await driver.findElement(By.id('overlay-settings-button')).click();
  }
}

async function maxSizeHint(id) {
  return /program specified maximum size/.test(await windowProperties(suite.display, id));
}

// ---- tests -------------------------------------------------------------------------------------

test('sign-in, history, live feed, sending, presence, display settings, Return, then a restored session and sign-out', async () => {
  const home = await suite.home();
  let session = await launchDriven(suite.display, home);
  try {
    const { driver } = session;
    await screenshot(suite.display, 'overlay-sign-in-view.png');

    // A wrong password shows the service's own message; the inputs stay as typed.
    await signIn(driver, player, 'not-the-password');
    await waitFor(async () => (await driver.findElement(By.id('login-error')).getText()) === 'Invalid login credentials',
      { what: 'the sign-in error' });
    assert.equal(await submitText(driver), 'Enter Orvane');
    assert.equal(await viewShown(driver, 'chat-view'), false);

    // The right one shows the chat with exactly the 50 newest of 60 messages, oldest first.
    await signIn(driver, player);
    await waitForChat(driver);
    const history = await lines(driver);
    const expectedHistory = Array.from({ length: 50 }, (_, i) => `Other Voice Seeded ${i + 11}`);
    assert.deepEqual(history.slice(0, 2), ['[system] Loading #global…', '[system] Connected. Showing latest messages.']);
    assert.deepEqual(history.filter((l) => !l.startsWith('[system] ')), expectedHistory);
    assert.equal(await submitText(driver), 'Enter Orvane');

    // Presence: a row in user_heartbeat for this user.
    const beat = await waitFor(async () => (await suite.service.readTable('user_heartbeat', { user_id: player.id }))[0],
      { what: 'a heartbeat row' });
    assert.deepEqual([beat.client_type, beat.channel, beat.source], ['overlay', 'global', 'overlay']);

    // A message posted by another account arrives live.
    await suite.service.insertMessage({ userId: other.id, content: 'live from elsewhere' });
    await waitForLine(driver, 'Other Voice live from elsewhere');

    // An approved send comes back through the live feed; a rejected one says so.
    await send(driver, 'hello from the overlay');
    await waitForLine(driver, 'Player One hello from the overlay');
    assert.equal(await driver.findElement(By.id('composer-input')).getAttribute('value'), '');
    await send(driver, `this mentions ${BLOCKED_WORD} today`);
    await waitForLine(driver, '[system] Message blocked by moderation.');
    await screenshot(suite.display, 'overlay-busy-chat-view.png');

    // "Large": old and new lines 15px, the composer 14px.
    await openSettings(driver);
    await driver.findElement(By.xpath("//button[contains(@class,'overlay-settings-pill') and text()='Large']")).click();
    const sizes = await driver.executeScript(`
      return [Array.from(document.querySelectorAll('#messages .msg-row'), (p) => getComputedStyle(p).fontSize),
              getComputedStyle(document.getElementById('composer-input')).fontSize];`);
    assert.ok(sizes[0].length > 50);
    assert.deepEqual([...new Set(sizes[0])], ['15px']);
    assert.equal(sizes[1], '14px');
    await suite.service.insertMessage({ userId: other.id, content: 'after the size change' });
    await waitForLine(driver, 'Other Voice after the size change');
    assert.equal(await driver.executeScript(
      "return getComputedStyle(document.querySelector('#messages .msg-row:last-child')).fontSize;"), '15px');

    // The size lock reaches the native window: a maximum size equal to the minimum while locked.
    const id = await overlayWindowId(suite.display);
    assert.equal(await maxSizeHint(id), false);
    await driver.findElement(By.css('.overlay-settings-toggle')).click();
    await waitFor(async () => maxSizeHint(id), { what: 'the window to refuse resizing' });
    assert.equal(await driver.executeScript('return document.body.getAttribute("data-resize-locked")'), '1');
    await driver.findElement(By.css('.overlay-settings-toggle')).click();
    await waitFor(async () => !(await maxSizeHint(id)), { what: 'the window to accept resizing again' });

    // Return outside a text field jumps into the composer with the caret at the end.
    await driver.findElement(By.id('composer-input')).sendKeys('half typed');
    await driver.executeScript('document.activeElement.blur();');
    await driver.actions().sendKeys(Key.RETURN).perform();
    const caret = await driver.executeScript(`
      const el = document.activeElement;
      return [el.id, el.selectionStart, el.selectionEnd, el.value.length];`);
    assert.deepEqual(caret, ['composer-input', 10, 10, 10]);

    // The stored session survives a restart: straight into the chat view, no sign-in.
    await session.quit();
    session = await launchDriven(suite.display, home);
    const again = session.driver;
    await waitForChat(again);
    assert.equal(await viewShown(again, 'login-view'), false);

    // Sign-out returns to the sign-in view; after a sign-in typed by hand, the inputs are kept.
    await openSettings(again);
    await again.findElement(By.id('overlay-logout-button')).click();
    await waitFor(async () => viewShown(again, 'login-view'), { what: 'the sign-in view after sign-out' });
    await waitFor(async () => (await suite.service.readTable('user_heartbeat', { user_id: player.id })).length === 1,
      { what: 'one heartbeat row per user, client, channel and source' });
    await signIn(again, player);
    await waitForChat(again);
    await again.findElement(By.id('overlay-logout-button')).click();
    await waitFor(async () => viewShown(again, 'login-view'), { what: 'the sign-in view after the second sign-out' });
    assert.equal(await viewShown(again, 'chat-view'), false);
    assert.equal(await again.findElement(By.id('login-email')).getAttribute('value'), player.email);
    assert.equal(await again.findElement(By.id('login-password')).getAttribute('value'), player.password);
  } finally {
    await session.quit();
  }
});

test('a banned account is told it is blocked from chatting', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  try {
    const { driver } = session;
    await signIn(driver, banned);
    await waitForChat(driver);
    await send(driver, 'let me talk');
    await waitForLine(driver, '[system] You are currently blocked from chatting.');
    assert.deepEqual(await suite.service.readTable('messages_pending_tbl', { user_id: banned.id }), []);
  } finally {
    await session.quit();
  }
});

test('Ctrl+Shift+X hides the overlay, then shows and focuses it', async () => {
  const session = await launchDriven(suite.display, await suite.home());
  try {
    const { driver } = session;
    const id = await overlayWindowId(suite.display);
    // The shortcut is registered by start-up; give the registration its round trip.
    await waitFor(async () => viewShown(driver, 'login-view'), { what: 'the page' });
    await sleep(500);
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => (await visibleOverlayWindows(suite.display)).length === 0, { what: 'the overlay to hide' });
    await x(suite.display, 'xdotool', 'key', 'ctrl+shift+x');
    await waitFor(async () => (await visibleOverlayWindows(suite.display)).includes(id), { what: 'the overlay to show' });
    await waitFor(async () => driver.executeScript('return document.hasFocus();'), { what: 'keyboard focus' });
    const geometry = await windowGeometry(suite.display, id);
    assert.equal(geometry.mapped, true);
  } finally {
    await session.quit();
  }
});

test('the exit button ends the program with status 0', async () => {
  const program = launchDirect(suite.display, await suite.home());
  try {
    const id = await overlayWindowId(suite.display);
    const { x: left, y: top, width } = await windowGeometry(suite.display, id);
    // The button is 18px square, 6px from the frame's top right corner. Until the page has wired
    // it a click does nothing, so click until the program ends (or give up).
    let ended = null;
    program.exited.then((result) => {
      ended = result;
    });
    await waitFor(async () => {
      await x(suite.display, 'xdotool', 'mousemove', String(left + width - 15), String(top + 15));
      await sleep(100);
      await x(suite.display, 'xdotool', 'click', '1');
      await sleep(900);
      return ended;
    }, { what: 'the program to end', timeout: 30000 });
    const { code, signal } = ended;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, program.output);
  } finally {
    if (program.exitCode === null) program.kill('SIGKILL');
  }
});

// Content and names are data: each must come out as exactly the same text and nothing else.
const HOSTILE = [
  '<script>window.__pwned=1</script>',
  '<img src=x onerror="window.__pwned=1">',
  '<svg onload=window.__pwned=1>',
  '<svg><script>window.__pwned=1</script></svg>',
  '<iframe src="javascript:window.__pwned=1"></iframe>',
  '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>',
  '"><script>window.__pwned=1</script>',
  "'><img src=x onerror=window.__pwned=1>",
  '</p><img src=x onerror=window.__pwned=1>',
  '</span></p><script>window.__pwned=1</script>',
  '<a href="javascript:window.__pwned=1">click me</a>',
  '<body onload=window.__pwned=1>',
  '<style>#messages{display:none}</style>',
  '<link rel=stylesheet href="http://127.0.0.1:1/x.css">',
  '<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=1>',
  '<input autofocus onfocus=window.__pwned=1>',
  '<details open ontoggle=window.__pwned=1>',
  '<object data="javascript:window.__pwned=1"></object>',
  '<embed src="javascript:window.__pwned=1">',
  '<template><script>window.__pwned=1</script></template>',
  '<video><source onerror=window.__pwned=1></video>',
  '<audio src=x onerror=window.__pwned=1>',
  '<marquee onstart=window.__pwned=1>',
  '<div style="position:fixed;inset:0;background:red">cover</div>',
  '<meta http-equiv="refresh" content="0;url=about:blank">',
  '<base href="http://127.0.0.1:1/">',
  '<form action="javascript:window.__pwned=1"><button>go</button></form>',
  '<textarea>raw</textarea>',
  '<noscript><p title="</noscript><img src=x onerror=window.__pwned=1>">',
  '<!--<img src=x onerror=window.__pwned=1>-->',
  '<![CDATA[<script>window.__pwned=1</script>]]>',
  '&lt;script&gt;entity&lt;/script&gt;',
  '&#60;script&#62;numeric&#60;/script&#62;',
  '&amp;lt;double&amp;gt;',
  '<b>bold</b> and <i>italic</i>',
  '<h1>HEADLINE</h1>',
  '<p>paragraph</p>',
  '<br><br><br>',
  '<table><tr><td>cell</td></tr></table>',
  '<select><option>opt</option></select>',
  'javascript:window.__pwned=1',
  'data:text/html,<script>window.__pwned=1</script>',
  '${7*7} {{7*7}} <%= 7*7 %> #{7*7}',
  '\\u003cscript\\u003ewindow.__pwned=1\\u003c/script\\u003e',
  '%3Cscript%3Ewindow.__pwned=1%3C/script%3E',
  '\u202Eevil\u202C <bdo dir=rtl>reversed</bdo>',
  '<img src="x` `<script>window.__pwned=1</script>"` `>',
  '<scr<script>ipt>window.__pwned=1</scr</script>ipt>',
  '<svg><a xlink:href="javascript:window.__pwned=1"><text x="20" y="20">x</text></a></svg>',
  '<isindex type=image src=1 onerror=window.__pwned=1>',
  '<x onclick=window.__pwned=1>click</x>',
  'two\nlines and\ttabs  spaced',
];

test('hostile message contents and display names render as inert text', async () => {
  assert.ok(HOSTILE.length >= 50);
  // Half reaches the page through the history, half through the live feed.
  const half = Math.ceil(HOSTILE.length / 2);
  const post = async (payload, i) => {
    const name = payload.replace(/\s+/g, ' ').trim();
    const user = await suite.service.createUser({ displayName: `hostile ${i}`, profile: { display_name: name } });
    await suite.service.insertMessage({ userId: user.id, content: payload });
  };
  for (const [i, payload] of HOSTILE.slice(0, half).entries()) await post(payload, i);
  const session = await launchDriven(suite.display, await suite.home());
  try {
    const { driver } = session;
    await signIn(driver, player);
    await waitForChat(driver);
    for (const [i, payload] of HOSTILE.slice(half).entries()) await post(payload, half + i);
    const expected = HOSTILE.map((payload) => [payload.replace(/\s+/g, ' ').trim() + ' ', payload]);
    const isHostile = ([name]) => expected.some(([n]) => n === name);
    const render = () => driver.executeScript(`
      return {
        rows: Array.from(document.querySelectorAll('#messages .msg-chat'), (p) => [
          p.querySelector('.msg-author')?.textContent ?? null, p.querySelector('.msg-text').textContent]),
        tags: [...new Set(Array.from(document.querySelectorAll('#messages *'), (el) => el.tagName))].sort(),
        pwned: window.__pwned ?? null,
        title: document.title,
      };`);
    // Live lines come in the order their feed rows are fetched, so compare without order.
    const rendered = await waitFor(async () => {
      const r = await render();
      return r.rows.filter(isHostile).length >= expected.length ? r : null;
    }, { what: 'every hostile line', timeout: 30000 });
    const byText = (a, b) => (a.join('\u0000') < b.join('\u0000') ? -1 : 1);
    assert.deepEqual(rendered.rows.filter(isHostile).sort(byText), [...expected].sort(byText));
    assert.deepEqual(rendered.tags, ['P', 'SPAN']);
    assert.equal(rendered.pwned, null);
    assert.equal(rendered.title, 'Orvane Overlay');
    assert.equal(await viewShown(driver, 'messages'), true);
  } finally {
    await session.quit();
  }
});
