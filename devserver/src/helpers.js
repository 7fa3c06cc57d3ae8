// Direct access to the service's data for seeding, demos and tests: these bypass the HTTP API
// and the row rules on purpose, as an operator would.
import { randomBytes, randomUUID } from 'node:crypto';
import { EXPOSED_RELATIONS, quoteIdent } from './catalog.js';

export const GLOBAL_CHANNEL_ID = '98d09700-c18f-4c12-9820-7858ef5ebae0';

// Tables the helpers may read: the exposed ones plus the service's own bookkeeping.
const READABLE = new Set([...EXPOSED_RELATIONS, 'chat_bans']);

const json = (rows) => JSON.parse(rows[0].body);

export function createHelpers({ db, accounts, moderation, catalog }) {
  const profileColumns = catalog.relation('profiles').columns;

  async function readTable(relation, where = {}) {
    if (!READABLE.has(relation)) throw new Error(`readTable: unknown relation ${relation}`);
    const params = [];
    const clauses = Object.entries(where).map(([column, value]) => {
      if (!/^[a-z_][a-z0-9_]*$/.test(column)) throw new Error(`readTable: bad column ${column}`);
      if (value === null) return `${quoteIdent(column)} is null`;
      params.push(typeof value === 'object' ? JSON.stringify(value) : String(value));
      return `${quoteIdent(column)} = $${params.length}`;
    });
    const sql = `select coalesce(json_agg(j), '[]')::text as body from (select * from public.${quoteIdent(relation)}${
      clauses.length ? ` where ${clauses.join(' and ')}` : ''
    }) j`;
    return json((await db.query(sql, params)).rows);
  }

  async function setProfile(userId, columns) {
    const names = Object.keys(columns);
    for (const name of names) {
      if (name === 'id' || !profileColumns.has(name)) throw new Error(`setProfile: unknown profile column ${name}`);
    }
    if (!names.length) return (await readTable('profiles', { id: userId }))[0] ?? null;
    const params = [userId, ...names.map((n) => (columns[n] === null ? null : String(columns[n])))];
    const sets = names.map((n, i) => `${quoteIdent(n)} = $${i + 2}`).join(', ');
    const { rows } = await db.query(
      `with u as (update public.profiles set ${sets}, updated_at = now() where id = $1 returning *)
       select coalesce(json_agg(u), '[]')::text as body from u`,
      params,
    );
    const updated = json(rows)[0];
    if (!updated) throw new Error(`setProfile: no profile for ${userId}`);
    return updated;
  }

  // Returns { id, email, password, profile }. Missing e-mail and password are made up.
  async function createUser({ email, password, displayName, profile } = {}) {
    const address = email ?? `user-${randomUUID().slice(0, 8)}@example.test`;
    const secret = password ?? randomBytes(12).toString('base64url');
    const user = await accounts.createUser({ email: address, password: secret, displayName });
    const row = profile ? await setProfile(user.id, profile) : (await readTable('profiles', { id: user.id }))[0];
    return { id: user.id, email: user.email, password: secret, profile: row };
  }

  async function banUser(userId, { reason = null, expiresAt = null } = {}) {
    await db.query(
      `insert into public.chat_bans (user_id, reason, expires_at) values ($1, $2, $3)
       on conflict (user_id) do update set reason = excluded.reason, expires_at = excluded.expires_at`,
      [userId, reason, expiresAt],
    );
  }

  async function unbanUser(userId) {
    await db.query('delete from public.chat_bans where user_id = $1', [userId]);
  }

  // Publishes a message directly (no moderation); realtime subscribers see it like any other.
  async function insertMessage({ userId, content, channel = 'global', createdAt = null }) {
    const { rows } = await db.query(
      `with m as (insert into public.messages (channel, user_id, content, created_at)
                  values ($1, $2, $3, coalesce($4::timestamptz, now())) returning *)
       select row_to_json(m)::text as body from m`,
      [channel, userId, content, createdAt],
    );
    return JSON.parse(rows[0].body);
  }

  // `count` messages, oldest first, one second apart and ending now, cycling through `userIds`.
  async function seedMessages({ count, userIds, channel = 'global', content = (i) => `Message ${i + 1}` }) {
    if (!userIds?.length) throw new Error('seedMessages: userIds required');
    const { rows } = await db.query(
      `with m as (
         insert into public.messages (channel, user_id, content, created_at)
         select $1, ($2::uuid[])[1 + (g % cardinality($2::uuid[]))], ($3::text[])[g + 1],
                now() - make_interval(secs => ($4::int - 1 - g))
           from generate_series(0, $4::int - 1) g
         returning *)
       select coalesce(json_agg(m order by m.id), '[]')::text as body from m`,
      [channel, userIds, Array.from({ length: count }, (_, i) => content(i)), count],
    );
    return json(rows);
  }

  async function insertPending({ userId, content, channelId = GLOBAL_CHANNEL_ID }) {
    const { rows } = await db.query(
      `with p as (insert into public.messages_pending_tbl (channel_id, user_id, content) values ($1, $2, $3) returning *)
       select row_to_json(p)::text as body from p`,
      [channelId, userId, content],
    );
    return JSON.parse(rows[0].body);
  }

  return {
    readTable,
    setProfile,
    createUser,
    banUser,
    unbanUser,
    insertMessage,
    seedMessages,
    insertPending,
    moderate: (pendingId) => moderation.moderate(pendingId),
    signIn: (email, password) => accounts.signInWithPassword(email, password),
  };
}
