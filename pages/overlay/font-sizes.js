// Text sizes of the chat. Kept apart from the settings panel wiring so that the feed can size new
// lines without pulling in the window bridge.

// Font size key -> inline sizes of chat lines and of the composer input.
export const FONT_SIZES = Object.freeze({
  medium: Object.freeze({ message: '13px', input: '12px' }),
  large: Object.freeze({ message: '15px', input: '14px' }),
  small: Object.freeze({ message: '11px', input: '10px' }),
  xsmall: Object.freeze({ message: '10px', input: '9px' }),
});

const KEY_ALIASES = new Map([
  ['medium', 'medium'],
  ['md', 'medium'],
  ['default', 'medium'],
  ['large', 'large'],
  ['lg', 'large'],
  ['big', 'large'],
  ['small', 'small'],
  ['sm', 'small'],
  ['extrasmall', 'xsmall'],
  ['xsmall', 'xsmall'],
  ['xs', 'xsmall'],
]);

// Maps a button's data-font-size value or its label ("Extra small", "LG", …) to a font size key;
// null for anything else. Case and all white space are ignored.
export function normalizeFontSizeKey(value) {
  if (value === null || value === undefined) return null;
  const compact = String(value).toLowerCase().replace(/\s+/g, '');
  return KEY_ALIASES.get(compact) ?? null;
}

// The size entry of a key, or null; own keys only, so "constructor" and friends are not sizes.
export function fontSizeEntry(key) {
  return typeof key === 'string' && Object.hasOwn(FONT_SIZES, key) ? FONT_SIZES[key] : null;
}
