// Dates are read in this zone so the join line is the same on every machine.
process.env.TZ = 'UTC';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installOverlayDom, setTarget, buttonByText } from './fixture.mjs';
import { state } from '../../../pages/overlay/state.js';
import {
  showProfileCard,
  buildCardLines,
  pageNavigation,
} from '../../../pages/overlay/author-menu.js';

const usEnglish = new Intl.DateTimeFormat().resolvedOptions().locale === 'en-US';

test('rank line', async (t) => {
  const cases = [
    { name: 'level and title', row: { xp_level: 12, xp_title: 'Raider' }, rank: 'Level 12 • Raider' },
    { name: 'level 0 is a level', row: { xp_level: 0, display_level: 5 }, rank: 'Level 0' },
    { name: 'null falls through the chain', row: { xp_level: null, display_level: 7, level: 3 }, rank: 'Level 7' },
    { name: 'last column of the chain', row: { level: 3, title: 'Scout' }, rank: 'Level 3 • Scout' },
    { name: 'level stored as text is left out', row: { xp_level: '12', xp_title: 'Raider' }, rank: 'Raider' },
    { name: 'a title alone has no bullet', row: { display_title: 'Raider' }, rank: 'Raider' },
    { name: 'empty title stops the chain and is skipped', row: { xp_title: '', display_title: 'Raider', xp_level: 2 }, rank: 'Level 2' },
    { name: 'a title that is not text is skipped', row: { xp_title: 7 }, rank: '' },
    { name: 'nothing', row: {}, rank: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(buildCardLines(c.row).rankLine, c.rank);
    });
  }
});

test('character line', async (t) => {
  const cases = [
    {
      name: 'everything',
      row: { classic_name: 'Thrall', classic_level: 60, classic_race: 'Orc', classic_class: 'Shaman', classic_realm: 'Stormrage', classic_region: 'EU' },
      line: 'Thrall — 60 Orc Shaman (Stormrage EU)',
    },
    { name: 'name alone', row: { classic_name: 'Thrall' }, line: 'Thrall' },
    { name: 'level as text is left out', row: { classic_name: 'Thrall', classic_level: '60', classic_class: 'Shaman' }, line: 'Thrall — Shaman' },
    { name: 'level only', row: { classic_name: 'Thrall', classic_level: 60, classic_race: '', classic_class: '' }, line: 'Thrall — 60' },
    { name: 'region without realm', row: { classic_name: 'Thrall', classic_realm: '', classic_region: 'US' }, line: 'Thrall (US)' },
    { name: 'no name, other fields ignored', row: { classic_name: '', classic_level: 60, classic_realm: 'Stormrage' }, line: '' },
    { name: 'a name that is not text', row: { classic_name: 42, classic_level: 60 }, line: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(buildCardLines(c.row).characterLine, c.line);
    });
  }
});

test('join line', { skip: !usEnglish && 'needs the en-US default locale' }, async (t) => {
  const cases = [
    { name: 'time stamp with offset, shown in the local zone', joined: '2025-03-05T23:30:00-02:00', line: 'Joined Orvane: Mar 6, 2025' },
    { name: 'plain date', joined: '2024-11-20', line: 'Joined Orvane: Nov 20, 2024' },
    { name: 'not a date', joined: 'yesterday-ish', line: '' },
    { name: 'empty', joined: '', line: '' },
    { name: 'null', joined: null, line: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.equal(buildCardLines({ joined_at: c.joined }).joinLine, c.line);
    });
  }
});

function cardEl() {
  return document.getElementById('orvane-profile-card');
}

// The card's rows as their texts, header parts first.
function cardTexts() {
  return Array.from(cardEl().querySelectorAll('div, button'))
    .filter((el) => el.children.length === 0)
    .map((el) => el.textContent);
}

test('card contents', async (t) => {
  const fullRow = {
    id: 'msg-1',
    user_id: 'row-user',
    xp_level: 12,
    xp_title: 'Raider',
    classic_name: 'Thrall',
    classic_level: 60,
    classic_realm: 'Stormrage',
    joined_at: '2025-03-05T12:00:00Z',
  };
  const cases = [
    {
      name: 'cached row with every line',
      cache: [fullRow],
      texts: ['Kestrel', 'Level 12 • Raider', 'ORVANE', 'Thrall — 60 (Stormrage)', 'Joined Orvane: Mar 5, 2025', 'View full profile'],
      address: 'public-profile.html?userId=row-user',
    },
    {
      name: 'no cached row (live message whose re-fetch failed)',
      cache: [],
      texts: ['Kestrel', 'ORVANE', 'View full profile'],
      address: 'public-profile.html?userId=author-1',
    },
    {
      name: 'no cached row and no author id: no button',
      cache: [],
      target: { userId: null },
      texts: ['Kestrel', 'ORVANE'],
    },
    {
      name: 'no message id: the cache is not consulted',
      cache: [fullRow],
      target: { messageId: null },
      texts: ['Kestrel', 'ORVANE', 'View full profile'],
      address: 'public-profile.html?userId=author-1',
    },
    {
      name: 'row without user id falls back to the target',
      cache: [{ id: 'msg-1', user_id: null, xp_title: 'Scout' }],
      texts: ['Kestrel', 'Scout', 'ORVANE', 'View full profile'],
      address: 'public-profile.html?userId=author-1',
    },
    {
      name: 'an id with reserved characters stays one query value',
      cache: [],
      target: { userId: 'a&b=c d' },
      texts: ['Kestrel', 'ORVANE', 'View full profile'],
      address: 'public-profile.html?userId=a%26b%3Dc%20d',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: !usEnglish && 'needs the en-US default locale' }, () => {
      installOverlayDom();
      for (const row of c.cache) state.feedRowCache.set(row.id, row);
      setTarget(c.target);
      showProfileCard();
      assert.deepEqual(cardTexts(), c.texts);

      const visits = [];
      pageNavigation.go = (address) => visits.push(address);
      let docClicks = 0;
      document.addEventListener('click', () => docClicks++);
      const button = buttonByText(cardEl(), 'View full profile');
      if (button) button.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
      assert.deepEqual(visits, c.address ? [c.address] : []);
      assert.equal(docClicks, 0);
    });
  }
});

test('card look and reuse', () => {
  installOverlayDom();
  setTarget();
  showProfileCard();
  setTarget({ displayName: 'Second' });
  showProfileCard();
  assert.equal(document.querySelectorAll('#orvane-profile-card').length, 1);
  assert.equal(state.profileCard, cardEl());
  const s = cardEl().style;
  assert.deepEqual(
    [s.position, s.zIndex, s.minWidth, s.maxWidth, s.borderRadius, s.border, s.boxShadow, s.padding, s.display],
    ['fixed', '10000', '260px', '320px', '18px', '1px solid rgb(34, 197, 94)', '0 24px 60px rgba(0, 0, 0, 0.9)', '14px 16px 16px', 'block'],
  );
  assert.equal(cardTexts()[0], 'Second');
  const button = buttonByText(cardEl(), 'View full profile');
  assert.deepEqual(
    [button.style.width, button.style.borderRadius, button.style.backgroundColor, button.style.color, button.style.fontWeight],
    ['100%', '9999px', 'rgb(249, 250, 251)', 'rgb(2, 6, 23)', '600'],
  );
});

test('without a menu target nothing is built', () => {
  installOverlayDom();
  showProfileCard();
  assert.equal(cardEl(), null);
});
