// The chat pane: every line shown, the history load, the live subscription to new messages and
// the channel select.
import { state } from './state.js';
import { fontSizeEntry } from './font-sizes.js';
import { openAuthorMenu, closePopups } from './author-menu.js';

const HISTORY_LIMIT = 50;
const COLOR_COLUMNS = ['class_color_hex', 'name_color_hex', 'message_color_hex', 'name_color'];

// The single way anything reaches the chat pane. kind "system" gives a system line; any other
// kind a chat line, with a clickable author when meta.author is a non-empty text. All data goes in
// as text, never as markup. The pane is scrolled to the bottom after every line, on purpose even
// when the reader had scrolled up: the overlay is glanced at, not browsed.
export function appendLine(text, kind, meta) {
  const pane = state.messagesEl;
  if (!pane) return;
  const doc = pane.ownerDocument;

  const row = doc.createElement('p');
  row.className = 'msg-row';
  const size = fontSizeEntry(state.currentFontSizeKey);
  if (size) row.style.fontSize = size.message;

  if (kind === 'system') {
    row.textContent = '[system] ' + String(text ?? '');
    row.classList.add('msg-system');
  } else {
    row.classList.add('msg-chat');
    const author = meta?.author;
    if (typeof author === 'string' && author !== '') {
      row.appendChild(buildAuthorSpan(doc, author, meta));
    }
    const body = doc.createElement('span');
    body.className = 'msg-text';
    body.textContent = String(text ?? '');
    row.appendChild(body);
  }

  pane.appendChild(row);
  pane.scrollTop = pane.scrollHeight;
}

function buildAuthorSpan(doc, author, meta) {
  const span = doc.createElement('span');
  span.className = 'msg-author';
  span.textContent = author + ' ';
  if (typeof meta.color === 'string' && meta.color !== '') span.style.color = meta.color;
  if (isPresent(meta.userId)) span.dataset.userId = String(meta.userId);
  if (isPresent(meta.messageId)) span.dataset.messageId = String(meta.messageId);
  span.style.cursor = 'pointer';
  span.addEventListener('click', (event) => {
    // The document listener would close the very menu this click opens.
    event.stopPropagation();
    const rect = span.getBoundingClientRect();
    const anchorX = rect.left + rect.width / 2;
    const anchorY = rect.bottom;
    state.menuTarget = {
      userId: isPresent(meta.userId) ? meta.userId : null,
      displayName: author || 'Unknown',
      messageId: isPresent(meta.messageId) ? meta.messageId : null,
      anchorX,
      anchorY,
    };
    openAuthorMenu(anchorX, anchorY);
  });
  return span;
}

function isPresent(value) {
  return value !== null && value !== undefined && value !== '';
}

// A message record ({ id, channel, author, content, color, userId, messageId }) as a chat line.
export function appendChatMessage(record) {
  appendLine(record.content, 'chat', {
    author: record.author,
    color: record.color ?? null,
    userId: record.userId ?? null,
    messageId: record.messageId !== undefined ? record.messageId : record.id,
  });
}

// First colour column that is present; an empty text counts as present (and then shows the
// style sheet's default colour, as no inline colour is set for it).
export function pickAuthorColor(row) {
  for (const column of COLOR_COLUMNS) {
    const value = row?.[column];
    if (value !== null && value !== undefined) return value;
  }
  return null;
}

function recordFromFeedRow(row, fallbackUserId) {
  return {
    id: row.id,
    channel: row.channel,
    author: row.display_name ?? 'Unknown',
    content: row.content,
    color: pickAuthorColor(row),
    userId: row.user_id ?? fallbackUserId ?? null,
    messageId: row.id,
  };
}

// Replaces the pane with the latest messages of a channel, oldest first.
export async function loadHistory(channel) {
  const client = state.client;
  if (!client || !state.messagesEl) return;

  // Emptied before the first wait, so earlier lines never flash up in a newly shown chat view.
  state.messagesEl.replaceChildren();
  state.feedRowCache.clear();
  appendLine('Loading #' + channel + '…', 'system');

  const { data, error } = await client
    .from('message_feed')
    .select('*')
    .eq('channel', channel)
    .order('created_at', { ascending: false })
    .limit(HISTORY_LIMIT);

  if (error) {
    console.error(error);
    appendLine('Failed to load messages from Orvane.', 'system');
    return;
  }

  appendLine('Connected. Showing latest messages.', 'system');
  const newestFirst = Array.isArray(data) ? data : [];
  for (const row of [...newestFirst].reverse()) {
    state.feedRowCache.set(row.id, row);
    appendChatMessage(recordFromFeedRow(row, null));
  }
}

// Replaces the live subscription with one for inserts into `messages` of this channel.
export function subscribeToChannel(channel) {
  const client = state.client;
  if (!client) return;

  if (state.liveSubscription) {
    // Not awaited: the old channel leaves the socket's list at once, so the new one is fresh.
    client.removeChannel(state.liveSubscription);
    state.liveSubscription = null;
  }

  const subscription = client
    .channel('overlay_messages_' + channel)
    .on(
      'postgres_changes',
      { event: 'INSERT', schema: 'public', table: 'messages', filter: 'channel=eq.' + channel },
      (payload) => handleLiveInsert(client, payload),
    )
    .subscribe((status) => {
      // Reported on the first join and again after every rejoin.
      if (status === 'SUBSCRIBED') appendLine('Live updates for #' + channel + ' ready.', 'system');
    });
  state.liveSubscription = subscription;
}

// The insert carries only the bare messages row; the author's name and colours come from the feed
// view. Lines appear in the order their re-fetches complete.
async function handleLiveInsert(client, payload) {
  const inserted = payload.new;
  const { data, error } = await client
    .from('message_feed')
    .select('*')
    .eq('id', inserted.id)
    .maybeSingle();

  if (!error && data) {
    state.feedRowCache.set(data.id, data);
    appendChatMessage(recordFromFeedRow(data, inserted.user_id));
    return;
  }
  appendChatMessage({
    id: inserted.id,
    channel: inserted.channel,
    author: 'Unknown',
    content: inserted.content,
    color: null,
    userId: inserted.user_id ?? null,
    messageId: inserted.id,
  });
}

// Change handler of the channel select. Only #global exists yet; the other options are disabled
// in the markup, this keeps the page on #global should one be chosen anyway.
export function handleChannelChange() {
  const select = state.channelSelect;
  if (!select) return;
  if (select.value !== 'global') {
    select.value = 'global';
    state.currentChannel = 'global';
    appendLine('That channel is coming soon. Staying in #global for now.', 'system');
    closePopups();
    return;
  }
  state.currentChannel = 'global';
  closePopups();
  loadHistory(state.currentChannel);
  subscribeToChannel(state.currentChannel);
}
