// Where the session lives: the page's local storage when it can be written, else memory for
// the life of the document.

function createMemoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: (key) => void items.delete(key),
  };
}

function isWritable(storage, random) {
  if (!storage) return false;
  const probeKey = `lswt-${random()}${random()}`;
  try {
    storage.setItem(probeKey, probeKey);
    storage.removeItem(probeKey);
    return true;
  } catch {
    return false;
  }
}

export function chooseStorage(localStorage, random) {
  return isWritable(localStorage, random)
    ? { storage: localStorage, persistent: true }
    : { storage: createMemoryStorage(), persistent: false };
}

/** A stored value counts as a session only with these three members. */
export function isStoredSession(value) {
  return (
    typeof value === "object" &&
    value !== null &&
    "access_token" in value &&
    "refresh_token" in value &&
    "expires_at" in value
  );
}

export function createSessionStore(storage, storageKey) {
  return {
    /** undefined when nothing is stored; otherwise the parsed value (or the raw text if unparsable). */
    read() {
      const text = storage.getItem(storageKey);
      if (text === null || text === undefined) return undefined;
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    },
    write(session) {
      storage.setItem(storageKey, JSON.stringify(session));
    },
    remove() {
      storage.removeItem(storageKey);
      storage.removeItem(`${storageKey}-code-verifier`);
      storage.removeItem(`${storageKey}-user`);
    },
  };
}
