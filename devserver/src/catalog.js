// The relations the table API exposes, with their columns as the database reports them. Names in
// generated SQL only ever come from here, never from the request.

export const EXPOSED_RELATIONS = [
  'channels',
  'profiles',
  'messages',
  'message_feed',
  'messages_pending_tbl',
  'user_blocks',
  'message_reports',
  'user_heartbeat',
];

export async function loadCatalog(db) {
  const { rows } = await db.query(
    `select c.relname as relation, a.attname as name, t.typname as type
       from pg_class c
       join pg_namespace n on n.oid = c.relnamespace
       join pg_attribute a on a.attrelid = c.oid
       join pg_type t on t.oid = a.atttypid
      where n.nspname = 'public' and c.relname = any($1::text[]) and a.attnum > 0 and not a.attisdropped
      order by c.relname, a.attnum`,
    [EXPOSED_RELATIONS],
  );
  const { rows: keys } = await db.query(
    `select c.relname as relation, a.attname as name
       from pg_index i
       join pg_class c on c.oid = i.indrelid
       join pg_namespace n on n.oid = c.relnamespace
       join pg_attribute a on a.attrelid = c.oid and a.attnum = any(i.indkey)
      where n.nspname = 'public' and i.indisprimary and c.relname = any($1::text[])`,
    [EXPOSED_RELATIONS],
  );
  const relations = new Map();
  for (const name of EXPOSED_RELATIONS) relations.set(name, { name, columns: new Map(), primaryKey: [] });
  for (const row of rows) relations.get(row.relation).columns.set(row.name, { name: row.name, type: row.type });
  for (const row of keys) relations.get(row.relation).primaryKey.push(row.name);
  return {
    relation(name) {
      return relations.get(name) ?? null;
    },
  };
}

export const quoteIdent = (name) => `"${name.replaceAll('"', '""')}"`;
