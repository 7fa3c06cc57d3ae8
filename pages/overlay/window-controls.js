// The overlay window from the page's side: the system-wide show/hide shortcut, the exit button
// and Return jumping into the composer.
import { getCurrentWindow } from '../../shell/page-api/window.js';
import { register, unregisterAll } from '../../shell/page-api/global-shortcut.js';
import { state } from './state.js';

export const TOGGLE_SHORTCUT = 'CommandOrControl+Shift+X';

// Hides a visible overlay; shows a hidden one and gives it keyboard focus.
async function toggleWindow(appWindow) {
  try {
    if (await appWindow.isVisible()) {
      await appWindow.hide();
    } else {
      await appWindow.show();
      await appWindow.setFocus();
    }
  } catch (err) {
    console.error('[overlay] Cmd/Ctrl+Shift+X toggle failed:', err);
  }
}

export function handleShortcutEvent(appWindow, event) {
  console.log('[overlay] global shortcut callback fired', event);
  // Press and release both arrive; only the press toggles. Events without a state are presses.
  if (event !== null && typeof event === 'object' && 'state' in event && event.state !== 'Pressed') {
    return undefined;
  }
  return toggleWindow(appWindow);
}

export function unregisterAllShortcuts() {
  unregisterAll().catch((err) => {
    console.error('[overlay] unregisterAllShortcuts failed:', err);
  });
}

export async function initGlobalShortcut() {
  try {
    const appWindow = getCurrentWindow();
    console.log('[overlay] registering Cmd/Ctrl+Shift+X…');
    await register(TOGGLE_SHORTCUT, (event) => handleShortcutEvent(appWindow, event));
    // Shortcuts are system-wide and outlive the document unless released.
    window.addEventListener('beforeunload', unregisterAllShortcuts);
    console.log('[overlay] global shortcut Cmd/Ctrl+Shift+X registered.');
  } catch (err) {
    console.error('[overlay] initGlobalShortcut failed:', err);
  }
}

export async function handleExitClick(event) {
  event?.preventDefault();
  try {
    await getCurrentWindow().close();
  } catch (err) {
    console.error('[overlay] exit button close failed:', err);
    window.close();
  }
}

function isTextField(target) {
  if (!target || typeof target !== 'object') return false;
  const tag = typeof target.tagName === 'string' ? target.tagName.toUpperCase() : '';
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  if (target.isContentEditable === true) return true;
  // Not every DOM reports isContentEditable; the attribute on the element or an ancestor decides.
  return (
    typeof target.closest === 'function' &&
    target.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null
  );
}

// Return anywhere in the chat view outside a text field puts the caret at the end of the composer.
export function initEnterToCompose() {
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) {
      return;
    }
    if (isTextField(event.target)) return;
    const input = state.composerInput;
    if (!state.chatView || !input || state.chatView.style.display === 'none') return;
    event.preventDefault();
    input.focus();
    try {
      const end = input.value.length;
      input.setSelectionRange(end, end);
    } catch {
      // Some input types refuse a selection; focus alone is enough then.
    }
  });
}
