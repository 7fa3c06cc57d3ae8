import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { convertValue, toChangePayload } from "../../../pages/backend/change-values.js";
import { REALTIME_CLIENT_VERSION, retryDelay } from "../../../pages/backend/realtime.js";
import {
  STORAGE_KEY,
  createFakeClock,
  createFakeLocks,
  createRecordingConsole,
  grantReply,
  makeClient,
  sessionFixture,
  settle,
} from "./fakes.mjs";

const NAME = "overlay_messages_global";
const TOPIC = `realtime:${NAME}`;
const FILTER = { event: "INSERT", schema: "public", table: "messages", filter: "channel=eq.global" };
const SOCKET_URL = "wss://abcdefghijklmnop.supabase.co/realtime/v1/websocket?apikey=anon-key-for-tests&vsn=1.0.0";

/** Plays the service: answers joins (ok, echoing the filters with ids) and heartbeats. */
function serve(ws, { joinReply, heartbeats = true } = {}) {
  ws.onSend = (frame, socket) => {
    if (frame.event === "phx_join") {
      const payload = joinReply
        ? joinReply(frame)
        : { status: "ok", response: { postgres_changes: frame.payload.config.postgres_changes.map((f, i) => ({ id: 31339675 + i, ...f })) } };
      if (payload) setImmediate(() => socket.deliver({ topic: frame.topic, event: "phx_reply", payload, ref: frame.ref, join_ref: frame.ref }));
    } else if (frame.event === "heartbeat" && heartbeats) {
      setImmediate(() => socket.deliver({ topic: "phoenix", event: "phx_reply", payload: { status: "ok", response: {} }, ref: frame.ref }));
    }
  };
}

async function signedIn(secondsLeft = 3000) {
  const clock = createFakeClock();
  const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), secondsLeft) });
  await clock.advance(0);
  return ctx;
}

const describeError = (error) => error?.message ?? (error?.reason || `close ${error?.code}`);

function subscribe(ctx, name = NAME, filter = FILTER) {
  const statuses = [];
  const changes = [];
  const channel = ctx.client
    .channel(name)
    .on("postgres_changes", filter, (payload) => changes.push(payload))
    .subscribe((status, error) => statuses.push(error === undefined ? status : `${status}: ${describeError(error)}`));
  return { channel, statuses, changes };
}

async function joined(secondsLeft, options) {
  const ctx = await signedIn(secondsLeft);
  const sub = subscribe(ctx);
  const ws = ctx.ws.last();
  serve(ws, options);
  ws.open();
  await ctx.clock.advance(0);
  return { ctx, ws, ...sub };
}

const framesOf = (ws, event) => ws.frames().filter((frame) => frame.event === event);

describe("joining", () => {
  test("the first subscribe opens one websocket and sends the join once it is open", async () => {
    const ctx = await signedIn();
    const { statuses } = subscribe(ctx);
    await settle();
    assert.equal(ctx.ws.sockets.length, 1);
    const ws = ctx.ws.last();
    assert.equal(ws.url, SOCKET_URL);
    assert.equal(ws.protocols, undefined);
    assert.deepEqual(ws.sent, [], "nothing goes out before the websocket opens");

    ws.open();
    await settle();
    assert.deepEqual(ws.sent, [
      '{"topic":"realtime:overlay_messages_global","event":"phx_join","payload":{"config":{"broadcast":{"ack":false,"self":false},"presence":{"key":"","enabled":false},"postgres_changes":[{"event":"INSERT","schema":"public","table":"messages","filter":"channel=eq.global"}],"private":false},"access_token":"access-1"},"ref":"1","join_ref":"1"}',
    ]);
    ws.deliver('{"ref":"1","event":"phx_reply","payload":{"status":"ok","response":{"postgres_changes":[{"id":31339675,"event":"INSERT","filter":"channel=eq.global","schema":"public","table":"messages"}]}},"topic":"realtime:overlay_messages_global"}');
    assert.deepEqual(statuses, ["SUBSCRIBED"]);
  });

  test("channel returns the same object for the same topic; refs count per socket across channels", async () => {
    const ctx = await signedIn();
    const a = subscribe(ctx, "one");
    assert.equal(ctx.client.channel("one"), a.channel);
    subscribe(ctx, "two");
    const ws = ctx.ws.last();
    ws.open();
    await settle();
    assert.deepEqual(
      ws.frames().map((f) => [f.topic, f.event, f.ref, f.join_ref]),
      [
        ["realtime:one", "phx_join", "1", "1"],
        ["realtime:two", "phx_join", "2", "2"],
      ],
    );
    assert.equal(ctx.ws.sockets.length, 1);
  });

  test("the send buffer waits for the token lookup that connecting started", async () => {
    const clock = createFakeClock();
    const locks = createFakeLocks();
    const ctx = makeClient({ clock, locks, stored: sessionFixture(clock.now(), 3000) });
    await clock.advance(0);
    let releaseOther;
    locks.request(`lock:${STORAGE_KEY}`, { mode: "exclusive" }, () => new Promise((resolve) => (releaseOther = resolve)));
    await settle();
    subscribe(ctx);
    const ws = ctx.ws.last();
    ws.open();
    await clock.advance(0);
    assert.deepEqual(ws.sent, [], "another document holds the session lock, so the lookup is still running");
    releaseOther();
    await clock.advance(0);
    assert.deepEqual(framesOf(ws, "phx_join").map((f) => f.payload.access_token), ["access-1"]);
  });

  test("a refused join reports CHANNEL_ERROR and is retried on the schedule", async () => {
    let refusals = 1;
    const { ctx, ws, statuses } = await joined(3000, {
      joinReply: () => (refusals-- > 0 ? { status: "error", response: { reason: "Unauthorized", detail: "expired" } } : { status: "ok", response: {} }),
    });
    assert.deepEqual(statuses, ['CHANNEL_ERROR: "Unauthorized, expired"']);
    await ctx.clock.advance(999);
    assert.equal(framesOf(ws, "phx_join").length, 1);
    await ctx.clock.advance(1);
    assert.equal(framesOf(ws, "phx_join").length, 2);
    assert.deepEqual(statuses, ['CHANNEL_ERROR: "Unauthorized, expired"', "SUBSCRIBED"]);
  });

  test("a join without a reply times out after 10 s and is tried again", async () => {
    const { ctx, ws, statuses } = await joined(3000, { joinReply: () => null });
    await ctx.clock.advance(9_999);
    assert.deepEqual(statuses, []);
    await ctx.clock.advance(1);
    assert.deepEqual(statuses, ["TIMED_OUT"]);
    await ctx.clock.advance(1_000);
    const joins = framesOf(ws, "phx_join");
    assert.equal(joins.length, 2);
    assert.equal(joins[1].ref, joins[1].join_ref);
    assert.notEqual(joins[1].ref, joins[0].ref);
  });

  test("a join reply whose filter differs reports the mismatch, leaves and is not retried", async () => {
    const { ctx, ws, statuses } = await joined(3000, {
      joinReply: (frame) => ({ status: "ok", response: { postgres_changes: [{ id: 7, ...FILTER, filter: "channel=eq.other" }] } }),
    });
    assert.deepEqual(statuses, ["CLOSED", "CHANNEL_ERROR: mismatch between server and client bindings for postgres changes"]);
    assert.deepEqual(framesOf(ws, "phx_leave"), [{ topic: TOPIC, event: "phx_leave", payload: {}, ref: "2", join_ref: "1" }]);
    assert.deepEqual(ctx.client.getChannels(), []);
    await ctx.clock.advance(120_000);
    assert.equal(framesOf(ws, "phx_join").length, 1);
  });
});

describe("receiving changes", () => {
  // A change frame as the service sends it (values as text, typed by `columns`).
  const changeFrame = (overrides = {}) => ({
    ref: null,
    event: "postgres_changes",
    payload: {
      ids: [31339675],
      data: {
        schema: "public",
        table: "messages",
        commit_timestamp: "2026-01-01T12:00:00.123Z",
        type: "INSERT",
        columns: [
          { name: "id", type: "int8" },
          { name: "channel", type: "text" },
          { name: "content", type: "text" },
          { name: "user_id", type: "uuid" },
          { name: "created_at", type: "timestamp" },
          { name: "edited", type: "bool" },
        ],
        record: { id: "42", channel: "global", content: "gg", user_id: "0b6f2a77-1c9e-4f0e-8d7e-5e2a1c3b4d5f", created_at: "2026-01-01 12:00:00.123", edited: "f" },
        old_record: {},
        errors: null,
        ...overrides,
      },
    },
    topic: TOPIC,
  });

  test("a captured insert reaches the callback with converted values", async () => {
    const { ws, changes } = await joined();
    ws.deliver(changeFrame());
    assert.deepEqual(changes, [
      {
        schema: "public",
        table: "messages",
        commit_timestamp: "2026-01-01T12:00:00.123Z",
        eventType: "INSERT",
        new: { id: 42, channel: "global", content: "gg", user_id: "0b6f2a77-1c9e-4f0e-8d7e-5e2a1c3b4d5f", created_at: "2026-01-01T12:00:00.123", edited: false },
        old: {},
        errors: null,
      },
    ]);
  });

  const ignored = [
    { name: "ids without the binding id", frame: () => ({ ...changeFrame(), payload: { ...changeFrame().payload, ids: [99] } }) },
    { name: "an UPDATE for an INSERT binding", frame: () => changeFrame({ type: "UPDATE" }) },
    { name: "another topic", frame: () => ({ ...changeFrame(), topic: "realtime:elsewhere" }) },
  ];
  for (const c of ignored) {
    test(`a change with ${c.name} does not reach the callback`, async () => {
      const { ws, changes } = await joined();
      ws.deliver(c.frame());
      assert.deepEqual(changes, []);
    });
  }

  test("phx_close with another join ref is ignored; with the join ref it closes the channel", async () => {
    const { ctx, ws, statuses } = await joined();
    ws.deliver({ topic: TOPIC, event: "phx_close", payload: {}, ref: "999" });
    assert.deepEqual(statuses, ["SUBSCRIBED"]);
    ws.deliver({ topic: TOPIC, event: "phx_close", payload: {}, ref: "1" });
    assert.deepEqual(statuses, ["SUBSCRIBED", "CLOSED"]);
    assert.deepEqual(ctx.client.getChannels(), []);
    await ctx.clock.advance(60_000);
    assert.equal(framesOf(ws, "phx_join").length, 1, "a closed channel is not rejoined");
  });

  test("phx_error is a channel error followed by a rejoin", async () => {
    const { ctx, ws, statuses } = await joined();
    ws.deliver({ topic: TOPIC, event: "phx_error", payload: { reason: "crash" }, ref: "1" });
    await ctx.clock.advance(1_000);
    assert.deepEqual(statuses, ["SUBSCRIBED", "CHANNEL_ERROR: crash", "SUBSCRIBED"]);
  });
});

describe("value conversion", () => {
  const log = createRecordingConsole();
  const cases = [
    ["bool", "t", true],
    ["bool", "f", false],
    ["bool", "yes", "yes"],
    ["int8", "42", 42],
    ["int4", "-7abc", -7],
    ["float8", "3.5e2", 350],
    ["numeric", "abc", "abc"],
    ["oid", 12, 12],
    ["json", '{"a":[1,2]}', { a: [1, 2] }],
    ["jsonb", "{broken", "{broken"],
    ["timestamp", "2026-01-01 12:00:00", "2026-01-01T12:00:00"],
    ["timestamptz", "2026-01-01 12:00:00+00", "2026-01-01 12:00:00+00"],
    ["text", "42", "42"],
    ["uuid", "t", "t"],
    ["_int4", "{1,2,3}", [1, 2, 3]],
    ["_bool", "{t,f}", [true, false]],
    ["_text", "{a,b}", ["a", "b"]],
    ["_text", "{}", []],
    ["_timestamp", '{"2026-01-01 12:00:00"}', ["2026-01-01T12:00:00"]],
    ["_int4", "not an array", "not an array"],
    ["int8", null, null],
  ];
  for (const [type, value, expected] of cases) {
    test(`${type} ${JSON.stringify(value)} → ${JSON.stringify(expected)}`, () => assert.deepEqual(convertValue(type, value, log), expected));
  }

  test("a JSON value that does not parse is logged and kept", () => {
    const recorder = createRecordingConsole();
    convertValue("json", "{x", recorder);
    assert.equal(recorder.lines.length, 1);
    assert.match(recorder.lines[0].text, /^JSON parse error: /);
  });

  test("UPDATE and DELETE fill new and old as their kind says; unknown columns stay", () => {
    const data = { schema: "public", table: "t", commit_timestamp: "c", columns: [{ name: "n", type: "int4" }], record: { n: "1", x: "2" }, old_record: { n: "0" }, errors: null };
    assert.deepEqual([toChangePayload({ ...data, type: "UPDATE" }).new, toChangePayload({ ...data, type: "UPDATE" }).old], [{ n: 1, x: "2" }, { n: 0 }]);
    assert.deepEqual([toChangePayload({ ...data, type: "DELETE" }).new, toChangePayload({ ...data, type: "DELETE" }).old], [{}, { n: 0 }]);
  });
});

describe("heartbeat and reconnecting", () => {
  test("retry schedule is 1, 2, 5 s and 10 s from then on", () => {
    assert.deepEqual([1, 2, 3, 4, 5, 9].map(retryDelay), [1000, 2000, 5000, 10000, 10000, 10000]);
  });

  test("a heartbeat goes out every 25 s with the next ref", async () => {
    const { ctx, ws } = await joined();
    await ctx.clock.advance(25_000);
    assert.deepEqual(ws.sent.at(-1), '{"topic":"phoenix","event":"heartbeat","payload":{},"ref":"2"}');
    await ctx.clock.advance(25_000);
    assert.deepEqual(framesOf(ws, "heartbeat").map((f) => f.ref), ["2", "3"]);
    assert.equal(ws.closedWith, null);
  });

  test("an unanswered heartbeat closes with 1000 'heartbeat timeout' and reconnects about 1 s later", async () => {
    const { ctx, ws, statuses } = await joined(3000, { heartbeats: false });
    await ctx.clock.advance(25_000);
    assert.equal(framesOf(ws, "heartbeat").length, 1);
    await ctx.clock.advance(25_000);
    assert.deepEqual(ws.closedWith, [1000, "heartbeat timeout"]);
    assert.equal(framesOf(ws, "heartbeat").length, 1, "nothing is sent on the timeout tick");
    assert.deepEqual(statuses, ["SUBSCRIBED", "CHANNEL_ERROR: heartbeat timeout"]);

    await ctx.clock.advance(1_000);
    assert.equal(ctx.ws.sockets.length, 1);
    await ctx.clock.advance(200);
    assert.equal(ctx.ws.sockets.length, 2, "reconnected between 1.0 and 1.2 s after the timeout");
    const next = ctx.ws.last();
    serve(next);
    next.open();
    await ctx.clock.advance(5_000);
    assert.deepEqual(statuses, ["SUBSCRIBED", "CHANNEL_ERROR: heartbeat timeout", "SUBSCRIBED"]);
  });

  test("after a drop: CHANNEL_ERROR, reconnect, rejoin with a fresh ref, SUBSCRIBED", async () => {
    const { ctx, ws, statuses } = await joined();
    ws.drop();
    await settle();
    assert.deepEqual(statuses, ["SUBSCRIBED", "CHANNEL_ERROR: close 1006"]);
    await ctx.clock.advance(1_010);
    assert.equal(ctx.ws.sockets.length, 2);
    const next = ctx.ws.last();
    serve(next);
    next.open();
    await ctx.clock.advance(10_000);
    assert.deepEqual(statuses.slice(2), ["SUBSCRIBED"]);
    const rejoin = framesOf(next, "phx_join")[0];
    assert.equal(rejoin.ref, rejoin.join_ref);
    assert.ok(Number(rejoin.ref) > 1);
  });

  test("reconnect tries wait 1, 2, 5, 10, 10 s while the service stays away", async () => {
    const { ctx, ws } = await joined();
    ws.drop();
    const openedAt = [];
    const start = ctx.clock.now();
    for (let i = 0; i < 5; i += 1) {
      const count = ctx.ws.sockets.length;
      while (ctx.ws.sockets.length === count) await ctx.clock.advance(10);
      openedAt.push(ctx.clock.now() - start);
      ctx.ws.last().drop();
    }
    assert.deepEqual(openedAt, [1010, 3020, 8030, 18040, 28050]);
  });
});

describe("removing channels", () => {
  test("removing the only channel leaves, closes the socket without a code and does not reconnect", async () => {
    const { ctx, ws, channel, statuses } = await joined();
    assert.equal(await ctx.client.removeChannel(channel), "ok");
    assert.deepEqual(statuses, ["SUBSCRIBED", "CLOSED"]);
    assert.deepEqual(ws.frames().at(-1), { topic: TOPIC, event: "phx_leave", payload: {}, ref: "2", join_ref: "1" });
    assert.deepEqual(ws.closedWith, []);
    await ctx.clock.advance(120_000);
    assert.equal(ctx.ws.sockets.length, 1);

    subscribe(ctx);
    await settle();
    assert.equal(ctx.ws.sockets.length, 2, "the next subscribe opens a new websocket");
  });

  test("a subscribe while the socket is still letting go joins on a new websocket once it can", async () => {
    const { ctx, channel } = await joined();
    await ctx.client.removeChannel(channel);
    const again = subscribe(ctx);
    await settle();
    assert.equal(ctx.ws.sockets.length, 1, "not during the 100 ms of disconnecting");
    await ctx.clock.advance(100);
    assert.equal(ctx.ws.sockets.length, 2);
    const next = ctx.ws.last();
    serve(next);
    next.open();
    await ctx.clock.advance(0);
    assert.deepEqual(again.statuses, ["SUBSCRIBED"]);
  });

  test("removing and at once recreating the channel keeps the socket and sends the leave before the join", async () => {
    const { ctx, ws, channel } = await joined();
    ctx.client.removeChannel(channel);
    const again = subscribe(ctx);
    assert.notEqual(again.channel, channel);
    await ctx.clock.advance(0);
    assert.equal(ws.closedWith, null);
    assert.equal(ctx.ws.sockets.length, 1);
    assert.deepEqual(
      ws.frames().map((f) => [f.event, f.ref, f.join_ref]),
      [
        ["phx_join", "1", "1"],
        ["phx_leave", "2", "1"],
        ["phx_join", "3", "3"],
      ],
    );
    assert.deepEqual(again.statuses, ["SUBSCRIBED"]);
  });
});

describe("token updates", () => {
  test("a refresh while joined sends one access_token per joined channel; a rejoin carries the new token and version", async () => {
    // 120 s left: the heartbeat at 50 s looks the token up with 70 s left and so refreshes it.
    const ctx = await signedIn(120);
    ctx.http.on("POST /auth/v1/token?grant_type=refresh_token", () => ({ status: 200, body: grantReply("R") }));
    subscribe(ctx, "one");
    subscribe(ctx, "two");
    const ws = ctx.ws.last();
    serve(ws);
    ws.open();
    await ctx.clock.advance(50_000);
    assert.equal(ctx.http.requests.length, 1);
    assert.deepEqual(framesOf(ws, "access_token"), [
      { topic: "realtime:one", event: "access_token", payload: { access_token: "access-R" }, ref: "5", join_ref: "1" },
      { topic: "realtime:two", event: "access_token", payload: { access_token: "access-R" }, ref: "6", join_ref: "2" },
    ]);
    await ctx.clock.advance(50_000);
    assert.equal(framesOf(ws, "access_token").length, 2, "an unchanged token sends nothing");

    ws.drop();
    await ctx.clock.advance(1_010);
    const next = ctx.ws.last();
    serve(next);
    next.open();
    await ctx.clock.advance(5_000);
    const rejoin = framesOf(next, "phx_join")[0];
    assert.equal(rejoin.payload.access_token, "access-R");
    assert.equal(rejoin.payload.version, REALTIME_CLIENT_VERSION);
    assert.deepEqual(Object.keys(rejoin.payload), ["config", "access_token", "version"]);
  });

  test("after sign-out the socket falls back to the anonymous key", async () => {
    const { ctx, ws } = await joined();
    ctx.http.on("POST /auth/v1/logout", () => ({ status: 204 }));
    await ctx.client.auth.signOut();
    await ctx.clock.advance(0);
    assert.deepEqual(framesOf(ws, "access_token").map((f) => f.payload.access_token), ["anon-key-for-tests"]);
  });
});
