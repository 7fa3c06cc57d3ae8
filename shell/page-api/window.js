// The page's own window, as the window service sees it.
import { invoke } from './core.js';

function windowCommand(label, name, args = {}) {
  return invoke(`plugin:window|${name}`, { label, ...args });
}

export function getCurrentWindow() {
  const label = globalThis.window?.__ORVANE_IPC__?.metadata?.currentWindow?.label ?? 'main';
  return {
    label,
    isVisible: () => windowCommand(label, 'is_visible'),
    show: () => windowCommand(label, 'show'),
    hide: () => windowCommand(label, 'hide'),
    setFocus: () => windowCommand(label, 'set_focus'),
    close: () => windowCommand(label, 'close'),
    setResizable: (value) => windowCommand(label, 'set_resizable', { value }),
    startDragging: () => windowCommand(label, 'start_dragging'),
  };
}
