process.env.TZ = 'UTC';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import {
  profilePage,
  loadProfile,
  wireTabs,
  wireBackButton,
  startProfilePage,
} from '../../../pages/public-profile.js';
import { SUPABASE_URL, SUPABASE_ANON_KEY } from '../../../pages/config.js';

const usEnglish = new Intl.DateTimeFormat().resolvedOptions().locale === 'en-US';
const markup = readFileSync(new URL('../../../pages/public-profile.html', import.meta.url), 'utf8');

// The real profile document (its scripts are not run) at the given address.
function installProfileDom(address = 'orvane://localhost/public-profile.html?userId=user-1') {
  const dom = new JSDOM(markup, { url: address });
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  return dom;
}

// Records each table request as [relation, [method, ...args], ...] and answers with `result`.
function fakeClient(result) {
  const requests = [];
  return {
    requests,
    from(relation) {
      const request = [relation];
      requests.push(request);
      const chain = {
        select: (...a) => (request.push(['select', ...a]), chain),
        eq: (...a) => (request.push(['eq', ...a]), chain),
        maybeSingle: (...a) => (request.push(['maybeSingle', ...a]), Promise.resolve(result)),
      };
      return chain;
    },
  };
}

async function captureConsoleErrors(fn) {
  const original = console.error;
  const calls = [];
  console.error = (...args) => calls.push(args);
  try {
    await fn();
  } finally {
    console.error = original;
  }
  return calls;
}

const FIELDS = [
  'profile-name',
  'profile-rankline',
  'profile-classic-line',
  'profile-joined',
  'overview-rankline',
  'overview-xp',
  'overview-classic-main',
  'overview-classic-realm',
  'overview-status',
  'profile-about',
];

function fieldTexts() {
  return Object.fromEntries(FIELDS.map((id) => [id, document.getElementById(id).textContent]));
}

const markupTexts = {
  'profile-name': 'Loading…',
  'profile-rankline': '',
  'profile-classic-line': '',
  'profile-joined': '',
  'overview-rankline': '',
  'overview-xp': '',
  'overview-classic-main': '',
  'overview-classic-realm': '',
  'overview-status': 'Friends and whispers are coming in Orvane v0.2.',
  'profile-about': 'This Orvane player hasn’t written an about section yet.',
};

test('no userId: "Profile not found" without a request', async (t) => {
  for (const address of [
    'orvane://localhost/public-profile.html',
    'orvane://localhost/public-profile.html?userId=',
    'orvane://localhost/public-profile.html?user=abc',
  ]) {
    await t.test(address, async () => {
      installProfileDom(address);
      profilePage.client = fakeClient({ data: null, error: null });
      await loadProfile();
      assert.deepEqual(fieldTexts(), { ...markupTexts, 'profile-name': 'Profile not found' });
      assert.deepEqual(profilePage.client.requests, []);
    });
  }
});

test('the one request: profiles, all columns, by id, zero or one row', async () => {
  installProfileDom('orvane://localhost/public-profile.html?userId=a%26b');
  profilePage.client = fakeClient({ data: { display_name: 'Nyx' }, error: null });
  await loadProfile();
  assert.deepEqual(profilePage.client.requests, [
    ['profiles', ['select', '*'], ['eq', 'id', 'a&b'], ['maybeSingle']],
  ]);
});

test('no row or an error: "Profile not found", the rest keeps its markup text', async (t) => {
  const refusal = { code: 'PGRST116', message: 'JSON object requested, multiple (or no) rows returned', details: 'The result contains 2 rows', hint: null };
  for (const c of [
    { name: 'no row', result: { data: null, error: null }, logged: [['Error loading profile', null]] },
    { name: 'error', result: { data: null, error: refusal }, logged: [['Error loading profile', refusal]] },
  ]) {
    await t.test(c.name, async () => {
      installProfileDom();
      profilePage.client = fakeClient(c.result);
      const logged = await captureConsoleErrors(loadProfile);
      assert.deepEqual(logged, c.logged);
      assert.deepEqual(fieldTexts(), { ...markupTexts, 'profile-name': 'Profile not found' });
    });
  }
});

test('profile rows fill the page, with every fallback', { skip: !usEnglish && 'needs the en-US default locale' }, async (t) => {
  const cases = [
    {
      name: 'a full row',
      row: {
        display_name: 'Nyx',
        xp_level: 12,
        xp_title: 'Raider',
        xp_total: 1200,
        classic_name: 'Jaina',
        classic_level: 60,
        classic_race: 'Human',
        classic_class: 'Mage',
        classic_realm: 'Proudmoore',
        classic_region: 'US',
        joined_at: '2025-03-05T12:00:00+00:00',
        status_text: 'Raiding tonight',
        about: 'Healer main.',
      },
      texts: {
        'profile-name': 'Nyx',
        'profile-rankline': 'Level 12 • Raider • 1200 XP',
        'profile-classic-line': 'Jaina — 60 Human Mage',
        'profile-joined': 'Joined Orvane: Mar 5, 2025',
        'overview-rankline': 'Level 12 • Raider • 1200 XP',
        'overview-xp': '1200 XP earned in Orvane',
        'overview-classic-main': 'Jaina — 60 Human Mage',
        'overview-classic-realm': 'Proudmoore US',
        'overview-status': 'Raiding tonight',
        'profile-about': 'Healer main.',
      },
      muted: false,
    },
    {
      name: 'an empty row',
      row: { id: 'user-1' },
      texts: {
        'profile-name': 'Orvane player',
        'profile-rankline': '',
        'profile-classic-line': '',
        'profile-joined': '',
        'overview-rankline': 'No Orvane rank yet.',
        'overview-xp': '',
        'overview-classic-main': 'No Classic main set.',
        'overview-classic-realm': '',
        'overview-status': 'Friends and whispers are coming in Orvane v0.2.',
        'profile-about': 'This Orvane player hasn’t written an about section yet.',
      },
      muted: true,
    },
    {
      name: 'level 0 stops the chain; empty title skipped; text "60" dropped; invalid date',
      row: {
        display_name: '',
        xp_level: 0,
        display_level: 5,
        xp_title: '',
        display_title: 'Raider',
        classic_name: 'Jaina',
        classic_level: '60',
        classic_realm: '',
        classic_region: 'EU',
        joined_at: 'not a date',
        status_text: '',
        status: 'Away',
        about: '',
        bio: 'Old bio.',
      },
      texts: {
        'profile-name': 'Orvane player',
        'profile-rankline': 'Level 0',
        'profile-classic-line': 'Jaina',
        'profile-joined': 'Joined Orvane: ',
        'overview-rankline': 'Level 0',
        'overview-xp': '',
        'overview-classic-main': 'Jaina',
        'overview-classic-realm': 'EU',
        'overview-status': 'Away',
        'profile-about': 'Old bio.',
      },
      muted: false,
    },
    {
      name: 'no classic name: realm and region are not shown',
      row: { display_name: 'Nyx', classic_name: '', classic_realm: 'Proudmoore', classic_region: 'US', joined_at: '' },
      texts: {
        ...markupTexts,
        'profile-name': 'Nyx',
        'overview-rankline': 'No Orvane rank yet.',
        'overview-classic-main': 'No Classic main set.',
      },
      muted: true,
    },
    {
      name: 'markup in the data stays text',
      row: { display_name: '<b>Nyx</b>', about: '<script>alert(1)</script>', status_text: '<i>x</i>' },
      texts: {
        ...markupTexts,
        'profile-name': '<b>Nyx</b>',
        'overview-rankline': 'No Orvane rank yet.',
        'overview-classic-main': 'No Classic main set.',
        'overview-status': '<i>x</i>',
        'profile-about': '<script>alert(1)</script>',
      },
      muted: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      installProfileDom();
      profilePage.client = fakeClient({ data: c.row, error: null });
      await loadProfile();
      assert.deepEqual(fieldTexts(), c.texts);
      assert.equal(document.getElementById('profile-rankline').classList.contains('ap-muted'), c.muted);
      assert.equal(document.querySelector('.ap-profile-hero b, .ap-card script, .ap-card i'), null);
    });
  }
});

test('a failing load is logged as "Profile load failed" and leaves "Loading…"', async () => {
  installProfileDom();
  profilePage.client = null;
  const logged = await captureConsoleErrors(async () => {
    startProfilePage();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  assert.equal(logged.length, 1);
  assert.equal(logged[0][0], 'Profile load failed');
  assert.ok(logged[0][1] instanceof Error);
  assert.equal(document.getElementById('profile-name').textContent, 'Loading…');
});

function activeTabs() {
  return Array.from(document.querySelectorAll('.ap-tab--active'), (tab) => tab.dataset.tab);
}
function activePanels() {
  return Array.from(document.querySelectorAll('.ap-tab-panel--active'), (panel) => panel.id);
}

test('tabs: Recent does nothing, About and Overview switch', () => {
  installProfileDom();
  wireTabs();
  const tab = (key) => document.querySelector(`.ap-tab[data-tab="${key}"]`);
  const steps = [
    { click: 'recent', tabs: ['overview'], panels: ['tab-overview'] },
    { click: 'about', tabs: ['about'], panels: ['tab-about'] },
    { click: 'recent', tabs: ['about'], panels: ['tab-about'] },
    { click: 'overview', tabs: ['overview'], panels: ['tab-overview'] },
  ];
  for (const step of steps) {
    tab(step.click).click();
    assert.deepEqual({ tabs: activeTabs(), panels: activePanels() }, { tabs: step.tabs, panels: step.panels }, `after ${step.click}`);
  }
});

test('"Back to chat" goes to index.html, relative to the page', () => {
  installProfileDom();
  const visits = [];
  const original = profilePage.navigate;
  profilePage.navigate = (address) => visits.push(address);
  try {
    wireBackButton();
    document.getElementById('back-btn').click();
  } finally {
    profilePage.navigate = original;
  }
  assert.deepEqual(visits, ['index.html']);
  assert.equal(new URL(visits[0], window.location.href).href, 'orvane://localhost/index.html');
});

test('in its own document the script creates the client at once and starts on DOMContentLoaded', async () => {
  installProfileDom();
  const created = [];
  const client = fakeClient({ data: { display_name: 'Nyx' }, error: null });
  globalThis.supabase = {
    createClient: (...args) => (created.push(args), client),
  };
  try {
    // A second instance of the page script, evaluated with the profile document in place.
    const page = await import('../../../pages/public-profile.js?in-document');
    assert.deepEqual(created, [[SUPABASE_URL, SUPABASE_ANON_KEY]]);
    assert.equal(page.profilePage.client, client);
    assert.equal(client.requests.length, 0, 'nothing is loaded before DOMContentLoaded');

    document.dispatchEvent(new window.Event('DOMContentLoaded'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(document.getElementById('profile-name').textContent, 'Nyx');
    document.querySelector('.ap-tab[data-tab="about"]').click();
    assert.deepEqual(activePanels(), ['tab-about']);
  } finally {
    delete globalThis.supabase;
  }
});

test('without a usable client library the back button still works and the load says why', async (t) => {
  const libraries = [
    { name: 'library missing', lib: undefined },
    {
      name: 'createClient throws',
      lib: {
        createClient() {
          throw new TypeError('createClient: the anonymous key is required.');
        },
      },
    },
  ];
  for (const [i, c] of libraries.entries()) {
    await t.test(c.name, async () => {
      installProfileDom();
      globalThis.supabase = c.lib;
      const visits = [];
      const logged = await captureConsoleErrors(async () => {
        const page = await import(`../../../pages/public-profile.js?without-client-${i}`);
        page.profilePage.navigate = (address) => visits.push(address);
        document.dispatchEvent(new window.Event('DOMContentLoaded'));
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      delete globalThis.supabase;
      assert.equal(logged.at(-1)[0], 'Profile load failed');
      assert.equal(document.getElementById('profile-name').textContent, 'Loading…');
      document.getElementById('back-btn').click();
      assert.deepEqual(visits, ['index.html']);
    });
  }
});

test('markup: resources by absolute path, client library before the page module', () => {
  installProfileDom();
  const head = Array.from(document.head.querySelectorAll('link, script'), (el) =>
    el.tagName === 'LINK' ? ['css', el.getAttribute('href')] : [el.type || 'classic', el.getAttribute('src')],
  );
  assert.deepEqual(head, [
    ['css', '/public-profile.css'],
    ['classic', '/backend-client.js'],
    ['module', '/public-profile.js'],
  ]);
  assert.equal(document.title, 'Orvane Profile');
  assert.equal(document.querySelector('[data-drag-region]'), null);
});
