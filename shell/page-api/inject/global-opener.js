// Document-start entry: the opener service's API as a page global.
import { openUrl } from '../opener.js';

window.__ORVANE__ = window.__ORVANE__ || {};
window.__ORVANE__.opener = { openUrl };
