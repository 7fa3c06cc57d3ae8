// /rest/v1/<relation>: the table requests of the pages, translated to parameterised SQL and run
// under the caller's database role and JWT claims, so row rules decide what each caller sees.
import { asCaller } from './db/index.js';
import { quoteIdent } from './catalog.js';
import { bearerToken, parseJson, readBody, sendJson } from './http-util.js';

const OBJECT_MEDIA_TYPE = 'application/vnd.pgrst.object+json';
const RESERVED_PARAMS = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns']);
const COMPARISONS = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=' };
const IS_VALUES = { null: 'null', true: 'true', false: 'false', unknown: 'unknown' };

class RequestError extends Error {
  constructor(status, code, message, details = null, hint = null) {
    super(message);
    Object.assign(this, { status, code, details, hint });
  }
}

const parseError = (message, details = null) => new RequestError(400, 'PGRST100', message, details);

// HTTP status of a database error, by its SQLSTATE class, as table clients expect them.
export function statusForSqlState(code, role) {
  if (!code) return 500;
  if (code === '42501') return role === 'anon' ? 401 : 403;
  if (code === '23505' || code === '23503') return 409;
  if (code === '42P01' || code === '42883') return 404;
  if (code === '25006') return 405;
  if (code === 'P0001') return 400;
  if (code.startsWith('08') || code.startsWith('53')) return 503;
  if (code.startsWith('22') || code.startsWith('23') || code.startsWith('42')) return 400;
  if (code === '40001') return 409;
  return 500;
}

function errorBody(err) {
  return { code: err.code ?? null, details: err.details ?? err.detail ?? null, hint: err.hint ?? null, message: err.message };
}

function column(relation, rawName) {
  const name = rawName.startsWith('"') && rawName.endsWith('"') && rawName.length > 1 ? rawName.slice(1, -1) : rawName;
  const col = relation.columns.get(name);
  if (!col) throw new RequestError(400, '42703', `column ${relation.name}.${name} does not exist`);
  return col;
}

function parseSelect(relation, text) {
  if (text === null || text === '' || text === '*') return '*';
  return text
    .split(',')
    .map((item) => {
      const trimmed = item.trim();
      if (trimmed === '*') return '*';
      if (!/^("[^"]+"|[A-Za-z_][A-Za-z0-9_]*)$/.test(trimmed)) {
        throw parseError(`"failed to parse select parameter (${text})"`, `unsupported select item ${trimmed}`);
      }
      return quoteIdent(column(relation, trimmed).name);
    })
    .join(', ');
}

function parseOrder(relation, text) {
  return text.split(',').map((term) => {
    const [name, ...mods] = term.trim().split('.');
    const parts = [quoteIdent(column(relation, name).name)];
    for (const mod of mods) {
      if (mod === 'asc' || mod === 'desc') parts.push(mod);
      else if (mod === 'nullsfirst') parts.push('nulls first');
      else if (mod === 'nullslast') parts.push('nulls last');
      else throw parseError(`"failed to parse order (${text})"`);
    }
    return parts.join(' ');
  });
}

function parseCount(name, text) {
  if (!/^\d+$/.test(text)) throw parseError(`"failed to parse ${name} parameter (${text})"`);
  return Number(text);
}

// Query parameters other than the reserved ones are filters: column=operator.value.
function parseFilters(relation, url, params) {
  const clauses = [];
  for (const [name, value] of url.searchParams) {
    if (RESERVED_PARAMS.has(name)) continue;
    const col = column(relation, name);
    const dot = value.indexOf('.');
    const op = dot < 0 ? value : value.slice(0, dot);
    const operand = dot < 0 ? '' : value.slice(dot + 1);
    if (dot >= 0 && Object.hasOwn(COMPARISONS, op)) {
      params.push(operand);
      clauses.push(`${quoteIdent(col.name)} ${COMPARISONS[op]} $${params.length}`);
    } else if (op === 'is' && Object.hasOwn(IS_VALUES, operand)) {
      clauses.push(`${quoteIdent(col.name)} is ${IS_VALUES[operand]}`);
    } else {
      throw parseError(`"failed to parse filter (${value})"`);
    }
  }
  return clauses;
}

// A JSON value as the text the database parses into the column's type.
function sqlText(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function parsePrefer(req) {
  const prefer = {};
  for (const item of String(req.headers.prefer ?? '').split(',')) {
    const [key, value] = item.trim().split('=');
    if (key && value) prefer[key] = value;
  }
  return prefer;
}

function checkProfile(req, header) {
  const profile = req.headers[header];
  if (profile !== undefined && profile !== 'public') {
    throw new RequestError(406, 'PGRST106', 'The schema must be one of the following: public', null, null);
  }
}

export function createRestRoutes({ db, catalog, tokens, anonClaims }) {
  async function callerFor(req) {
    const token = bearerToken(req);
    if (!token) return { role: 'anon', claims: anonClaims };
    const verified = await tokens.verify(token);
    if (verified.error === 'expired') throw new RequestError(401, 'PGRST303', 'JWT expired');
    if (verified.error) throw new RequestError(401, 'PGRST301', verified.message);
    const { role } = verified.claims;
    if (role !== 'anon' && role !== 'authenticated') {
      throw new RequestError(401, 'PGRST301', `role "${role}" is not allowed`);
    }
    return { role, claims: verified.claims };
  }

  function buildSelect(relation, url) {
    const params = [];
    const columns = parseSelect(relation, url.searchParams.get('select'));
    const where = parseFilters(relation, url, params);
    let sql = `select ${columns} from public.${quoteIdent(relation.name)}`;
    if (where.length) sql += ` where ${where.join(' and ')}`;
    const order = url.searchParams.get('order');
    if (order) sql += ` order by ${parseOrder(relation, order).join(', ')}`;
    const limit = url.searchParams.get('limit');
    if (limit !== null) sql += ` limit ${parseCount('limit', limit)}`;
    const offset = url.searchParams.get('offset');
    if (offset !== null) sql += ` offset ${parseCount('offset', offset)}`;
    return { sql: `select count(*)::int as n, coalesce(json_agg(j), '[]')::text as body from (${sql}) j`, params };
  }

  async function rowsFromBody(req) {
    const parsed = parseJson(await readBody(req));
    if (parsed.error) throw new RequestError(400, 'PGRST102', 'Empty or invalid json', parsed.error);
    const rows = Array.isArray(parsed.value) ? parsed.value : [parsed.value];
    if (rows.some((row) => row === null || typeof row !== 'object' || Array.isArray(row))) {
      throw new RequestError(400, 'PGRST102', 'Empty or invalid json', 'every row must be a JSON object');
    }
    return rows;
  }

  function buildInsert(relation, url, rows, prefer, wantRows) {
    const names = [];
    for (const row of rows) for (const key of Object.keys(row)) if (!names.includes(key)) names.push(key);
    for (const key of names) {
      if (!relation.columns.has(key)) {
        throw new RequestError(400, 'PGRST204', `Could not find the '${key}' column of '${relation.name}' in the schema cache`);
      }
    }
    const params = [];
    const tuples = rows.map(
      (row) =>
        `(${names
          .map((key) => {
            if (!Object.hasOwn(row, key)) return 'default';
            params.push(sqlText(row[key]));
            return `$${params.length}`;
          })
          .join(', ')})`,
    );
    const target = `public.${quoteIdent(relation.name)}`;
    let sql = names.length
      ? `insert into ${target} (${names.map(quoteIdent).join(', ')}) values ${tuples.join(', ')}`
      : `insert into ${target} default values`;
    const resolution = prefer.resolution;
    if (resolution === 'merge-duplicates' || resolution === 'ignore-duplicates') {
      const conflictText = url.searchParams.get('on_conflict');
      const conflict = conflictText
        ? conflictText.split(',').map((c) => column(relation, c.trim()).name)
        : relation.primaryKey;
      if (!conflict.length) throw new RequestError(400, '42P10', 'there is no unique or exclusion constraint matching the ON CONFLICT specification');
      const updates = names.filter((n) => !conflict.includes(n));
      sql += ` on conflict (${conflict.map(quoteIdent).join(', ')})`;
      sql +=
        resolution === 'merge-duplicates' && updates.length
          ? ` do update set ${updates.map((n) => `${quoteIdent(n)} = excluded.${quoteIdent(n)}`).join(', ')}`
          : ' do nothing';
    }
    return wrapWrite(relation, url, sql, params, wantRows);
  }

  function buildDelete(relation, url, wantRows) {
    const params = [];
    const where = parseFilters(relation, url, params);
    let sql = `delete from public.${quoteIdent(relation.name)}`;
    if (where.length) sql += ` where ${where.join(' and ')}`;
    return wrapWrite(relation, url, sql, params, wantRows);
  }

  // Without a representation the statement runs bare (no RETURNING), so a caller that may write a
  // row but not read it back still succeeds, as the pages' inserts expect.
  function wrapWrite(relation, url, sql, params, wantRows) {
    if (!wantRows) return { sql, params, bare: true };
    const columns = parseSelect(relation, url.searchParams.get('select'));
    return {
      sql: `with t as (${sql} returning *) select count(*)::int as n, coalesce(json_agg(j), '[]')::text as body from (select ${columns} from t) j`,
      params,
    };
  }

  class RollBack extends Error {}

  async function run(caller, statement, wantObject) {
    try {
      return await asCaller(db, caller, async (tx) => {
        const { rows } = await tx.query(statement.sql, statement.params);
        if (statement.bare) return { n: null, body: null };
        const result = { n: rows[0].n, body: JSON.parse(rows[0].body) };
        // An object was asked for but the statement touched another number of rows: undo it.
        if (wantObject && result.n !== 1) throw new RollBack(String(result.n));
        return result;
      });
    } catch (err) {
      if (err instanceof RollBack) {
        throw new RequestError(
          406,
          'PGRST116',
          'JSON object requested, multiple (or no) rows returned',
          `The result contains ${err.message} rows`,
        );
      }
      if (err instanceof RequestError || !err.code) throw err;
      throw new RequestError(statusForSqlState(err.code, caller.role), err.code, err.message, err.detail ?? null, err.hint ?? null);
    }
  }

  function sendResult(res, status, result, wantObject, extraHeaders = {}) {
    if (wantObject) {
      sendJson(res, status, result.body[0], { 'Content-Type': `${OBJECT_MEDIA_TYPE}; charset=utf-8`, ...extraHeaders });
    } else {
      sendJson(res, status, result.body, extraHeaders);
    }
  }

  return async function handleRest(req, res, url, relationName) {
    try {
      const relation = catalog.relation(relationName);
      if (!relation) {
        throw new RequestError(404, '42P01', `relation "public.${relationName}" does not exist`);
      }
      const caller = await callerFor(req);
      const wantObject = String(req.headers.accept ?? '').includes(OBJECT_MEDIA_TYPE);
      const prefer = parsePrefer(req);
      const wantRows = prefer.return === 'representation';

      if (req.method === 'GET' || req.method === 'HEAD') {
        checkProfile(req, 'accept-profile');
        const result = await run(caller, buildSelect(relation, url), wantObject);
        const range = result.n ? `0-${result.n - 1}/*` : '*/*';
        if (req.method === 'HEAD') {
          res.writeHead(200, { 'Content-Range': range });
          res.end();
        } else {
          sendResult(res, 200, result, wantObject, { 'Content-Range': range });
        }
        return;
      }
      if (req.method === 'POST') {
        checkProfile(req, 'content-profile');
        const rows = await rowsFromBody(req);
        // An empty list inserts nothing (and must not turn into one row of defaults).
        const result = rows.length
          ? await run(caller, buildInsert(relation, url, rows, prefer, wantRows || wantObject), wantObject)
          : await run(caller, { sql: "select 0 as n, '[]' as body", params: [] }, wantObject);
        if (wantRows) sendResult(res, 201, result, wantObject);
        else sendJson(res, 201);
        return;
      }
      if (req.method === 'DELETE') {
        checkProfile(req, 'content-profile');
        const result = await run(caller, buildDelete(relation, url, wantRows || wantObject), wantObject);
        if (wantRows) sendResult(res, 200, result, wantObject);
        else sendJson(res, 204);
        return;
      }
      throw new RequestError(405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
    } catch (err) {
      if (err instanceof RequestError) {
        sendJson(res, err.status, errorBody(err));
        return;
      }
      throw err;
    }
  };
}
