// The author menu (opened by a click on an author's name) and the profile card it leads to.
// Both are single elements built on first use, appended to the body and reused; their contents
// are rebuilt at every opening, always from text, with inline styles so that they look the same
// whatever the overlay's style sheet does.
import { state } from './state.js';
import { appendLine } from './feed.js';
import { ACCENT_COLOR } from '../config.js';

const FONT_FAMILY = 'system-ui, -apple-system, BlinkMacSystemFont, "SF Pro Text", sans-serif';

// Placement works with fixed sizes rather than measured ones, so a popup lands in the same spot
// whatever its content; the margins keep it off the window's edges.
const MENU_SIZE = { width: 240, height: 190, margin: 12, gap: 10 };
const CARD_SIZE = { width: 320, height: 220, margin: 16, gap: 16 };

const REPORT_REASON = 'Reported from overlay';

// The one way this module leaves the overlay document (kept replaceable for tests, where a real
// navigation is not available).
export const pageNavigation = {
  go(address) {
    window.location.href = address;
  },
};

function make(tag, styles, text) {
  const node = document.createElement(tag);
  Object.assign(node.style, styles);
  if (text !== undefined) node.textContent = text;
  return node;
}

function brandWord() {
  return make(
    'div',
    { letterSpacing: '0.12em', textTransform: 'uppercase', fontSize: '10px', color: ACCENT_COLOR },
    'ORVANE',
  );
}

function popupStyles(overrides) {
  return {
    position: 'fixed',
    background: '#050712',
    border: `1px solid ${ACCENT_COLOR}`,
    color: '#f9fafb',
    fontSize: '12px',
    fontFamily: FONT_FAMILY,
    display: 'none',
    ...overrides,
  };
}

// Each popup is built once, on first use, and reused after that.
function ensurePopup(stateKey, id, look) {
  if (!state[stateKey]) {
    const popup = make('div', popupStyles(look));
    popup.id = id;
    document.body.appendChild(popup);
    state[stateKey] = popup;
  }
  return state[stateKey];
}

const ensureMenu = () =>
  ensurePopup('authorMenu', 'orvane-user-menu', {
    zIndex: '9999',
    minWidth: '220px',
    maxWidth: '260px',
    borderRadius: '16px',
    boxShadow: '0 18px 40px rgba(0, 0, 0, 0.8)',
    padding: '6px 0',
  });

const ensureCard = () =>
  ensurePopup('profileCard', 'orvane-profile-card', {
    zIndex: '10000',
    minWidth: '260px',
    maxWidth: '320px',
    borderRadius: '18px',
    boxShadow: '0 24px 60px rgba(0, 0, 0, 0.9)',
    padding: '14px 16px 16px 16px',
  });

function hideMenu() {
  if (state.authorMenu) state.authorMenu.style.display = 'none';
}

export function closePopups() {
  hideMenu();
  if (state.profileCard) state.profileCard.style.display = 'none';
}

// Left/top of a popup of the given fixed size for an anchor (centre x, bottom y of the clicked
// name) in a viewport. The right-edge rule is applied after the left-edge one, so in a viewport
// narrower than the popup plus both margins it wins and the popup may start left of the margin.
export function placePopup(size, anchorX, anchorY, viewportWidth, viewportHeight) {
  const { width, height, margin, gap } = size;
  let left = anchorX - width / 2;
  if (left < margin) left = margin;
  if (left + width > viewportWidth - margin) left = viewportWidth - width - margin;

  let top = anchorY + gap;
  if (top + height > viewportHeight - margin) {
    top = anchorY - height - gap;
    if (top < margin) top = margin;
  }
  return { left, top };
}

function showAt(popup, size, anchorX, anchorY) {
  const { left, top } = placePopup(size, anchorX, anchorY, window.innerWidth, window.innerHeight);
  popup.style.left = `${left}px`;
  popup.style.top = `${top}px`;
  popup.style.display = 'block';
}

function menuEntry(label, active) {
  const button = make('button', {
    width: '100%',
    padding: '6px 12px',
    border: 'none',
    background: 'transparent',
    textAlign: 'left',
    fontSize: '12px',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    color: active ? '#e5e7eb' : '#6b7280',
    cursor: active ? 'pointer' : 'default',
  }, label);
  button.type = 'button';
  if (active) {
    button.addEventListener('mouseenter', () => {
      button.style.background = '#020617';
    });
  }
  button.addEventListener('mouseleave', () => {
    button.style.background = 'transparent';
  });
  return button;
}

// Active entries keep their click away from the document listener, which would otherwise see a
// click inside the menu and leave it alone, but also never run anything for it.
function onActiveClick(button, action) {
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    action();
  });
}

export function openAuthorMenu(x, y) {
  const menu = ensureMenu();
  const target = state.menuTarget;
  if (!target) return;
  menu.replaceChildren();

  const header = make('div', {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    padding: '6px 12px 8px 12px',
  });
  header.appendChild(make('div', { fontWeight: '600', fontSize: '13px' }, target.displayName));
  const headerRight = make('div', { display: 'flex', alignItems: 'center', gap: '8px' });
  headerRight.appendChild(brandWord());
  const close = make(
    'button',
    {
      border: 'none',
      background: 'transparent',
      color: '#9ca3af',
      fontSize: '10px',
      cursor: 'pointer',
    },
    'Close',
  );
  close.type = 'button';
  onActiveClick(close, hideMenu);
  headerRight.appendChild(close);
  header.appendChild(headerRight);
  menu.appendChild(header);

  menu.appendChild(make('div', { height: '1px', margin: '4px 0 6px 0', background: '#111827' }));

  const viewProfile = menuEntry('View Profile', true);
  onActiveClick(viewProfile, () => {
    hideMenu();
    showProfileCard();
  });
  const blockButton = menuEntry('Block user', true);
  onActiveClick(blockButton, () => toggleBlock(blockButton));
  menu.append(
    viewProfile,
    menuEntry('Add Friend (soon)', false),
    menuEntry('Whisper (soon)', false),
    blockButton,
  );

  // Runs in the background; a click on the button before it answers counts as "unblocked".
  if (hasValue(target.userId) && state.client) checkBlockState(blockButton);

  const report = make(
    'button',
    {
      width: '100%',
      padding: '6px 12px 4px 12px',
      border: 'none',
      background: 'transparent',
      textAlign: 'left',
      fontSize: '12px',
      cursor: 'pointer',
      color: '#f97373',
    },
    'Report',
  );
  report.type = 'button';
  report.addEventListener('mouseenter', () => {
    report.style.background = '#111827';
  });
  report.addEventListener('mouseleave', () => {
    report.style.background = 'transparent';
  });
  report.addEventListener('click', (event) => {
    event.stopPropagation();
    reportMessage();
  });
  menu.appendChild(report);

  showAt(menu, MENU_SIZE, x, y);
}

function hasValue(value) {
  return value !== undefined && value !== null && value !== '';
}

async function currentSession(client) {
  const { data } = await client.auth.getSession();
  return data?.session ?? null;
}

function setBlockState(button, blocked) {
  button.textContent = blocked ? 'Unblock user' : 'Block user';
  button.setAttribute('data-block-state', blocked ? 'blocked' : 'unblocked');
}

// Fills in the block button of one opening. Each opening has its own button, so an answer that
// arrives after the menu was rebuilt only touches a discarded element.
async function checkBlockState(button) {
  const client = state.client;
  const authorId = state.menuTarget?.userId;
  if (!client || !hasValue(authorId) || !button) return;
  try {
    const session = await currentSession(client);
    if (!session) {
      setBlockState(button, false);
      return;
    }
    const { data, error } = await client
      .from('user_blocks')
      .select('blocker_id')
      .eq('blocker_id', session.user.id)
      .eq('blocked_id', authorId)
      .maybeSingle();
    if (error) {
      console.error('Overlay block check error:', error);
      return;
    }
    setBlockState(button, Boolean(data));
  } catch (err) {
    console.error('Overlay block check failed:', err);
  }
}

async function toggleBlock(button) {
  const client = state.client;
  const authorId = state.menuTarget?.userId;
  if (!client || !hasValue(authorId) || !button) {
    appendLine('Unable to block this user from overlay.', 'system');
    hideMenu();
    return;
  }

  button.disabled = true;
  try {
    const session = await currentSession(client);
    if (!session) {
      appendLine('You must be signed in to block users.', 'system');
      return;
    }
    const ownId = session.user.id;
    if (button.getAttribute('data-block-state') === 'blocked') {
      const { error } = await client
        .from('user_blocks')
        .delete()
        .eq('blocker_id', ownId)
        .eq('blocked_id', authorId);
      if (error) {
        console.error('Overlay unblock error:', error);
        appendLine('Failed to unblock user.', 'system');
      } else {
        appendLine('User unblocked.', 'system');
        setBlockState(button, false);
      }
    } else {
      const { error } = await client
        .from('user_blocks')
        .insert({ blocker_id: ownId, blocked_id: authorId });
      if (error) {
        console.error('Overlay block error:', error);
        appendLine('Failed to block user.', 'system');
      } else {
        appendLine('User blocked.', 'system');
        setBlockState(button, true);
      }
    }
  } catch (err) {
    console.error('Overlay block toggle error:', err);
    appendLine('Failed to update block for this user.', 'system');
  } finally {
    button.disabled = false;
    hideMenu();
  }
}

async function reportMessage() {
  hideMenu();
  const client = state.client;
  if (!client) {
    appendLine('Supabase not ready; cannot send report.', 'system');
    return;
  }
  const messageId = state.menuTarget?.messageId;
  if (!hasValue(messageId)) {
    appendLine('Cannot report this message (missing ID).', 'system');
    return;
  }
  try {
    const session = await currentSession(client);
    if (!session) {
      appendLine('You must be signed in to report messages.', 'system');
      return;
    }
    const { error } = await client.from('message_reports').insert({
      message_id: messageId,
      reporter_id: session.user.id,
      reason: REPORT_REASON,
    });
    if (error) {
      console.error('Overlay report error:', error);
      appendLine('Failed to send report.', 'system');
    } else {
      appendLine('Report sent to moderators.', 'system');
    }
  } catch (err) {
    console.error('Overlay report failed:', err);
    appendLine('Failed to send report.', 'system');
  }
}

function isNonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

function firstPresent(row, columns) {
  for (const column of columns) {
    const value = row[column];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

// The card's three optional lines, from the feed row cached for the message (or none).
export function buildCardLines(row) {
  const feedRow = row ?? {};

  const level = firstPresent(feedRow, ['xp_level', 'display_level', 'level']);
  const title = firstPresent(feedRow, ['xp_title', 'display_title', 'title']);
  const rankParts = [];
  if (typeof level === 'number') rankParts.push(`Level ${level}`);
  if (isNonEmptyText(title)) rankParts.push(title);
  const rankLine = rankParts.join(' • ');

  let characterLine = '';
  if (isNonEmptyText(feedRow.classic_name)) {
    characterLine = feedRow.classic_name;
    const details = [];
    if (typeof feedRow.classic_level === 'number') details.push(String(feedRow.classic_level));
    if (hasValue(feedRow.classic_race)) details.push(String(feedRow.classic_race));
    if (hasValue(feedRow.classic_class)) details.push(String(feedRow.classic_class));
    if (details.length > 0) characterLine += ` — ${details.join(' ')}`;
    const place = [feedRow.classic_realm, feedRow.classic_region].filter(hasValue).map(String);
    if (place.length > 0) characterLine += ` (${place.join(' ')})`;
  }

  let joinLine = '';
  if (hasValue(feedRow.joined_at)) {
    const joined = new Date(feedRow.joined_at);
    if (!Number.isNaN(joined.getTime())) {
      const date = joined.toLocaleDateString(undefined, {
        month: 'short',
        day: 'numeric',
        year: 'numeric',
      });
      joinLine = `Joined Orvane: ${date}`;
    }
  }

  return { rankLine, characterLine, joinLine };
}

export function showProfileCard() {
  const target = state.menuTarget;
  if (!target) return;
  const card = ensureCard();

  const row = hasValue(target.messageId) ? state.feedRowCache.get(target.messageId) : undefined;
  const { rankLine, characterLine, joinLine } = buildCardLines(row);
  const profileUserId = hasValue(row?.user_id)
    ? row.user_id
    : hasValue(target.userId)
      ? target.userId
      : null;

  card.replaceChildren();

  const header = make('div', {
    display: 'flex',
    justifyContent: 'space-between',
    alignItems: 'center',
    marginBottom: '6px',
  });
  const who = make('div', {});
  who.appendChild(make('div', { fontSize: '14px', fontWeight: '600' }, target.displayName));
  if (rankLine !== '') {
    const rank = make('div', { fontSize: '11px', marginTop: '2px', color: '#d1d5db' }, rankLine);
    who.appendChild(rank);
  }
  header.append(who, brandWord());
  card.appendChild(header);

  if (characterLine !== '') {
    const styles = { marginTop: '6px', fontSize: '12px', color: '#e5e7eb' };
    card.appendChild(make('div', styles, characterLine));
  }
  if (joinLine !== '') {
    const styles = { marginTop: '6px', fontSize: '11px', color: '#9ca3af' };
    card.appendChild(make('div', styles, joinLine));
  }

  if (profileUserId !== null) {
    const actions = make('div', { marginTop: '12px' });
    const open = make(
      'button',
      {
        width: '100%',
        padding: '8px 12px',
        borderRadius: '9999px',
        border: 'none',
        background: '#f9fafb',
        color: '#020617',
        fontSize: '12px',
        fontWeight: '600',
        cursor: 'pointer',
      },
      'View full profile',
    );
    open.type = 'button';
    open.addEventListener('click', (event) => {
      event.stopPropagation();
      // Relative: the profile page lives next to the overlay document on the same origin, which
      // is what lets it reuse the stored session.
      pageNavigation.go('public-profile.html?userId=' + encodeURIComponent(String(profileUserId)));
    });
    actions.appendChild(open);
    card.appendChild(actions);
  }

  showAt(card, CARD_SIZE, target.anchorX, target.anchorY);
}
