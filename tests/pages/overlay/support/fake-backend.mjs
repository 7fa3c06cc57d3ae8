// A scripted backend client with the shape the page uses: auth, from(...) chains, channel(...).
// Every call is recorded; each answer comes from a handler the test may replace, and a handler may
// return a promise the test settles later (see deferred()).

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function makeSession(userId = 'user-1') {
  return {
    access_token: 'access-' + userId,
    refresh_token: 'refresh-' + userId,
    expires_in: 3600,
    expires_at: 4102444800,
    user: { id: userId },
  };
}

// One recorded table request: relation plus the chained calls in order, e.g.
// { relation: 'message_feed', chain: [['select', '*'], ['eq', 'channel', 'global'], …] }.
class FakeQuery {
  constructor(backend, relation) {
    this.backend = backend;
    this.relation = relation;
    this.chain = [];
    this.result = null;
  }

  #add(name, ...args) {
    this.chain.push([name, ...args]);
    return this;
  }

  select(...args) { return this.#add('select', ...args); }
  eq(...args) { return this.#add('eq', ...args); }
  order(...args) { return this.#add('order', ...args); }
  limit(...args) { return this.#add('limit', ...args); }
  maybeSingle() { return this.#add('maybeSingle'); }
  single() { return this.#add('single'); }
  insert(...args) { return this.#add('insert', ...args); }
  upsert(...args) { return this.#add('upsert', ...args); }
  delete() { return this.#add('delete'); }

  then(onFulfilled, onRejected) {
    if (!this.result) {
      this.backend.queries.push(this);
      this.backend.calls.push(['from', this.relation]);
      this.result = Promise.resolve().then(() => this.backend.onQuery(this));
    }
    return this.result.then(onFulfilled, onRejected);
  }

  // The first argument of the first call with this name (e.g. the inserted row).
  arg(name) {
    return this.chain.find(([n]) => n === name)?.[1];
  }
}

export class FakeChannel {
  constructor(backend, name) {
    this.backend = backend;
    this.name = name;
    this.bindings = [];
    this.statusCallback = null;
    this.subscribed = false;
  }

  on(type, filter, callback) {
    this.bindings.push({ type, filter, callback });
    return this;
  }

  subscribe(callback) {
    this.subscribed = true;
    this.statusCallback = callback;
    return this;
  }

  emitStatus(status, err) {
    this.statusCallback?.(status, err);
  }

  // Delivers one insert of `messages` and returns what the page's callback returned.
  emitInsert(row) {
    const results = this.bindings.map((b) =>
      b.callback({ schema: 'public', table: 'messages', eventType: 'INSERT', new: row, old: {}, errors: null }),
    );
    return Promise.all(results);
  }
}

export class FakeBackend {
  constructor({ session = null } = {}) {
    this.session = session;
    this.calls = [];
    this.queries = [];
    this.channels = [];
    this.removed = [];
    this.createdWith = null;
    // Replaceable answers.
    this.onGetSession = async () => ({ data: { session: this.session }, error: null });
    this.onSignIn = async () => ({ data: { user: null, session: null }, error: { message: 'no script' } });
    this.onSignOut = async () => ({ error: null });
    this.onQuery = async () => ({ data: null, error: null });

    const backend = this;
    this.auth = {
      getSession() {
        backend.calls.push(['getSession']);
        return backend.onGetSession();
      },
      signInWithPassword(credentials) {
        backend.calls.push(['signInWithPassword', credentials]);
        return backend.onSignIn(credentials);
      },
      signOut() {
        backend.calls.push(['signOut']);
        return backend.onSignOut();
      },
    };
  }

  from(relation) {
    return new FakeQuery(this, relation);
  }

  channel(name) {
    this.calls.push(['channel', name]);
    const channel = new FakeChannel(this, name);
    this.channels.push(channel);
    return channel;
  }

  removeChannel(channel) {
    this.calls.push(['removeChannel', channel.name]);
    this.removed.push(channel);
    return Promise.resolve('ok');
  }

  get lastChannel() {
    return this.channels.at(-1) ?? null;
  }

  queriesOf(relation) {
    return this.queries.filter((q) => q.relation === relation);
  }
}

// Feed rows as the message_feed view returns them.
export function feedRow(id, overrides = {}) {
  return {
    id,
    channel: 'global',
    created_at: `2026-12-15T04:00:${String(id).padStart(2, '0')}Z`,
    user_id: 'author-' + id,
    display_name: 'Author ' + id,
    content: 'message ' + id,
    class_color_hex: null,
    name_color_hex: null,
    message_color_hex: null,
    name_color: null,
    ...overrides,
  };
}
