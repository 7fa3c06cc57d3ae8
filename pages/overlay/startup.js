// The page's spine: runs once the document has been parsed, finds the elements, wires every
// handler in a fixed order, creates the backend client and restores a stored session.
import { createClient } from '../backend/index.js';
import { SUPABASE_URL, SUPABASE_ANON_KEY } from '../config.js';
import { state } from './state.js';
import { appendLine, handleChannelChange, loadHistory, subscribeToChannel } from './feed.js';
import { closePopups } from './author-menu.js';
import { handleComposerSubmit } from './sending.js';
import { handleSignInSubmit, handleCreateLinkClick, handleSignOutClick } from './sign-in.js';
import { initFontSizePills, initLockToggle } from './display-settings.js';
import { handleExitClick, initEnterToCompose, initGlobalShortcut } from './window-controls.js';
import { startHeartbeat } from './presence.js';
import { showChatView, showLoginView } from './views.js';

function insidePopup(target) {
  for (const popup of [state.authorMenu, state.profileCard]) {
    if (popup && target && popup.contains(target)) return true;
  }
  return false;
}

export function startOverlay() {
  state.messagesEl = document.getElementById('messages');
  state.composerEl = document.getElementById('composer');
  state.composerInput = document.getElementById('composer-input');
  state.channelSelect = document.getElementById('channel-select');

  // Wired before anything can stop start-up, so the overlay can always be closed.
  const exitButton = document.getElementById('overlay-exit-button');
  if (exitButton) exitButton.addEventListener('click', handleExitClick);

  state.loginView = document.getElementById('login-view');
  state.chatView = document.getElementById('chat-view');
  state.loginForm = document.getElementById('login-form');
  state.loginEmail = document.getElementById('login-email');
  state.loginPassword = document.getElementById('login-password');
  state.loginError = document.getElementById('login-error');
  state.createLink = document.getElementById('login-create-link');
  const logoutButton = document.getElementById('overlay-logout-button');

  appendLine('Overlay shell ready.', 'system');

  if (!state.messagesEl || !state.composerEl || !state.composerInput || !state.channelSelect) {
    appendLine('Overlay DOM not found. Check index.html IDs.', 'system');
    return;
  }

  document.addEventListener('click', (event) => {
    if (insidePopup(event.target)) return;
    closePopups();
  });
  document.addEventListener('keydown', (event) => {
    // Escape keeps its default effect in text fields; it only closes the popups on top.
    if (event.key === 'Escape') closePopups();
  });

  state.channelSelect.addEventListener('change', handleChannelChange);
  state.composerEl.addEventListener('submit', handleComposerSubmit);
  if (state.loginForm) state.loginForm.addEventListener('submit', handleSignInSubmit);
  if (state.createLink) state.createLink.addEventListener('click', handleCreateLinkClick);
  if (logoutButton) logoutButton.addEventListener('click', handleSignOutClick);

  initFontSizePills();
  initLockToggle();
  initEnterToCompose();
  // Neither is awaited: both proceed side by side once this listener returns.
  restoreSession();
  initGlobalShortcut();
}

export async function restoreSession() {
  // Created before the first wait, so the client exists when the start-up listener returns and a
  // quick sign-in never finds it missing.
  state.client = createClient(SUPABASE_URL, SUPABASE_ANON_KEY);

  const { data, error } = await state.client.auth.getSession();
  const session = error ? null : data?.session;
  if (session) {
    appendLine('Connecting to Orvane chat…', 'system');
    showChatView();
    await loadHistory(state.currentChannel);
    subscribeToChannel(state.currentChannel);
    startHeartbeat(session.user.id);
  } else {
    showLoginView();
  }
}
