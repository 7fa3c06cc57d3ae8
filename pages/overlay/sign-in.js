// Sign-in form, the sign-up link and sign-out. The account lives on the web site; the overlay only
// signs in with it.
import { openUrl } from '../../shell/page-api/opener.js';
import { SITE_BASE_URL } from '../config.js';
import { state } from './state.js';
import { appendLine, loadHistory, subscribeToChannel } from './feed.js';
import { showChatView, showLoginView } from './views.js';
import { startHeartbeat, stopHeartbeat } from './presence.js';

const SUBMIT_TEXT = 'Enter Orvane';
const SUBMITTING_TEXT = 'Signing in…';

function setLoginError(text) {
  if (state.loginError) state.loginError.textContent = text;
}

function findSubmitButton(form) {
  if (!form) return null;
  return Array.from(form.elements).find((control) => control.type === 'submit') ?? null;
}

export async function handleSignInSubmit(event) {
  event?.preventDefault();
  const client = state.client;
  if (!client) {
    setLoginError('Supabase not ready yet. Try again.');
    return;
  }

  // The password is sent exactly as typed; only the e-mail is trimmed.
  const email = (state.loginEmail?.value ?? '').trim();
  const password = state.loginPassword?.value ?? '';
  if (!email || !password) {
    setLoginError('Enter email and password.');
    return;
  }

  // A disabled submit button also keeps Return in the fields from submitting again.
  const submit = findSubmitButton(state.loginForm);
  if (submit) {
    submit.disabled = true;
    submit.textContent = SUBMITTING_TEXT;
  }
  setLoginError('');

  try {
    const { data, error } = await client.auth.signInWithPassword({ email, password });
    const session = data?.session;
    if (error || !session) {
      setLoginError(error?.message || 'Sign in failed. Check your details.');
    } else {
      appendLine('Signed in. Loading chat…', 'system');
      showChatView();
      startHeartbeat(session.user.id);
      await loadHistory(state.currentChannel);
      subscribeToChannel(state.currentChannel);
    }
  } catch (err) {
    console.error('overlay login error:', err);
    setLoginError('Unexpected error while signing in. Try again.');
  } finally {
    if (submit) {
      submit.disabled = false;
      submit.textContent = SUBMIT_TEXT;
    }
  }
}

export function handleCreateLinkClick(event) {
  event?.preventDefault();
  // Nothing waits for the browser; a refusal is only worth a console line.
  Promise.resolve()
    .then(() => openUrl(SITE_BASE_URL + '/auth'))
    .catch((err) => console.warn('overlay open sign-up page failed:', err));
}

export async function handleSignOutClick(event) {
  event?.preventDefault();
  const client = state.client;
  if (!client) {
    appendLine('Supabase not ready yet.', 'system');
    return;
  }
  try {
    // The result is not inspected: the overlay signs itself out whatever the service says.
    await client.auth.signOut();
    if (state.liveSubscription) {
      client.removeChannel(state.liveSubscription);
      state.liveSubscription = null;
    }
    state.messagesEl?.replaceChildren();
    stopHeartbeat();
    appendLine('Signed out from overlay. Log in again to chat.', 'system');
    showLoginView();
  } catch (err) {
    console.error('overlay logout error:', err);
    appendLine('Failed to sign out. Try again.', 'system');
  }
}
