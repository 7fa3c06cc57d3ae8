// Document-start entry: the bridge global. The shell fills in the runtime object (invoke key and
// window label) when it installs this script; the placeholder is never served as such.
import { installIpc } from '../internals.js';

installIpc(window, '@@ORVANE_RUNTIME@@');
