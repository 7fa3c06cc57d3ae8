// Build-time page settings. The page build replaces ORVANE_BUILD_SETTINGS with the values given to
// CMake; unit tests may set globalThis.ORVANE_BUILD_SETTINGS before importing.
/* global ORVANE_BUILD_SETTINGS */
const built =
  typeof ORVANE_BUILD_SETTINGS !== 'undefined'
    ? ORVANE_BUILD_SETTINGS
    : (globalThis.ORVANE_BUILD_SETTINGS ?? {});

export const SUPABASE_URL = built.SUPABASE_URL ?? 'http://127.0.0.1:54321';
export const SUPABASE_ANON_KEY = built.SUPABASE_ANON_KEY ?? '';
export const SITE_BASE_URL = built.SITE_BASE_URL ?? 'http://127.0.0.1:54321';
export const GLOBAL_CHANNEL_ID = built.GLOBAL_CHANNEL_ID ?? '98d09700-c18f-4c12-9820-7858ef5ebae0';
export const ACCENT_COLOR = '#22c55e';
