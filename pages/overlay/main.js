// Entry of the overlay page bundle.
import { startOverlay } from './startup.js';

document.addEventListener('DOMContentLoaded', startOverlay);
