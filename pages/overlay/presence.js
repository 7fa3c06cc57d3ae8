// Presence heartbeat: while signed in, one row of user_heartbeat per user, client, channel and
// source carries the time of the latest ping. The overlay only writes it.
import { state } from './state.js';

export const HEARTBEAT_INTERVAL_MS = 45_000;
const HEARTBEAT_CONFLICT_KEY = 'user_id,client_type,channel,source';

// The user id is fixed at start: a token refresh later does not change whose presence this is.
export function startHeartbeat(userId) {
  stopHeartbeat();
  sendHeartbeat(userId);
  state.heartbeatTimer = setInterval(() => {
    sendHeartbeat(userId);
  }, HEARTBEAT_INTERVAL_MS);
}

export function stopHeartbeat() {
  if (state.heartbeatTimer !== null && state.heartbeatTimer !== undefined) {
    clearInterval(state.heartbeatTimer);
    state.heartbeatTimer = null;
  }
}

export async function sendHeartbeat(userId) {
  const client = state.client;
  if (!client) return;
  try {
    const channel = String(state.currentChannel || 'global').toLowerCase();
    console.log('[overlay-heartbeat] ping start', { userId, channel });
    const { error } = await client.from('user_heartbeat').upsert(
      {
        user_id: userId,
        client_type: 'overlay',
        channel,
        source: 'overlay',
        last_ping_at: new Date().toISOString(),
      },
      { onConflict: HEARTBEAT_CONFLICT_KEY },
    );
    if (error) console.warn('[overlay-heartbeat] upsert error:', error);
  } catch (err) {
    console.error('[overlay-heartbeat] ping failed:', err);
  }
}
