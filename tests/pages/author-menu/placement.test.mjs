import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installOverlayDom, setTarget } from './fixture.mjs';
import {
  openAuthorMenu,
  showProfileCard,
  placePopup,
} from '../../../pages/overlay/author-menu.js';

function position(el) {
  return { left: el.style.left, top: el.style.top };
}

// The menu is placed as if it were 240 x 190 with a 12 px margin and 10 px gap to the name.
const menuCases = [
  { name: 'middle of a wide window', vw: 1024, vh: 768, x: 500, y: 100, left: 380, top: 110 },
  { name: 'near the left edge', vw: 1024, vh: 768, x: 40, y: 100, left: 12, top: 110 },
  { name: 'near the right edge', vw: 1024, vh: 768, x: 1000, y: 100, left: 772, top: 110 },
  { name: 'bottom edge exactly 212 px above the window bottom', vw: 400, vh: 500, x: 200, y: 288, left: 80, top: 298 },
  { name: 'bottom edge 211 px above the window bottom opens above', vw: 400, vh: 500, x: 200, y: 289, left: 80, top: 89 },
  { name: 'near the bottom of the 400x500 overlay', vw: 400, vh: 500, x: 200, y: 450, left: 80, top: 250 },
  { name: 'short window: above would leave the top, clamped to 12', vw: 400, vh: 250, x: 200, y: 150, left: 80, top: 12 },
  { name: 'narrow window: the right-edge rule wins over the left one', vw: 200, vh: 500, x: 100, y: 100, left: -52, top: 110 },
  { name: 'window exactly 264 px wide fits with both margins', vw: 264, vh: 500, x: 30, y: 100, left: 12, top: 110 },
];

test('author menu placement', async (t) => {
  for (const c of menuCases) {
    await t.test(c.name, () => {
      installOverlayDom({ width: c.vw, height: c.vh });
      setTarget({ anchorX: c.x, anchorY: c.y });
      openAuthorMenu(c.x, c.y);
      const menu = document.getElementById('orvane-user-menu');
      assert.deepEqual(position(menu), { left: `${c.left}px`, top: `${c.top}px` });
      assert.equal(menu.style.display, 'block');
    });
  }
});

// The card is placed as if it were 320 x 220 with a 16 px margin and 16 px gap, at the name.
const cardCases = [
  { name: 'middle of a wide window', vw: 1024, vh: 768, x: 500, y: 100, left: 340, top: 116 },
  { name: 'near the left edge', vw: 1024, vh: 768, x: 60, y: 100, left: 16, top: 116 },
  { name: 'near the right edge', vw: 1024, vh: 768, x: 1000, y: 100, left: 688, top: 116 },
  { name: 'near the bottom opens above the name', vw: 400, vh: 500, x: 200, y: 300, left: 40, top: 64 },
  { name: 'above would leave the top, clamped to 16', vw: 400, vh: 300, x: 200, y: 150, left: 40, top: 16 },
  { name: 'narrow window: right-edge rule wins', vw: 300, vh: 500, x: 150, y: 100, left: -36, top: 116 },
];

test('profile card placement uses the clicked name, not the menu', async (t) => {
  for (const c of cardCases) {
    await t.test(c.name, () => {
      installOverlayDom({ width: c.vw, height: c.vh });
      setTarget({ anchorX: c.x, anchorY: c.y });
      // The menu is opened somewhere else on purpose: the card must not follow it.
      openAuthorMenu(5, 5);
      showProfileCard();
      const card = document.getElementById('orvane-profile-card');
      assert.deepEqual(position(card), { left: `${c.left}px`, top: `${c.top}px` });
      assert.equal(card.style.display, 'block');
    });
  }
});

test('placement works with fractional anchors (centre of a name of odd width)', () => {
  const size = { width: 240, height: 190, margin: 12, gap: 10 };
  assert.deepEqual(placePopup(size, 200.5, 40.25, 400, 500), { left: 80.5, top: 50.25 });
});
