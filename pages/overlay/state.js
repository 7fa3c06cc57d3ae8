// The overlay document's one page-global state table. Every module of the page reads and writes
// this object; nothing here survives an unload (going to the profile page and back starts afresh).

function initialState() {
  return {
    // The one backend client of the document, created by restoreSession at start-up.
    client: null,
    // Channel key shown in the chat pane; "global" is the only channel of this version.
    currentChannel: 'global',

    // Elements found at start-up (ids of index.html).
    messagesEl: null, // #messages, the chat pane
    composerEl: null, // #composer
    composerInput: null, // #composer-input
    channelSelect: null, // #channel-select
    loginView: null, // #login-view
    chatView: null, // #chat-view
    loginForm: null, // #login-form
    loginEmail: null, // #login-email
    loginPassword: null, // #login-password
    loginError: null, // #login-error
    createLink: null, // #login-create-link

    // Live subscription (realtime channel) of the current channel, or null.
    liveSubscription: null,

    // Author menu and profile card elements, created on first use by author-menu.js.
    authorMenu: null,
    profileCard: null,
    // What the author menu was opened for:
    // { userId, displayName, messageId, anchorX, anchorY } or null.
    menuTarget: null,

    // True from the start of a send until its pending insert has been answered.
    sendInFlight: false,
    // Message id -> the message_feed row last loaded for it; emptied by every history load.
    feedRowCache: new Map(),
    // Handle of the repeating presence timer, or null when stopped.
    heartbeatTimer: null,
    // Font size in force: "medium", "large", "small" or "xsmall".
    currentFontSizeKey: 'medium',
  };
}

export const state = initialState();

// Puts every member back to its initial value. A document only ever starts once; this exists so
// that tests can run several start-ups against the same module instance.
export function resetState() {
  Object.assign(state, initialState());
}
