// Everything the client derives from the project address alone.

/** Fixed text naming this client library; sent on every auth and table request. */
export const CLIENT_INFO = "orvane-backend-client/0.1.0";

/**
 * Resolves the auth, table and realtime addresses and the session storage key.
 * Throws a TypeError for an address that is not http(s), since nothing could work with it.
 */
export function deriveAddresses(projectUrl) {
  if (typeof projectUrl !== "string" || projectUrl.trim() === "") {
    throw new TypeError("createClient: the project address is required.");
  }
  const trimmed = projectUrl.trim();
  if (!/^https?:\/\//i.test(trimmed)) {
    throw new TypeError("createClient: the project address must be an http or https address.");
  }
  let base;
  try {
    base = new URL(trimmed.endsWith("/") ? trimmed : trimmed + "/");
  } catch {
    throw new TypeError(`createClient: "${trimmed}" is not a valid address.`);
  }
  const authUrl = new URL("auth/v1", base).href;
  const restUrl = new URL("rest/v1", base).href;
  const realtimeUrl = new URL("realtime/v1", base).href.replace(/^http/i, "ws");
  const projectRef = base.hostname.split(".")[0];
  return {
    authUrl,
    restUrl,
    realtimeUrl,
    storageKey: `sb-${projectRef}-auth-token`,
  };
}
