// Opens links meant for a new browsing context in the system's browser instead of the overlay.
import { invoke } from './core.js';

const OPENED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

function isLink(node) {
  return typeof node?.tagName === 'string' && node.tagName.toUpperCase() === 'A';
}

// The address a click hands to the opener, or null when the web view keeps the click: only
// uncancelled primary-button clicks without Meta or Alt, on the nearest link along the event
// path, when that link has an address and either targets "_blank" or Control or Shift is held,
// and the address is http, https, mailto or tel.
export function addressToOpen(event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
  const link = event.composedPath().find(isLink);
  if (!link || !link.getAttribute('href')) return null;
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return null;
  let url;
  try {
    url = new URL(link.href);
  } catch {
    return null;
  }
  return OPENED_SCHEMES.has(url.protocol) ? url.href : null;
}

export function handleClick(event, call = invoke) {
  const address = addressToOpen(event);
  if (address === null) return;
  event.preventDefault();
  call('plugin:opener|open_url', { url: address }).catch((err) => {
    console.error('open_url failed:', err);
  });
}

export function installLinkInterception(doc, call = invoke) {
  doc.addEventListener('click', (event) => handleClick(event, call));
}
