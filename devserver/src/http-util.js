// Small pieces shared by every route: body reading with a size cap, JSON replies, CORS.

export const MAX_BODY_BYTES = 1024 * 1024;
// Past this a client that keeps sending is cut off instead of drained.
const MAX_DRAIN_BYTES = 64 * 1024 * 1024;

export class BodyTooLarge extends Error {}

// Resolves to the body as a Buffer. A body over the cap is read to its end (so the client gets
// to see the 413 reply instead of a reset connection) and then rejected with BodyTooLarge.
export function readBody(req, limit = MAX_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let tooLarge = Number(req.headers['content-length'] ?? 0) > limit;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) tooLarge = true;
      if (size > MAX_DRAIN_BYTES) {
        req.destroy();
        return;
      }
      if (!tooLarge) chunks.push(chunk);
    });
    req.on('end', () => (tooLarge ? reject(new BodyTooLarge()) : resolve(Buffer.concat(chunks))));
    req.on('error', reject);
    req.on('close', () => {
      if (!req.complete) reject(tooLarge ? new BodyTooLarge() : new Error('request aborted'));
    });
  });
}

export function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    ...(text ? { 'Content-Type': 'application/json; charset=utf-8' } : {}),
    ...headers,
  });
  res.end(text);
}

export function sendText(res, status, text, contentType, headers = {}) {
  res.writeHead(status, { 'Content-Type': contentType, ...headers });
  res.end(text);
}

// Request headers the pages send cross-origin; a preflight asking for anything else is refused.
const ALLOWED_REQUEST_HEADERS = new Set([
  'accept',
  'accept-profile',
  'apikey',
  'authorization',
  'content-profile',
  'content-type',
  'prefer',
  'range',
  'x-client-info',
  'x-supabase-api-version',
]);
const EXPOSED_HEADERS = 'Content-Range, Content-Location, X-Supabase-Api-Version';
const ALLOWED_METHODS = 'GET, POST, PATCH, PUT, DELETE, OPTIONS';

// Adds CORS headers for an allowed origin. Answers a preflight completely and returns true then.
export function handleCors(req, res, allowedOrigins) {
  const origin = req.headers.origin;
  const allowed = typeof origin === 'string' && allowedOrigins.includes(origin);
  if (allowed) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Access-Control-Expose-Headers', EXPOSED_HEADERS);
  }
  res.setHeader('Vary', 'Origin');
  const isPreflight = req.method === 'OPTIONS' && req.headers['access-control-request-method'];
  if (!isPreflight) return false;
  if (allowed) {
    const requested = String(req.headers['access-control-request-headers'] ?? '')
      .split(',')
      .map((h) => h.trim().toLowerCase())
      .filter(Boolean);
    const headers = requested.filter((h) => ALLOWED_REQUEST_HEADERS.has(h));
    res.setHeader('Access-Control-Allow-Methods', ALLOWED_METHODS);
    if (headers.length) res.setHeader('Access-Control-Allow-Headers', headers.join(', '));
    res.setHeader('Access-Control-Max-Age', '600');
  }
  res.writeHead(204);
  res.end();
  return true;
}

export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1] : null;
}

export function parseJson(buffer) {
  try {
    return { value: JSON.parse(buffer.toString('utf8')) };
  } catch (err) {
    return { error: err.message };
  }
}
