// Document-start entry: the bridge's API as a page global.
import { Channel, invoke, transformCallback } from '../core.js';
import { getCurrentWindow } from '../window.js';

window.__ORVANE__ = window.__ORVANE__ || {};
window.__ORVANE__.core = { invoke, transformCallback, Channel, getCurrentWindow };
