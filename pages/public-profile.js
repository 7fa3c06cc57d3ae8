// Public profile page: a read-only view of one player's `profiles` row, opened from the overlay's
// author menu as public-profile.html?userId=<id>. Every text coming from the row is set with
// textContent; nothing from the backend is ever parsed as markup.
//
// The helpers are exported so the page's rules can be exercised without a browser; the page only
// starts itself when it is evaluated inside its own document (see the bottom of this file).
import { SUPABASE_URL, SUPABASE_ANON_KEY } from './config.js';

const FALLBACK_NAME = 'Orvane player';
const NOT_FOUND = 'Profile not found';
const NO_RANK = 'No Orvane rank yet.';
const NO_CLASSIC_MAIN = 'No Classic main set.';
const DEFAULT_STATUS = 'Friends and whispers are coming in Orvane v0.2.';
const DEFAULT_ABOUT = 'This Orvane player hasn’t written an about section yet.';

const TAB_PANELS = { overview: 'tab-overview', recent: 'tab-recent', about: 'tab-about' };

// The page's only state. `navigate` is the one way the page leaves itself, so that the relative
// address it goes to can be checked where real navigation is unavailable.
export const profilePage = {
  client: null,
  navigate(address) {
    window.location.href = address;
  },
};

export function qs(id) {
  return document.getElementById(id);
}

// "Present" ends a fallback chain even when the value is 0, "" or false: only null and a missing
// column let the next column speak.
function isPresent(value) {
  return value !== undefined && value !== null;
}

function firstPresent(row, columns) {
  for (const column of columns) {
    if (isPresent(row[column])) return row[column];
  }
  return undefined;
}

function isNonEmpty(value) {
  return isPresent(value) && value !== '';
}

function firstNonEmpty(row, columns) {
  for (const column of columns) {
    if (isNonEmpty(row[column])) return row[column];
  }
  return undefined;
}

function isNumber(value) {
  return typeof value === 'number';
}

export function formatJoined(dateStr) {
  if (!isNonEmpty(dateStr)) return '';
  const date = new Date(dateStr);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

export function buildRankLines(profile) {
  const row = profile ?? {};
  const level = firstPresent(row, ['xp_level', 'display_level', 'level']);
  const title = firstPresent(row, ['xp_title', 'display_title', 'title']);
  const xp = firstPresent(row, ['xp_total', 'xp_points', 'display_xp', 'xp']);

  const parts = [];
  if (isNumber(level)) parts.push(`Level ${level}`);
  // A present but empty title (or 0/false) has already stopped the chain; it is simply not shown.
  if (title) parts.push(String(title));
  if (isNumber(xp)) parts.push(`${xp} XP`);

  return {
    levelLine: parts.join(' • '),
    xpLine: isNumber(xp) ? `${xp} XP earned in Orvane` : '',
  };
}

export function buildClassicLines(profile) {
  const row = profile ?? {};
  if (!isNonEmpty(row.classic_name)) return { mainLine: '', realmLine: '' };

  const bits = [];
  // A level stored as text is left out: only real numbers are levels.
  if (isNumber(row.classic_level)) bits.push(String(row.classic_level));
  if (isNonEmpty(row.classic_race)) bits.push(String(row.classic_race));
  if (isNonEmpty(row.classic_class)) bits.push(String(row.classic_class));

  const name = String(row.classic_name);
  const mainLine = bits.length > 0 ? `${name} — ${bits.join(' ')}` : name;
  const realmLine = [row.classic_realm, row.classic_region]
    .filter(isNonEmpty)
    .map(String)
    .join(' ');
  return { mainLine, realmLine };
}

function setText(id, text) {
  const el = qs(id);
  if (el) el.textContent = text;
}

export async function loadProfile() {
  const userId = new URLSearchParams(window.location.search).get('userId');
  if (!userId) {
    setText('profile-name', NOT_FOUND);
    setText('profile-rankline', '');
    setText('profile-classic-line', '');
    setText('profile-joined', '');
    return;
  }

  const client = profilePage.client;
  if (!client) throw new Error('backend client library did not load');

  const { data, error } = await client.from('profiles').select('*').eq('id', userId).maybeSingle();
  if (error || !data) {
    console.error('Error loading profile', error ?? null);
    setText('profile-name', NOT_FOUND);
    return;
  }

  const name = isNonEmpty(data.display_name) ? String(data.display_name) : FALLBACK_NAME;
  setText('profile-name', name);

  const { levelLine, xpLine } = buildRankLines(data);
  const heroRank = qs('profile-rankline');
  if (heroRank) {
    heroRank.textContent = levelLine;
    if (levelLine !== '') heroRank.classList.remove('ap-muted');
  }

  const { mainLine, realmLine } = buildClassicLines(data);
  setText('profile-classic-line', mainLine);

  setText(
    'profile-joined',
    isNonEmpty(data.joined_at) ? `Joined Orvane: ${formatJoined(data.joined_at)}` : '',
  );

  setText('overview-rankline', levelLine || NO_RANK);
  setText('overview-xp', xpLine);
  setText('overview-classic-main', mainLine || NO_CLASSIC_MAIN);
  setText('overview-classic-realm', realmLine);

  const status = firstNonEmpty(data, ['status_text', 'status']);
  setText('overview-status', status !== undefined ? String(status) : DEFAULT_STATUS);
  const about = firstNonEmpty(data, ['about', 'bio']);
  setText('profile-about', about !== undefined ? String(about) : DEFAULT_ABOUT);
}

export function wireTabs() {
  const tabs = Array.from(document.querySelectorAll('.ap-tab'));
  for (const tab of tabs) {
    const key = tab.getAttribute('data-tab');
    if (!key) continue;
    // The disabled tab gets no handler at all: clicking it must change nothing.
    if (tab.classList.contains('ap-tab--disabled')) continue;
    tab.addEventListener('click', () => {
      for (const other of tabs) other.classList.remove('ap-tab--active');
      tab.classList.add('ap-tab--active');
      for (const [panelKey, panelId] of Object.entries(TAB_PANELS)) {
        const panel = qs(panelId);
        if (panel) panel.classList.toggle('ap-tab-panel--active', panelKey === key);
      }
    });
  }
}

export function wireBackButton() {
  const back = qs('back-btn');
  if (!back) return;
  // Relative on purpose: it resolves against this page's own origin, where the overlay lives.
  back.addEventListener('click', () => profilePage.navigate('index.html'));
}

export function startProfilePage() {
  wireBackButton();
  wireTabs();
  loadProfile().catch((err) => console.error('Profile load failed', err));
}

// The client is created while the script is evaluated, before DOMContentLoaded, from the page
// global that /backend-client.js defines. It picks up the session the overlay stored on this
// origin.
function createProfileClient() {
  // Without a client the page still wires its back button; the load then fails and says so.
  const lib = globalThis.supabase;
  if (!lib || typeof lib.createClient !== 'function') {
    console.error('Profile page: backend client library missing');
    return null;
  }
  try {
    return lib.createClient(SUPABASE_URL, SUPABASE_ANON_KEY);
  } catch (err) {
    console.error('Profile page: backend client not created', err);
    return null;
  }
}

// Module scripts run after the document is parsed, so the profile markup is already there when
// this is the real page; imported anywhere else, nothing starts.
if (typeof document !== 'undefined' && document.querySelector('.ap-shell #profile-name')) {
  profilePage.client = createProfileClient();
  document.addEventListener('DOMContentLoaded', startProfilePage);
}
