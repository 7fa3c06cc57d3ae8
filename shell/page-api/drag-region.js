// The shell's handler for presses on drag regions. Only the pressed element itself counts: it is
// a handle when it carries `data-drag-region` with any value other than "false"; an ancestor's
// marking does not make its contents handles.
import { invoke } from './core.js';

export const DRAG_ATTRIBUTE = 'data-drag-region';

export function isDragHandle(element) {
  if (!element || typeof element.getAttribute !== 'function') return false;
  const value = element.getAttribute(DRAG_ATTRIBUTE);
  return value !== null && value !== 'false';
}

// One per document: where the pending double click was pressed, if any.
export function createDragState() {
  return { doubleClickAt: null };
}

// A single primary-button click on a handle starts a native move and the page never sees the
// press; a double click is only remembered here and acts on its release.
export function handlePress(state, event, call = invoke) {
  state.doubleClickAt = null;
  if (event.button !== 0 || !isDragHandle(event.target)) return;
  if (event.detail === 1) {
    event.preventDefault();
    event.stopPropagation();
    call('plugin:window|start_dragging', {}).catch(() => {});
  } else if (event.detail === 2) {
    state.doubleClickAt = { x: event.clientX, y: event.clientY };
  }
}

// The release of a remembered double click toggles maximize when it happens on a handle, with the
// primary button, exactly where the press was.
export function handleRelease(state, event, call = invoke) {
  const at = state.doubleClickAt;
  state.doubleClickAt = null;
  if (!at || event.button !== 0 || !isDragHandle(event.target)) return;
  if (event.clientX !== at.x || event.clientY !== at.y) return;
  call('plugin:window|internal_toggle_maximize', {}).catch(() => {});
}

// Capture phase on the window: the handler runs before any listener of the page.
export function installDragRegions(win, call = invoke) {
  const state = createDragState();
  win.addEventListener('mousedown', (event) => handlePress(state, event, call), true);
  win.addEventListener('mouseup', (event) => handleRelease(state, event, call), true);
  return state;
}
