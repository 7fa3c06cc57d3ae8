import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  installOverlayDom,
  setTarget,
  fakeClient,
  settle,
  systemLines,
  menuButtons,
  buttonByText,
} from './fixture.mjs';
import { state } from '../../../pages/overlay/state.js';
import {
  openAuthorMenu,
  closePopups,
} from '../../../pages/overlay/author-menu.js';

function menuEl() {
  return document.getElementById('orvane-user-menu');
}

// Counts the clicks that reach the document, where start-up's "close when clicked outside"
// listener lives.
function countDocumentClicks() {
  const seen = { count: 0 };
  document.addEventListener('click', () => {
    seen.count += 1;
  });
  return seen;
}

function click(el) {
  el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
}

test('the menu is one element, reused and rebuilt for each target', () => {
  installOverlayDom();
  setTarget({ displayName: 'First' });
  openAuthorMenu(100, 100);
  setTarget({ displayName: 'Second' });
  openAuthorMenu(100, 100);

  assert.equal(document.querySelectorAll('#orvane-user-menu').length, 1);
  assert.equal(menuEl().parentElement, document.body);
  assert.equal(state.authorMenu, menuEl());
  assert.ok(menuEl().textContent.includes('Second'));
  assert.ok(!menuEl().textContent.includes('First'));
  assert.deepEqual(
    menuButtons().map((b) => b.textContent),
    ['Close', 'View Profile', 'Add Friend (soon)', 'Whisper (soon)', 'Block user', 'Report'],
  );
});

test('without a menu target the menu is created hidden and stays empty', () => {
  installOverlayDom();
  openAuthorMenu(100, 100);
  assert.equal(menuEl().style.display, 'none');
  assert.equal(menuEl().childElementCount, 0);
});

test('menu inline look', () => {
  installOverlayDom();
  setTarget();
  openAuthorMenu(100, 100);
  const s = menuEl().style;
  assert.deepEqual(
    {
      position: s.position,
      zIndex: s.zIndex,
      minWidth: s.minWidth,
      maxWidth: s.maxWidth,
      background: s.backgroundColor,
      borderRadius: s.borderRadius,
      border: s.border,
      boxShadow: s.boxShadow,
      padding: s.padding,
      color: s.color,
      fontSize: s.fontSize,
    },
    {
      position: 'fixed',
      zIndex: '9999',
      minWidth: '220px',
      maxWidth: '260px',
      background: 'rgb(5, 7, 18)',
      borderRadius: '16px',
      border: '1px solid rgb(34, 197, 94)',
      boxShadow: '0 18px 40px rgba(0, 0, 0, 0.8)',
      padding: '6px 0px',
      color: 'rgb(249, 250, 251)',
      fontSize: '12px',
    },
  );
  assert.match(s.fontFamily, /^system-ui, -apple-system, BlinkMacSystemFont, "SF Pro Text", sans-serif$/);
});

test('a display name with markup characters is shown as text', () => {
  installOverlayDom();
  setTarget({ displayName: '<img src=x onerror=alert(1)>' });
  openAuthorMenu(100, 100);
  assert.equal(menuEl().querySelector('img'), null);
  assert.ok(menuEl().textContent.startsWith('<img src=x onerror=alert(1)>'));
});

test('active and muted entries', async (t) => {
  const entries = [
    { text: 'View Profile', color: 'rgb(229, 231, 235)', cursor: 'pointer', hover: 'rgb(2, 6, 23)' },
    { text: 'Add Friend (soon)', color: 'rgb(107, 114, 128)', cursor: 'default', hover: 'transparent' },
    { text: 'Whisper (soon)', color: 'rgb(107, 114, 128)', cursor: 'default', hover: 'transparent' },
    { text: 'Block user', color: 'rgb(229, 231, 235)', cursor: 'pointer', hover: 'rgb(2, 6, 23)' },
    { text: 'Report', color: 'rgb(249, 115, 115)', cursor: 'pointer', hover: 'rgb(17, 24, 39)' },
  ];
  for (const e of entries) {
    await t.test(e.text, () => {
      installOverlayDom();
      setTarget();
      openAuthorMenu(100, 100);
      const button = buttonByText(menuEl(), e.text);
      assert.equal(button.style.color, e.color);
      assert.equal(button.style.cursor, e.cursor);
      button.dispatchEvent(new window.MouseEvent('mouseenter'));
      assert.equal(button.style.backgroundColor || button.style.background, e.hover);
      button.dispatchEvent(new window.MouseEvent('mouseleave'));
      assert.equal(button.style.background, 'transparent');
    });
  }
});

test('a muted entry does nothing and leaves the menu open', async () => {
  installOverlayDom();
  state.client = fakeClient();
  setTarget();
  openAuthorMenu(100, 100);
  await settle();
  const requestsAfterOpen = state.client.requests.length;
  const docClicks = countDocumentClicks();

  for (const text of ['Add Friend (soon)', 'Whisper (soon)']) {
    click(buttonByText(menuEl(), text));
  }
  await settle();
  assert.equal(menuEl().style.display, 'block');
  assert.equal(state.client.requests.length, requestsAfterOpen);
  assert.deepEqual(systemLines(), []);
  // They reach the document, whose listener leaves clicks inside the menu alone.
  assert.equal(docClicks.count, 2);
});

test('"Close" hides the menu without the click reaching the document', () => {
  installOverlayDom();
  setTarget();
  openAuthorMenu(100, 100);
  const docClicks = countDocumentClicks();
  click(buttonByText(menuEl(), 'Close'));
  assert.equal(menuEl().style.display, 'none');
  assert.equal(docClicks.count, 0);
});

test('"View Profile" hides the menu and opens the card', () => {
  installOverlayDom();
  setTarget();
  openAuthorMenu(100, 100);
  const docClicks = countDocumentClicks();
  click(buttonByText(menuEl(), 'View Profile'));
  assert.equal(menuEl().style.display, 'none');
  assert.equal(document.getElementById('orvane-profile-card').style.display, 'block');
  assert.equal(docClicks.count, 0);
});

test('a new author click rebuilds the menu and leaves an open card open', () => {
  installOverlayDom();
  setTarget({ displayName: 'First' });
  openAuthorMenu(100, 100);
  click(buttonByText(menuEl(), 'View Profile'));
  setTarget({ displayName: 'Second' });
  openAuthorMenu(200, 200);
  assert.equal(menuEl().style.display, 'block');
  const card = document.getElementById('orvane-profile-card');
  assert.equal(card.style.display, 'block');
  assert.ok(card.textContent.includes('First'));
});

test('closePopups hides both popups, and is harmless before either exists', () => {
  installOverlayDom();
  closePopups();
  setTarget();
  openAuthorMenu(100, 100);
  click(buttonByText(menuEl(), 'View Profile'));
  openAuthorMenu(100, 100);
  closePopups();
  assert.equal(menuEl().style.display, 'none');
  assert.equal(document.getElementById('orvane-profile-card').style.display, 'none');
});

test('an author click in the chat pane opens the menu at the name', async () => {
  const { appendLine } = await import('../../../pages/overlay/feed.js');
  installOverlayDom({ width: 400, height: 500 });
  appendLine('hello', 'chat', { author: 'Kestrel', userId: 'u-1', messageId: 'm-1' });
  const span = document.querySelector('.msg-author');
  span.getBoundingClientRect = () => ({ left: 40, width: 60, bottom: 120, top: 105, right: 100, height: 15 });
  const docClicks = countDocumentClicks();
  click(span);
  assert.equal(docClicks.count, 0);
  assert.deepEqual(
    { left: menuEl().style.left, top: menuEl().style.top, display: menuEl().style.display },
    { left: '12px', top: '130px', display: 'block' },
  );
  assert.ok(menuEl().textContent.startsWith('Kestrel'));
});
