// Library entry: start the local service from a script or a test.
export { startDevServer, settingsFor, DEFAULT_PORT, DEFAULT_DATA_DIR, APP_ORIGIN, readWordList } from './server.js';
export { GLOBAL_CHANNEL_ID } from './helpers.js';
export { DEMO_EMAIL } from './demo.js';
export { openDatabase, asCaller } from './db/index.js';
export { findBlockedWord, judge } from './moderation.js';
