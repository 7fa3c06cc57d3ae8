// Switching between the sign-in view and the chat view. Exactly one is displayed after a switch;
// the inline value overrides the style sheet's default (sign-in view shown).
import { state } from './state.js';

export function showLoginView() {
  if (!state.loginView || !state.chatView) return;
  state.loginView.style.display = 'flex';
  state.chatView.style.display = 'none';
}

export function showChatView() {
  if (!state.loginView || !state.chatView) return;
  state.loginView.style.display = 'none';
  state.chatView.style.display = 'flex';
}
