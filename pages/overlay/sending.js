// Sending: the composer writes a pending message, the web site's moderation endpoint judges it,
// and an approved message comes back to every overlay through the live feed. The sender sees no
// copy of their own line before that.
import { GLOBAL_CHANNEL_ID, SITE_BASE_URL } from '../config.js';
import { state } from './state.js';
import { appendLine } from './feed.js';
import { showLoginView } from './views.js';

// PostgreSQL's insufficient_privilege: the row rules refuse pending rows of a sender who is
// barred from chatting.
const BLOCKED_SENDER_CODE = '42501';
const MODERATION_FAILED_LINE = 'Message sent, but moderation check failed.';

export function handleComposerSubmit(event) {
  event?.preventDefault();
  const input = state.composerInput;
  if (!input) return;
  const text = input.value.trim();
  if (!text) return;
  input.value = '';
  sendMessage(text);
}

export async function sendMessage(text) {
  const client = state.client;
  if (!client) {
    appendLine('Supabase client not ready yet.', 'system');
    return;
  }
  const content = String(text ?? '').trim();
  // A second send while the first insert is unanswered drops its text silently.
  if (!content || state.sendInFlight) return;

  state.sendInFlight = true;
  try {
    const { data: sessionData } = await client.auth.getSession();
    const session = sessionData?.session;
    if (!session) {
      appendLine('You must be signed in to chat from the overlay.', 'system');
      showLoginView();
      return;
    }

    const { data, error } = await client
      .from('messages_pending_tbl')
      .insert({ channel_id: GLOBAL_CHANNEL_ID, content, user_id: session.user.id })
      .select('id')
      .single();

    if (error || !data) {
      console.warn('overlay send error:', error);
      if (error?.code === BLOCKED_SENDER_CODE) {
        appendLine('You are currently blocked from chatting.', 'system');
      } else {
        appendLine('Send failed: ' + (error?.message || 'Unknown error'), 'system');
      }
      return;
    }

    // Fire and forget: the guard is released now, not when the verdict arrives.
    requestModeration(data.id);
  } catch (err) {
    console.error('Unexpected overlay send error:', err);
    appendLine('Unexpected error while sending message.', 'system');
  } finally {
    state.sendInFlight = false;
  }
}

// Asks the site to judge one pending message and reports the verdict as it arrives. Never
// rejects: every outcome ends in a line (or, for an approval, in the live feed).
export function requestModeration(pendingId) {
  let request;
  try {
    request = fetch(SITE_BASE_URL + '/api/moderation', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ pendingId }),
      credentials: 'omit',
    });
  } catch (err) {
    request = Promise.reject(err);
  }
  return request.then(
    (response) => handleModerationResponse(response),
    (err) => {
      console.error('Failed to call moderation endpoint from overlay:', err);
      appendLine(MODERATION_FAILED_LINE, 'system');
    },
  );
}

async function handleModerationResponse(response) {
  if (!response.ok) {
    console.error('Moderation endpoint returned non-OK from overlay:', response.status, response.statusText);
    appendLine(MODERATION_FAILED_LINE, 'system');
    return;
  }
  let body;
  try {
    body = await response.json();
  } catch (err) {
    console.error('Failed to parse moderation JSON in overlay:', err);
    appendLine(MODERATION_FAILED_LINE, 'system');
    return;
  }
  const status = body !== null && typeof body === 'object' ? body.status : undefined;
  if (status === 'rejected') {
    appendLine('Message blocked by moderation.', 'system');
  } else if (status !== 'approved') {
    appendLine(MODERATION_FAILED_LINE, 'system');
  }
}
