// Script side of the settings panel: the font size buttons and the size lock. Nothing is stored;
// every load starts with Medium text and an unlocked window. (The panel itself and the transparent
// chat body are the style sheet's.)
import { getCurrentWindow } from '../../shell/page-api/window.js';
import { state } from './state.js';
import { FONT_SIZES, normalizeFontSizeKey, fontSizeEntry } from './font-sizes.js';

export { FONT_SIZES, normalizeFontSizeKey };

const LOCKED_TEXT_COLOR = '#e5e7eb';
const UNLOCKED_TEXT_COLOR = '#9ca3af';

function fontSizePills() {
  return Array.from(document.querySelectorAll('.overlay-settings-pill'));
}

function pillKey(pill) {
  return normalizeFontSizeKey(pill.getAttribute('data-font-size') ?? pill.textContent);
}

// Sizes every line already in the document and the composer, and marks the matching button.
// New lines pick the size up from state.currentFontSizeKey (feed.js).
export function applyFontSize(key) {
  const size = fontSizeEntry(key);
  if (!size) {
    console.warn('Unknown font size key:', key);
    return;
  }
  state.currentFontSizeKey = key;
  for (const row of document.querySelectorAll('.msg-row')) row.style.fontSize = size.message;
  if (state.composerInput) state.composerInput.style.fontSize = size.input;
  for (const pill of fontSizePills()) pill.classList.toggle('is-active', pillKey(pill) === key);
}

export function initFontSizePills() {
  const pills = fontSizePills();
  if (pills.length === 0) return;
  for (const pill of pills) {
    const key = pillKey(pill);
    if (!key) continue;
    // The markup's short forms ("md", "lg", …) become the keys themselves.
    pill.setAttribute('data-font-size', key);
    pill.addEventListener('click', (event) => {
      event.preventDefault();
      applyFontSize(key);
    });
  }
  applyFontSize(state.currentFontSizeKey);
}

export function initLockToggle() {
  const toggle = document.querySelector('.overlay-settings-toggle');
  const checkbox = toggle?.querySelector('input[type="checkbox"]');
  if (!toggle || !checkbox) return;

  applyResizeLock(checkbox.checked);
  toggle.addEventListener('click', (event) => {
    // A label forwards its own click to the checkbox; that second click is left alone so the
    // box is flipped once per user click.
    if (event.target === checkbox) return;
    event.preventDefault();
    checkbox.checked = !checkbox.checked;
    applyResizeLock(checkbox.checked);
  });
}

// Shows the locked or unlocked look at once, then asks the shell to match. A refusal only logs:
// the toggle keeps showing what the player asked for.
export async function applyResizeLock(locked) {
  if (document.querySelector('.overlay-resize-handle')) {
    document.body.setAttribute('data-resize-locked', locked ? '1' : '0');
  }
  const text = document.querySelector('.overlay-settings-toggle-text');
  if (text) text.style.color = locked ? LOCKED_TEXT_COLOR : UNLOCKED_TEXT_COLOR;
  try {
    await getCurrentWindow().setResizable(!locked);
  } catch (err) {
    console.error('overlay resize lock error:', err);
  }
}
