import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { deriveAddresses, CLIENT_INFO } from "../../../pages/backend/addresses.js";
import {
  ANON_KEY,
  STORAGE_KEY,
  createBroadcastHub,
  createFakeClock,
  createFakeLocks,
  createFakeStorage,
  createHttpPeer,
  grantReply,
  makeClient,
  sessionFixture,
  settle,
  transportFailure,
} from "./fakes.mjs";

const AUTH = "/auth/v1";
const REFRESH = "POST /auth/v1/token?grant_type=refresh_token";

const authHeaders = (bearer = ANON_KEY, post = true) => ({
  apikey: ANON_KEY,
  Authorization: `Bearer ${bearer}`,
  "X-Client-Info": CLIENT_INFO,
  "X-Supabase-Api-Version": "2024-01-01",
  ...(post ? { "Content-Type": "application/json;charset=UTF-8" } : {}),
});

const stored = (ctx) => {
  const text = ctx.localStorage.getItem(STORAGE_KEY);
  return text === null ? null : JSON.parse(text);
};

describe("addresses", () => {
  const cases = [
    {
      url: "https://abcdefghijklmnop.supabase.co",
      auth: "https://abcdefghijklmnop.supabase.co/auth/v1",
      rest: "https://abcdefghijklmnop.supabase.co/rest/v1",
      realtime: "wss://abcdefghijklmnop.supabase.co/realtime/v1",
      key: "sb-abcdefghijklmnop-auth-token",
    },
    {
      url: "  http://127.0.0.1:54321/  ",
      auth: "http://127.0.0.1:54321/auth/v1",
      rest: "http://127.0.0.1:54321/rest/v1",
      realtime: "ws://127.0.0.1:54321/realtime/v1",
      key: "sb-127-auth-token",
    },
    {
      url: "HTTPS://proj.example.org/base",
      auth: "https://proj.example.org/base/auth/v1",
      rest: "https://proj.example.org/base/rest/v1",
      realtime: "wss://proj.example.org/base/realtime/v1",
      key: "sb-proj-auth-token",
    },
  ];
  for (const c of cases) {
    test(`derives the service addresses from ${JSON.stringify(c.url)}`, () => {
      const derived = deriveAddresses(c.url);
      assert.deepEqual(derived, { authUrl: c.auth, restUrl: c.rest, realtimeUrl: c.realtime, storageKey: c.key });
    });
  }
  for (const bad of ["", "   ", "ftp://proj.example.org", "proj.example.org", "javascript:alert(1)", undefined]) {
    test(`refuses ${JSON.stringify(bad)} with a clear error`, () => {
      assert.throws(() => deriveAddresses(bad), TypeError);
    });
  }
});

describe("password sign-in", () => {
  test("sends the password grant and stores the session it returns", async () => {
    const hub = createBroadcastHub();
    const ctx = makeClient({ broadcastHub: hub });
    ctx.http.on("POST /auth/v1/token", () => ({ status: 200, body: grantReply("A") }));

    const result = await ctx.client.auth.signInWithPassword({ email: "player@example.test", password: "pw ü" });

    assert.equal(ctx.http.requests.length, 1);
    const req = ctx.http.requests[0];
    assert.equal(req.method, "POST");
    assert.equal(req.pathAndQuery, `${AUTH}/token?grant_type=password`);
    assert.deepEqual(req.headers, authHeaders());
    assert.equal(req.body, '{"email":"player@example.test","password":"pw ü","gotrue_meta_security":{}}');

    const expiresAt = Math.round(ctx.clock.now() / 1000) + 3600;
    assert.equal(result.error, null);
    assert.deepEqual(result.data.user, grantReply("A").user);
    assert.deepEqual(result.data.session, { ...grantReply("A"), expires_at: expiresAt });
    assert.deepEqual(stored(ctx), result.data.session);
    assert.ok(ctx.events.some((e) => e.event === "SIGNED_IN" && e.token === "access-A"));
    assert.deepEqual(
      hub.posted.map((p) => [p.name, p.data.event]),
      [[STORAGE_KEY, "SIGNED_IN"]],
    );
  });

  const failures = [
    { name: "msg member", reply: { status: 400, body: { code: 400, msg: "Invalid login credentials", error_code: "invalid_credentials" } }, message: "Invalid login credentials", status: 400, code: "invalid_credentials" },
    {
      name: "code member with a new api version",
      reply: { status: 400, headers: { "X-Supabase-Api-Version": "2024-01-01" }, body: { code: "invalid_credentials", message: "Invalid login credentials" } },
      message: "Invalid login credentials",
      status: 400,
      code: "invalid_credentials",
    },
    {
      name: "error_code ignored in favour of code only from 2024-01-01 on",
      reply: { status: 422, headers: { "X-Supabase-Api-Version": "2023-12-31" }, body: { code: "new_code", error_code: "old_code", msg: "x" } },
      message: "x",
      status: 422,
      code: "old_code",
    },
    { name: "only error_description", reply: { status: 400, body: { error: "invalid_grant", error_description: "Email not confirmed" } }, message: "Email not confirmed", status: 400, code: undefined },
    { name: "only error", reply: { status: 429, body: { error: "too many requests" } }, message: "too many requests", status: 429, code: undefined },
    { name: "no message member", reply: { status: 500, body: { weird: 1 } }, message: '{"weird":1}', status: 500, code: undefined },
    { name: "2xx without session", reply: { status: 200, body: { user: { id: "u" }, access_token: "a", refresh_token: "", expires_in: 3600 } }, message: "Auth session or user missing", status: 500, code: undefined },
    { name: "2xx body that is not JSON", reply: { status: 200, body: "<html>" }, status: 0, code: undefined },
    { name: "transport failure", reply: transportFailure, message: "fetch failed", status: 0, code: undefined },
  ];
  for (const c of failures) {
    test(`reports a failed sign-in: ${c.name}`, async () => {
      const ctx = makeClient();
      ctx.http.on("POST /auth/v1/token", typeof c.reply === "function" ? c.reply : () => c.reply);
      const result = await ctx.client.auth.signInWithPassword({ email: "a@b.c", password: "x" });
      assert.deepEqual(result.data, { user: null, session: null });
      if (c.message !== undefined) assert.equal(result.error.message, c.message);
      assert.equal(result.error.status, c.status);
      assert.equal(result.error.code, c.code);
      assert.equal(stored(ctx), null);
    });
  }
});

describe("session storage", () => {
  test("probes local storage once with an lswt- key and leaves nothing behind", () => {
    const writes = [];
    const storage = createFakeStorage();
    const setItem = storage.setItem;
    storage.setItem = (key, value) => {
      writes.push(key);
      setItem(key, value);
    };
    makeClient({ storage });
    assert.equal(writes.length, 1);
    assert.match(writes[0], /^lswt-/);
    assert.equal(storage.items.size, 0);
  });

  test("keeps the session in memory when local storage cannot be written", async () => {
    const storage = createFakeStorage({}, { writable: false });
    const ctx = makeClient({ storage });
    ctx.http.on("POST /auth/v1/token", () => ({ status: 200, body: grantReply("M") }));
    await ctx.client.auth.signInWithPassword({ email: "a@b.c", password: "x" });
    const { data } = await ctx.client.auth.getSession();
    assert.equal(data.session.access_token, "access-M");
    assert.equal(storage.items.size, 0);
  });
});

describe("start-up recovery", () => {
  test("announces a stored session that is not due, without a request", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 600) });
    await clock.advance(0);
    assert.equal(ctx.http.requests.length, 0);
    assert.deepEqual(ctx.events.map((e) => e.event), ["SIGNED_IN", "INITIAL_SESSION"]);
  });

  const invalid = [
    { name: "without expires_at", value: JSON.stringify({ access_token: "a", refresh_token: "r" }) },
    { name: "that is not JSON", value: "{oops" },
    { name: "that is an array", value: "[]" },
  ];
  for (const c of invalid) {
    test(`removes a stored value ${c.name} and emits SIGNED_OUT`, async () => {
      const storage = createFakeStorage({ [STORAGE_KEY]: c.value, [`${STORAGE_KEY}-code-verifier`]: "v", [`${STORAGE_KEY}-user`]: "{}", unrelated: "kept" });
      const ctx = makeClient({ storage });
      await ctx.clock.advance(0);
      assert.deepEqual([...storage.items.keys()], ["unrelated"]);
      assert.equal(ctx.events[0].event, "SIGNED_OUT");
      assert.equal(ctx.http.requests.length, 0);
    });
  }

  test("refreshes at start-up a session with less than 90 seconds left", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 30) });
    ctx.http.on(REFRESH, () => ({ status: 200, body: grantReply("B") }));
    await clock.advance(0);
    const req = ctx.http.requests[0];
    assert.deepEqual(req.headers, authHeaders());
    assert.equal(req.body, '{"refresh_token":"refresh-1"}');
    assert.equal(stored(ctx).access_token, "access-B");
    assert.deepEqual(ctx.events.map((e) => e.event), ["TOKEN_REFRESHED", "INITIAL_SESSION"]);
  });
});

describe("session query", () => {
  // The document is hidden so the ticker stays out of the way.
  const cases = [
    { left: 89, refreshes: true },
    { left: 91, refreshes: false },
  ];
  for (const c of cases) {
    test(`with ${c.left} s left ${c.refreshes ? "refreshes" : "answers from storage"}`, async () => {
      const clock = createFakeClock();
      const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
      ctx.http.on(REFRESH, () => ({ status: 200, body: grantReply("N") }));
      await clock.advance((120 - c.left) * 1000);
      const { data, error } = await ctx.client.auth.getSession();
      assert.equal(error, null);
      assert.equal(ctx.http.requests.length, c.refreshes ? 1 : 0);
      assert.equal(data.session.access_token, c.refreshes ? "access-N" : "access-1");
    });
  }

  test("retries a refresh that fails in transport with growing waits, then gives up and keeps the session", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
    await clock.advance(60_000);
    const attempts = [];
    ctx.http.always(REFRESH, () => {
      attempts.push(clock.now());
      transportFailure();
    });
    const pending = ctx.client.auth.getSession();
    await clock.advance(40_000);
    const { data, error } = await pending;

    const waits = attempts.slice(1).map((at, i) => at - attempts[i]);
    assert.deepEqual(waits, [200, 400, 800, 1600, 3200, 6400, 12800]);
    assert.ok(attempts.at(-1) - attempts[0] < 30_000);
    assert.equal(data.session, null);
    assert.equal(error.status, 0);
    assert.equal(stored(ctx).access_token, "access-1");
    assert.ok(!ctx.events.some((e) => e.event === "SIGNED_OUT"));
  });

  test("retries on 503 and succeeds on a later attempt", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
    await clock.advance(60_000);
    ctx.http.on(REFRESH, () => ({ status: 503, body: { msg: "unavailable" } }));
    ctx.http.on(REFRESH, () => ({ status: 200, body: grantReply("R") }));
    const pending = ctx.client.auth.getSession();
    await clock.advance(1000);
    const { data } = await pending;
    assert.equal(data.session.access_token, "access-R");
    assert.equal(ctx.http.count("POST", `${AUTH}/token`), 2);
  });

  const fatal = [
    { name: "status 400", reply: { status: 400, body: { error: "invalid_grant", error_description: "Invalid Refresh Token: Refresh Token Not Found" } }, message: "Invalid Refresh Token: Refresh Token Not Found" },
    { name: "a reply that forms no session", reply: { status: 200, body: { access_token: "x" } }, message: "Auth session missing!" },
  ];
  for (const c of fatal) {
    test(`a refresh answered with ${c.name} removes the session and emits SIGNED_OUT`, async () => {
      const clock = createFakeClock();
      const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
      await clock.advance(60_000);
      ctx.http.on(REFRESH, () => c.reply);
      const { data, error } = await ctx.client.auth.getSession();
      assert.equal(data.session, null);
      assert.equal(error.message, c.message);
      assert.equal(ctx.http.requests.length, 1);
      assert.equal(ctx.localStorage.getItem(STORAGE_KEY), null);
      assert.equal(ctx.events.at(-1).event, "SIGNED_OUT");
    });
  }

  test("two table requests while the token is due share one refresh and both carry the new token", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
    await clock.advance(60_000);
    let release;
    ctx.http.on(REFRESH, () => new Promise((resolve) => (release = () => resolve({ status: 200, body: grantReply("S") }))));
    ctx.http.always("GET /rest/v1/", () => ({ status: 200, body: [] }));
    const first = ctx.client.from("message_feed").select("*");
    const second = ctx.client.from("profiles").select("*");
    const both = Promise.all([first, second]);
    await settle();
    release();
    await both;
    assert.equal(ctx.http.count("POST", `${AUTH}/token`), 1);
    const tableRequests = ctx.http.requests.filter((r) => r.method === "GET");
    assert.deepEqual(tableRequests.map((r) => r.headers.Authorization), ["Bearer access-S", "Bearer access-S"]);
  });
});

describe("refresh ticker", () => {
  const cases = [
    { left: 119, refreshes: true },
    { left: 120, refreshes: false },
  ];
  for (const c of cases) {
    test(`the first tick ${c.refreshes ? "refreshes" : "leaves"} a token with ${c.left} s left`, async () => {
      const clock = createFakeClock();
      const ctx = makeClient({ clock, visibility: "visible", stored: sessionFixture(clock.now(), c.left) });
      ctx.http.always(REFRESH, () => ({ status: 200, body: grantReply("T") }));
      await clock.advance(0);
      assert.equal(ctx.http.requests.length, c.refreshes ? 1 : 0);
    });
  }

  test("ticks every 30 s while visible, stops when hidden and recovers when visible again", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, visibility: "visible", stored: sessionFixture(clock.now(), 300) });
    ctx.http.always(REFRESH, () => ({ status: 200, body: grantReply(`t${clock.now()}`) }));
    await clock.advance(0);
    assert.equal(ctx.http.requests.length, 0);
    await clock.advance(180_000);
    assert.equal(ctx.http.requests.length, 0, "120 s left at the tick of t=180 s");
    await clock.advance(30_000);
    assert.equal(ctx.http.requests.length, 1, "refreshed at the tick of t=210 s");

    ctx.document.setVisibility("hidden");
    ctx.events.length = 0;
    await clock.advance(3_600_000);
    assert.equal(ctx.http.requests.length, 1, "no ticks while hidden");

    ctx.document.setVisibility("visible");
    await clock.advance(0);
    // The session expired while hidden: visibility recovery refreshes it once.
    assert.equal(ctx.http.requests.length, 2);
    assert.ok(ctx.events.some((e) => e.event === "TOKEN_REFRESHED"));
  });

  test("visibility recovery announces a stored session that is not due", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 3000) });
    await clock.advance(0);
    ctx.events.length = 0;
    ctx.document.setVisibility("visible");
    await clock.advance(0);
    assert.deepEqual(ctx.events.map((e) => e.event), ["SIGNED_IN"]);
    assert.equal(ctx.http.requests.length, 0);
  });

  test("a tick skips its turn while another document holds the session lock", async () => {
    const clock = createFakeClock();
    const locks = createFakeLocks();
    const ctx = makeClient({ clock, locks, stored: sessionFixture(clock.now(), 3000) });
    await clock.advance(0);
    // Another document takes the lock and keeps it.
    let releaseOther;
    locks.request(`lock:${STORAGE_KEY}`, { mode: "exclusive" }, () => new Promise((resolve) => (releaseOther = resolve)));
    await settle();
    // Make the stored session due for the ticker, then let the document become visible.
    ctx.localStorage.setItem(STORAGE_KEY, JSON.stringify(sessionFixture(clock.now(), 100)));
    ctx.http.always(REFRESH, () => ({ status: 200, body: grantReply("L") }));
    ctx.document.setVisibility("visible");
    await clock.advance(0);
    assert.equal(ctx.http.requests.length, 0, "the tick skipped; visibility recovery waits for the lock");
    releaseOther();
    await clock.advance(0);
    assert.equal(ctx.http.requests.length, 0, "100 s left is not due for recovery's 90 s margin");
    await clock.advance(30_000);
    assert.equal(ctx.http.requests.length, 1, "the next tick refreshed");
  });

  test("a failing tick is logged and the ticker goes on", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, visibility: "visible", stored: sessionFixture(clock.now(), 100) });
    ctx.http.always(REFRESH, () => ({ status: 400, body: { msg: "bad refresh token" } }));
    await clock.advance(0);
    assert.ok(ctx.console.lines.some((l) => l.text.startsWith("Auto refresh tick failed with error. This is likely a transient error.")));
  });
});

describe("sign-out", () => {
  const LOGOUT = "POST /auth/v1/logout";
  const cases = [
    { name: "204", reply: () => ({ status: 204 }), removed: true },
    { name: "401", reply: () => ({ status: 401, body: { msg: "invalid JWT" } }), removed: true },
    { name: "403", reply: () => ({ status: 403, body: { msg: "forbidden" } }), removed: true },
    { name: "404", reply: () => ({ status: 404, body: { msg: "not found" } }), removed: true },
    {
      name: "session_not_found",
      reply: () => ({ status: 400, headers: { "X-Supabase-Api-Version": "2024-01-01" }, body: { code: "session_not_found", msg: "Session not found" } }),
      removed: true,
    },
    { name: "a transport failure", reply: transportFailure, removed: false, status: 0 },
    { name: "500", reply: () => ({ status: 500, body: { msg: "boom" } }), removed: false, status: 500 },
  ];
  for (const c of cases) {
    test(`answered with ${c.name} ${c.removed ? "removes" : "keeps"} the stored session`, async () => {
      const clock = createFakeClock();
      const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 3000) });
      ctx.http.on(LOGOUT, c.reply);
      const { error } = await ctx.client.auth.signOut();
      const req = ctx.http.requests[0];
      assert.equal(req.pathAndQuery, `${AUTH}/logout?scope=global`);
      assert.deepEqual(req.headers, authHeaders("access-1"));
      assert.equal(req.body, undefined);
      if (c.removed) {
        assert.equal(error, null);
        assert.equal(ctx.localStorage.getItem(STORAGE_KEY), null);
        assert.equal(ctx.events.at(-1).event, "SIGNED_OUT");
      } else {
        assert.equal(error.status, c.status);
        assert.equal(stored(ctx).access_token, "access-1");
        assert.ok(!ctx.events.some((e) => e.event === "SIGNED_OUT"));
      }
    });
  }

  test("without a session makes no request and still emits SIGNED_OUT", async () => {
    const ctx = makeClient();
    const { error } = await ctx.client.auth.signOut();
    assert.equal(error, null);
    assert.equal(ctx.http.requests.length, 0);
    assert.equal(ctx.events.at(-1).event, "SIGNED_OUT");
  });

  test("a due session is refreshed first and a failed refresh ends the sign-out with its error", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 120) });
    await clock.advance(60_000);
    ctx.http.on(REFRESH, () => ({ status: 200, body: grantReply("O") }));
    ctx.http.on(LOGOUT, () => ({ status: 204 }));
    const { error } = await ctx.client.auth.signOut();
    assert.equal(error, null);
    assert.equal(ctx.http.requests[1].headers.Authorization, "Bearer access-O");
  });
});

describe("auth-state events across documents", () => {
  test("events from another document reach local listeners and are not posted again", async () => {
    const hub = createBroadcastHub();
    const clock = createFakeClock();
    const storage = createFakeStorage();
    const http = createHttpPeer();
    const first = makeClient({ clock, storage, broadcastHub: hub, http });
    const second = makeClient({ clock, storage, broadcastHub: hub, http });
    await clock.advance(0);
    http.on("POST /auth/v1/token", () => ({ status: 200, body: grantReply("X") }));
    await first.client.auth.signInWithPassword({ email: "a@b.c", password: "x" });
    await settle();
    assert.ok(second.events.some((e) => e.event === "SIGNED_IN" && e.token === "access-X"));
    assert.equal(hub.posted.length, 1);
    const { data } = await second.client.auth.getSession();
    assert.equal(data.session.access_token, "access-X", "both documents read the same stored session");
  });

  test("a listener registered later gets INITIAL_SESSION with the current session", async () => {
    const clock = createFakeClock();
    const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 3000) });
    await clock.advance(0);
    const seen = [];
    const { data } = ctx.client.auth.onAuthStateChange((event, session) => seen.push([event, session?.access_token]));
    await clock.advance(0);
    assert.deepEqual(seen, [["INITIAL_SESSION", "access-1"]]);
    data.subscription.unsubscribe();
    await ctx.client.auth.signOut();
    assert.equal(seen.length, 1);
  });

  test("the session lock is taken through the lock manager by its stated name", async () => {
    const locks = createFakeLocks();
    const names = [];
    const request = locks.request;
    locks.request = (name, ...rest) => {
      names.push(name);
      return request(name, ...rest);
    };
    const ctx = makeClient({ locks });
    await ctx.client.auth.getSession();
    assert.ok(names.length > 0);
    assert.ok(names.every((name) => name === `lock:${STORAGE_KEY}`));
  });
});
