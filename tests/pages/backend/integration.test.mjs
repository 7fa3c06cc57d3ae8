// One run of the client against the local service: sign in, read, insert, subscribe, receive.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { createClient } from "../../../pages/backend/index.js";
import { createFakeDocument } from "./fakes.mjs";

const devserverDir = fileURLToPath(new URL("../../../devserver/", import.meta.url));
const installed = existsSync(`${devserverDir}node_modules/ws`) && existsSync(`${devserverDir}src/index.js`);
const skip = installed ? false : "the local service is not installed (run npm ci in devserver/)";

let service;
let WebSocketImpl;

before(async () => {
  if (skip) return;
  WebSocketImpl = createRequire(`${devserverDir}package.json`)("ws");
  const { startDevServer } = await import(`${devserverDir}src/index.js`);
  service = await startDevServer({ port: 0, memory: true, bcryptRounds: 4 });
});

after(async () => {
  await service?.close();
});

function waitFor(check, what, timeoutMs = 10_000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      const value = check();
      if (value) return resolve(value);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}

test("signs in, reads, inserts, subscribes and receives against the local service", { skip, timeout: 60_000 }, async () => {
  const player = await service.createUser({ email: "integration@example.test", password: "correct horse", displayName: "Integrator" });
  const client = createClient(service.url, service.anonKey, {
    WebSocket: WebSocketImpl,
    localStorage: null,
    locks: null,
    BroadcastChannel: null,
    document: createFakeDocument("hidden"), // no refresh ticker: the test must be able to end
  });

  const refused = await client.auth.signInWithPassword({ email: player.email, password: "wrong" });
  assert.equal(refused.data.session, null);
  assert.equal(typeof refused.error.message, "string");
  assert.equal(refused.error.status, 400);

  const signIn = await client.auth.signInWithPassword({ email: player.email, password: "correct horse" });
  assert.equal(signIn.error, null);
  assert.equal(signIn.data.user.id, player.id);
  const { data: current } = await client.auth.getSession();
  assert.equal(current.session.access_token, signIn.data.session.access_token);

  const seeded = await service.insertMessage({ userId: player.id, content: "from the seed" });
  const history = await client.from("message_feed").select("*").eq("channel", "global").order("created_at", { ascending: false }).limit(50);
  assert.equal(history.error, null);
  assert.ok(history.data.some((row) => String(row.id) === String(seeded.id) && row.content === "from the seed"));

  const missing = await client.from("profiles").select("*").eq("id", "00000000-0000-4000-8000-000000000000").maybeSingle();
  assert.deepEqual([missing.data, missing.error], [null, null]);

  const heartbeat = await client
    .from("user_heartbeat")
    .upsert({ user_id: player.id, client_type: "overlay", channel: "global", source: "overlay", last_ping_at: new Date().toISOString() }, { onConflict: "user_id,client_type,channel,source" });
  assert.equal(heartbeat.error, null);

  const statuses = [];
  const received = [];
  const channel = client
    .channel("overlay_messages_global")
    .on("postgres_changes", { event: "INSERT", schema: "public", table: "messages", filter: "channel=eq.global" }, (change) => received.push(change))
    .subscribe((status) => statuses.push(status));
  await waitFor(() => statuses.includes("SUBSCRIBED"), "SUBSCRIBED");

  const pending = await client
    .from("messages_pending_tbl")
    .insert({ channel_id: "98d09700-c18f-4c12-9820-7858ef5ebae0", content: "hello from the client", user_id: player.id })
    .select("id")
    .single();
  assert.equal(pending.error, null);
  assert.ok(pending.data.id);
  await service.moderate(pending.data.id);

  const change = await waitFor(() => received.find((c) => c.new.content === "hello from the client"), "the live insert");
  assert.equal(change.eventType, "INSERT");
  assert.equal(change.new.channel, "global");
  assert.equal(change.new.user_id, player.id);
  assert.equal(typeof change.new.id, "number");

  assert.equal(await client.removeChannel(channel), "ok");
  const signOut = await client.auth.signOut();
  assert.equal(signOut.error, null);
  const { data: after } = await client.auth.getSession();
  assert.equal(after.session, null);
});
