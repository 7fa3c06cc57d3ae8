// The backend client: one per document, the pages' only way to the backend service.
import { deriveAddresses } from "./addresses.js";
import { AuthClient } from "./auth.js";
import { resolvePlatform } from "./platform.js";
import { RealtimeSocket } from "./realtime.js";
import { createTableRequest } from "./tables.js";

/**
 * createClient(projectUrl, anonKey) for the pages. The third argument exists for tests and
 * tools: it replaces page facilities (fetch, WebSocket, localStorage, locks, BroadcastChannel,
 * document, clock, console, random); pages never pass it.
 */
export function createClient(projectUrl, anonKey, options = {}) {
  if (typeof anonKey !== "string" || anonKey === "") {
    throw new TypeError("createClient: the anonymous key is required.");
  }
  const addresses = deriveAddresses(projectUrl);
  const platform = resolvePlatform(options ?? {});

  let auth = null;
  const sessionToken = async () => {
    const { data } = await auth.getSession();
    return data.session?.access_token ?? anonKey;
  };

  const socket = new RealtimeSocket({
    realtimeUrl: addresses.realtimeUrl,
    apiKey: anonKey,
    platform,
    accessToken: sessionToken,
  });

  // The client's own auth-state listener keeps the realtime socket on the current token.
  let tokenPassedOn = null;
  const onAuthEvent = (event, session) => {
    if (event === "SIGNED_IN" || event === "TOKEN_REFRESHED") {
      const token = session?.access_token;
      if (token && token !== tokenPassedOn) {
        tokenPassedOn = token;
        socket.setToken(token);
      }
    } else if (event === "SIGNED_OUT") {
      tokenPassedOn = null;
      socket.lookUpToken();
    }
  };

  auth = new AuthClient({
    authUrl: addresses.authUrl,
    apiKey: anonKey,
    storageKey: addresses.storageKey,
    platform,
    onEvent: onAuthEvent,
  });

  const tableContext = { restUrl: addresses.restUrl, apiKey: anonKey, platform, accessToken: sessionToken };

  return {
    auth: {
      signInWithPassword: (credentials) => auth.signInWithPassword(credentials),
      getSession: () => auth.getSession(),
      signOut: () => auth.signOut(),
      onAuthStateChange: (callback) => auth.onAuthStateChange(callback),
    },
    from: (relation) => createTableRequest(tableContext, relation),
    channel: (name) => socket.channel(name),
    removeChannel: (channel) => socket.removeChannel(channel),
    getChannels: () => [...socket.channels],
  };
}
