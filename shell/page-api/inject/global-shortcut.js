// Document-start entry: the global-shortcut service's API as a page global.
import { isRegistered, register, unregister, unregisterAll } from '../global-shortcut.js';

window.__ORVANE__ = window.__ORVANE__ || {};
window.__ORVANE__.globalShortcut = { register, unregister, unregisterAll, isRegistered };
