process.env.TZ = 'UTC';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildRankLines,
  buildClassicLines,
  formatJoined,
} from '../../../pages/public-profile.js';

const usEnglish = new Intl.DateTimeFormat().resolvedOptions().locale === 'en-US';

test('buildRankLines: present chains for level, title and XP', async (t) => {
  const cases = [
    { name: 'all absent', row: {}, levelLine: '', xpLine: '' },
    { name: 'level 0 stops the chain', row: { xp_level: 0, display_level: 5 }, levelLine: 'Level 0', xpLine: '' },
    { name: 'null lets the next column speak', row: { xp_level: null, display_level: 5, level: 9 }, levelLine: 'Level 5', xpLine: '' },
    { name: 'empty title stops the chain and is skipped', row: { xp_title: '', display_title: 'Raider', xp_level: 3 }, levelLine: 'Level 3', xpLine: '' },
    { name: 'title false stops the chain and is skipped', row: { xp_title: false, title: 'Raider' }, levelLine: '', xpLine: '' },
    { name: 'title 0 is skipped', row: { xp_title: 0 }, levelLine: '', xpLine: '' },
    { name: 'title alone has no bullet', row: { title: 'Scout' }, levelLine: 'Scout', xpLine: '' },
    { name: 'level stored as text is left out', row: { xp_level: '7', xp_title: 'Scout' }, levelLine: 'Scout', xpLine: '' },
    {
      name: 'level, title and XP',
      row: { xp_level: 12, xp_title: 'Raider', xp_total: 1200 },
      levelLine: 'Level 12 • Raider • 1200 XP',
      xpLine: '1200 XP earned in Orvane',
    },
    { name: 'XP 0 stops the XP chain', row: { xp_total: 0, xp_points: 50 }, levelLine: '0 XP', xpLine: '0 XP earned in Orvane' },
    { name: 'fractional XP from a later column', row: { xp_total: null, display_xp: 2.5 }, levelLine: '2.5 XP', xpLine: '2.5 XP earned in Orvane' },
    { name: 'XP as text is not shown', row: { xp_total: '1200', xp: 5 }, levelLine: '', xpLine: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(buildRankLines(c.row), { levelLine: c.levelLine, xpLine: c.xpLine });
    });
  }
});

test('buildClassicLines', async (t) => {
  const cases = [
    {
      name: 'everything',
      row: { classic_name: 'Jaina', classic_level: 60, classic_race: 'Human', classic_class: 'Mage', classic_realm: 'Proudmoore', classic_region: 'US' },
      mainLine: 'Jaina — 60 Human Mage',
      realmLine: 'Proudmoore US',
    },
    { name: 'level only, empty race and class', row: { classic_name: 'Jaina', classic_level: 60, classic_race: '', classic_class: '' }, mainLine: 'Jaina — 60', realmLine: '' },
    { name: 'level as text "60" is dropped', row: { classic_name: 'Jaina', classic_level: '60' }, mainLine: 'Jaina', realmLine: '' },
    { name: 'region alone', row: { classic_name: 'Jaina', classic_region: 'EU' }, mainLine: 'Jaina', realmLine: 'EU' },
    { name: 'no name: both lines empty even with realm and region', row: { classic_name: '', classic_realm: 'Proudmoore', classic_region: 'US' }, mainLine: '', realmLine: '' },
    { name: 'name absent', row: { classic_level: 60 }, mainLine: '', realmLine: '' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(buildClassicLines(c.row), { mainLine: c.mainLine, realmLine: c.realmLine });
    });
  }
});

test('formatJoined', { skip: !usEnglish && 'needs the en-US default locale' }, async (t) => {
  const cases = [
    { value: '2025-03-05T12:00:00+00:00', text: 'Mar 5, 2025' },
    { value: '2025-03-05T23:30:00-02:00', text: 'Mar 6, 2025' },
    { value: '2024-12-31', text: 'Dec 31, 2024' },
    { value: 'not a date', text: '' },
    { value: '', text: '' },
    { value: null, text: '' },
    { value: undefined, text: '' },
  ];
  for (const c of cases) {
    await t.test(String(c.value), () => {
      assert.equal(formatJoined(c.value), c.text);
    });
  }
});
