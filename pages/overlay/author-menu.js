// Placeholder until the author menu and profile card module lands: it keeps the page's imports
// resolvable. Only closePopups does its real job (hiding whatever popups exist).
import { state } from './state.js';

export function openAuthorMenu(_x, _y) {}

export function showProfileCard() {}

export function closePopups() {
  if (state.authorMenu) state.authorMenu.style.display = 'none';
  if (state.profileCard) state.profileCard.style.display = 'none';
}
