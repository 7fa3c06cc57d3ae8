import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CLIENT_INFO } from "../../../pages/backend/addresses.js";
import { formEncode } from "../../../pages/backend/form-encoding.js";
import { compactColumns, readTableReply } from "../../../pages/backend/tables.js";
import { ANON_KEY, createFakeClock, makeClient, sessionFixture, transportFailure } from "./fakes.mjs";

const REST = "/rest/v1";
const OWN = "6a0e5d8c-3d1b-4d55-9a0b-1f6f6c2b7a11";
const AUTHOR = "0b6f2a77-1c9e-4f0e-8d7e-5e2a1c3b4d5f";

const getHeaders = (extra = {}) => ({
  apikey: ANON_KEY,
  Authorization: "Bearer access-1",
  "X-Client-Info": CLIENT_INFO,
  "Accept-Profile": "public",
  ...extra,
});
const writeHeaders = (extra = {}) => ({
  apikey: ANON_KEY,
  Authorization: "Bearer access-1",
  "X-Client-Info": CLIENT_INFO,
  "Content-Type": "application/json",
  "Content-Profile": "public",
  ...extra,
});

describe("request forms of the pages' table calls", () => {
  const cases = [
    {
      use: "chat history",
      call: (c) => c.from("message_feed").select("*").eq("channel", "global").order("created_at", { ascending: false }).limit(50),
      method: "GET",
      url: `${REST}/message_feed?select=*&channel=eq.global&order=created_at.desc&limit=50`,
      headers: getHeaders(),
      body: undefined,
    },
    {
      use: "one feed row",
      call: (c) => c.from("message_feed").select("*").eq("id", "42").maybeSingle(),
      method: "GET",
      url: `${REST}/message_feed?select=*&id=eq.42`,
      headers: getHeaders({ Accept: "application/json" }),
    },
    {
      use: "block state",
      call: (c) => c.from("user_blocks").select("blocker_id").eq("blocker_id", OWN).eq("blocked_id", AUTHOR).maybeSingle(),
      method: "GET",
      url: `${REST}/user_blocks?select=blocker_id&blocker_id=eq.${OWN}&blocked_id=eq.${AUTHOR}`,
      headers: getHeaders({ Accept: "application/json" }),
    },
    {
      use: "profile",
      call: (c) => c.from("profiles").select("*").eq("id", AUTHOR).maybeSingle(),
      method: "GET",
      url: `${REST}/profiles?select=*&id=eq.${AUTHOR}`,
      headers: getHeaders({ Accept: "application/json" }),
    },
    {
      use: "pending message",
      call: (c) => c.from("messages_pending_tbl").insert({ channel_id: "98d09700-c18f-4c12-9820-7858ef5ebae0", content: "hi, all & you", user_id: OWN }).select("id").single(),
      method: "POST",
      url: `${REST}/messages_pending_tbl?select=id`,
      headers: writeHeaders({ Prefer: "return=representation", Accept: "application/vnd.pgrst.object+json" }),
      body: `{"channel_id":"98d09700-c18f-4c12-9820-7858ef5ebae0","content":"hi, all & you","user_id":"${OWN}"}`,
    },
    {
      use: "block",
      call: (c) => c.from("user_blocks").insert({ blocker_id: OWN, blocked_id: AUTHOR }),
      method: "POST",
      url: `${REST}/user_blocks`,
      headers: writeHeaders(),
      body: `{"blocker_id":"${OWN}","blocked_id":"${AUTHOR}"}`,
    },
    {
      use: "report",
      call: (c) => c.from("message_reports").insert({ message_id: 42, reporter_id: OWN, reason: "spam" }),
      method: "POST",
      url: `${REST}/message_reports`,
      headers: writeHeaders(),
      body: `{"message_id":42,"reporter_id":"${OWN}","reason":"spam"}`,
    },
    {
      use: "presence heartbeat",
      call: (c) =>
        c.from("user_heartbeat").upsert(
          { user_id: OWN, client_type: "overlay", channel: "global", source: "overlay", last_ping_at: "2026-01-01T00:00:00.000Z" },
          { onConflict: "user_id,client_type,channel,source" },
        ),
      method: "POST",
      url: `${REST}/user_heartbeat?on_conflict=user_id%2Cclient_type%2Cchannel%2Csource`,
      headers: writeHeaders({ Prefer: "resolution=merge-duplicates" }),
      body: `{"user_id":"${OWN}","client_type":"overlay","channel":"global","source":"overlay","last_ping_at":"2026-01-01T00:00:00.000Z"}`,
    },
    {
      use: "unblock",
      call: (c) => c.from("user_blocks").delete().eq("blocker_id", OWN).eq("blocked_id", AUTHOR),
      method: "DELETE",
      url: `${REST}/user_blocks?blocker_id=eq.${OWN}&blocked_id=eq.${AUTHOR}`,
      headers: writeHeaders(),
    },
  ];
  for (const c of cases) {
    test(c.use, async () => {
      const clock = createFakeClock();
      const ctx = makeClient({ clock, stored: sessionFixture(clock.now(), 3000) });
      ctx.http.always(() => true, () => ({ status: 200, body: "" }));
      const result = await c.call(ctx.client);
      assert.equal(ctx.http.requests.length, 1);
      const req = ctx.http.requests[0];
      assert.equal(req.method, c.method);
      assert.equal(req.pathAndQuery, c.url);
      assert.deepEqual(req.headers, c.headers);
      assert.equal(req.body, c.body);
      assert.equal(result.error, null);
    });
  }

  test("without a session the anonymous key is the bearer token", async () => {
    const ctx = makeClient();
    ctx.http.always(() => true, () => ({ status: 200, body: "[]" }));
    await ctx.client.from("profiles").select("*").eq("id", AUTHOR).maybeSingle();
    assert.equal(ctx.http.requests[0].headers.Authorization, `Bearer ${ANON_KEY}`);
  });

  test("parameters keep the order of the calls that set them", async () => {
    const ctx = makeClient();
    ctx.http.always(() => true, () => ({ status: 200, body: "[]" }));
    await ctx.client.from("t").select("a").limit(5).eq("b", "x y").order("c").select(' a , "b c" ');
    assert.equal(ctx.http.requests[0].query, "select=a%2C%22b+c%22&limit=5&b=eq.x+y&order=c.asc");
  });

  test("awaiting a request twice sends it once", async () => {
    const ctx = makeClient();
    ctx.http.always(() => true, () => ({ status: 200, body: "[]" }));
    const request = ctx.client.from("t").select("*");
    await request;
    await request;
    assert.equal(ctx.http.requests.length, 1);
  });
});

describe("form encoding", () => {
  const cases = [
    ["abcXYZ019", "abcXYZ019"],
    ["*-._", "*-._"],
    ["a b", "a+b"],
    ["a,b", "a%2Cb"],
    ["eq.x&y=z", "eq.x%26y%3Dz"],
    ["~!'()", "%7E%21%27%28%29"],
    ["/?#+%", "%2F%3F%23%2B%25"],
    ["é", "%C3%A9"],
    ["😀", "%F0%9F%98%80"],
  ];
  for (const [text, encoded] of cases) {
    test(`${JSON.stringify(text)} → ${encoded}`, () => assert.equal(formEncode(text), encoded));
  }
});

describe("column lists", () => {
  const cases = [
    ["*", "*"],
    [" id , display_name ", "id,display_name"],
    ["id,\n\tcontent", "id,content"],
    ['id, "my column" , x', 'id,"my column",x'],
    ['"a b"c d', '"a b"cd'],
  ];
  for (const [columns, cleaned] of cases) {
    test(`${JSON.stringify(columns)} → ${cleaned}`, () => assert.equal(compactColumns(columns), cleaned));
  }
});

describe("reading replies", () => {
  const row = { id: 1 };
  const cases = [
    { name: "2xx empty body", reply: { status: 201, statusText: "Created", bodyText: "" }, result: { data: null, error: null, count: null, status: 201, statusText: "Created" } },
    { name: "2xx rows", reply: { status: 200, statusText: "OK", bodyText: "[{\"id\":1}]" }, result: { data: [row], error: null, count: null, status: 200, statusText: "OK" } },
    { name: "zero-or-one, no row", zeroOrOne: true, reply: { status: 200, statusText: "OK", bodyText: "[]" }, result: { data: null, error: null, count: null, status: 200, statusText: "OK" } },
    { name: "zero-or-one, one row", zeroOrOne: true, reply: { status: 200, statusText: "OK", bodyText: "[{\"id\":1}]" }, result: { data: row, error: null, count: null, status: 200, statusText: "OK" } },
    {
      name: "zero-or-one, two rows",
      zeroOrOne: true,
      reply: { status: 200, statusText: "OK", bodyText: "[{\"id\":1},{\"id\":2}]" },
      result: {
        data: null,
        error: {
          message: "JSON object requested, multiple (or no) rows returned",
          details: "Results contain 2 rows, application/vnd.pgrst.object+json requires 1 row",
          hint: null,
          code: "PGRST116",
        },
        count: null,
        status: 406,
        statusText: "Not Acceptable",
      },
    },
    {
      name: "error reply",
      reply: { status: 403, statusText: "Forbidden", bodyText: '{"code":"42501","details":null,"hint":null,"message":"new row violates row-level security policy for table \\"messages_pending_tbl\\""}' },
      result: {
        data: null,
        error: { code: "42501", details: null, hint: null, message: 'new row violates row-level security policy for table "messages_pending_tbl"' },
        count: null,
        status: 403,
        statusText: "Forbidden",
      },
    },
    { name: "404 with a JSON array", reply: { status: 404, statusText: "Not Found", bodyText: "[]" }, result: { data: [], error: null, count: null, status: 200, statusText: "OK" } },
    { name: "404 with an empty body", reply: { status: 404, statusText: "Not Found", bodyText: "" }, result: { data: null, error: null, count: null, status: 204, statusText: "No Content" } },
    { name: "error body that is not JSON", reply: { status: 502, statusText: "Bad Gateway", bodyText: "upstream down" }, result: { data: null, error: { message: "upstream down", details: null, hint: null, code: null }, count: null, status: 502, statusText: "Bad Gateway" } },
    {
      name: "zero-or-one error naming 0 rows is dropped",
      zeroOrOne: true,
      reply: { status: 406, statusText: "Not Acceptable", bodyText: '{"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"JSON object requested, multiple (or no) rows returned"}' },
      result: { data: null, error: null, count: null, status: 200, statusText: "OK" },
    },
    {
      name: "a single read keeps the 0 rows error",
      reply: { status: 406, statusText: "Not Acceptable", bodyText: '{"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"x"}' },
      result: { data: null, error: { code: "PGRST116", details: "The result contains 0 rows", hint: null, message: "x" }, count: null, status: 406, statusText: "Not Acceptable" },
    },
  ];
  for (const c of cases) {
    test(c.name, () => assert.deepEqual(readTableReply({ ...c.reply, zeroOrOne: Boolean(c.zeroOrOne) }), c.result));
  }

  test("a transport failure becomes the error of the result", async () => {
    const ctx = makeClient();
    ctx.http.on(() => true, transportFailure);
    const result = await ctx.client.from("user_blocks").delete().eq("blocker_id", OWN);
    assert.deepEqual(result, {
      data: null,
      error: {
        message: "TypeError: fetch failed",
        details: "TypeError: fetch failed\n\nCaused by: Error: connect ECONNREFUSED 127.0.0.1:9 (ECONNREFUSED)",
        hint: "",
        code: "",
      },
      count: null,
      status: 0,
      statusText: "",
    });
  });

  test("a delete that matches no row gives data and error null", async () => {
    const ctx = makeClient();
    ctx.http.on(() => true, () => ({ status: 204, body: "" }));
    const { data, error } = await ctx.client.from("user_blocks").delete().eq("blocker_id", OWN);
    assert.equal(data, null);
    assert.equal(error, null);
  });
});
