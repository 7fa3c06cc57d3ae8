// System-wide keyboard shortcuts. The handler receives {id, shortcut, state} for every press
// (state "Pressed") and release (state "Released") of a registered shortcut.
import { Channel, invoke } from './core.js';

const CMD = 'plugin:global-shortcut|';

function list(shortcuts) {
  return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
}

export async function register(shortcuts, handler) {
  const channel = new Channel(handler);
  try {
    return await invoke(CMD + 'register', { shortcuts: list(shortcuts), handler: channel });
  } catch (err) {
    channel.close();
    throw err;
  }
}

export function unregister(shortcuts) {
  return invoke(CMD + 'unregister', { shortcuts: list(shortcuts) });
}

export function unregisterAll() {
  return invoke(CMD + 'unregister_all', {});
}

export function isRegistered(shortcut) {
  return invoke(CMD + 'is_registered', { shortcut });
}
