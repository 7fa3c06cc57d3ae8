// Document-start entry: the bridge global. The shell fills in the runtime object (invoke key and
// window label) when it installs this script, and installs it for its own pages only; the scheme
// check repeats that, so a page elsewhere never gets an object holding the key.
import { installIpc } from '../internals.js';

if (window.location.protocol === 'orvane:') installIpc(window, '@@ORVANE_RUNTIME@@');
