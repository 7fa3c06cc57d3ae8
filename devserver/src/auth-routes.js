// /auth/v1: password and refresh grants, logout, sign-up and the current user.
import { AccountError, userObject } from './accounts.js';
import { bearerToken, parseJson, readBody, sendJson } from './http-util.js';

export const AUTH_API_VERSION = '2024-01-01';

function authError(res, status, code, msg) {
  sendJson(res, status, { code, msg }, { 'X-Supabase-Api-Version': AUTH_API_VERSION });
}

function reply(res, status, body) {
  sendJson(res, status, body, { 'X-Supabase-Api-Version': AUTH_API_VERSION });
}

async function jsonBody(req, res) {
  const parsed = parseJson(await readBody(req));
  if (parsed.error || parsed.value === null || typeof parsed.value !== 'object' || Array.isArray(parsed.value)) {
    authError(res, 400, 'bad_json', 'Could not parse request body as JSON');
    return null;
  }
  return parsed.value;
}

export function createAuthRoutes({ accounts, tokens, hooks }) {
  async function requireUser(req, res) {
    const token = bearerToken(req);
    if (!token) {
      authError(res, 401, 'no_authorization', 'This endpoint requires a Bearer token');
      return null;
    }
    const verified = await tokens.verify(token);
    if (verified.error || verified.claims.role !== 'authenticated' || !verified.claims.sub) {
      authError(res, 403, 'bad_jwt', `invalid JWT: ${verified.message ?? 'not a user token'}`);
      return null;
    }
    return verified.claims;
  }

  // `subpath` is the part after /auth/v1. Returns false when no route matched.
  return async function handleAuth(req, res, url, subpath) {
    if (hooks.takeAuthFailure()) {
      authError(res, 503, 'unexpected_failure', 'Service temporarily unavailable');
      return true;
    }
    try {
      if (req.method === 'POST' && subpath === '/token') {
        const grant = url.searchParams.get('grant_type');
        const body = await jsonBody(req, res);
        if (!body) return true;
        if (grant === 'password') {
          reply(res, 200, await accounts.signInWithPassword(body.email, body.password));
        } else if (grant === 'refresh_token') {
          reply(res, 200, await accounts.refresh(body.refresh_token));
        } else {
          authError(res, 400, 'validation_failed', 'Unsupported grant type');
        }
        return true;
      }
      if (req.method === 'POST' && subpath === '/logout') {
        const claims = await requireUser(req, res);
        if (!claims) return true;
        await accounts.signOut(claims, url.searchParams.get('scope') ?? 'global');
        res.writeHead(204, { 'X-Supabase-Api-Version': AUTH_API_VERSION });
        res.end();
        return true;
      }
      if (req.method === 'POST' && subpath === '/signup') {
        const body = await jsonBody(req, res);
        if (!body) return true;
        const displayName = body.data && typeof body.data === 'object' ? body.data.display_name : undefined;
        reply(res, 200, await accounts.signUp({ email: body.email, password: body.password, displayName }));
        return true;
      }
      if (req.method === 'GET' && subpath === '/user') {
        const claims = await requireUser(req, res);
        if (!claims) return true;
        const user = await accounts.findUserById(claims.sub);
        if (!user) authError(res, 404, 'user_not_found', 'User from sub claim in JWT does not exist');
        else reply(res, 200, userObject(user));
        return true;
      }
      authError(res, 404, 'not_found', 'Not found');
      return true;
    } catch (err) {
      if (err instanceof AccountError) {
        authError(res, err.status, err.code, err.message);
        return true;
      }
      throw err;
    }
  };
}
