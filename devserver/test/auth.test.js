import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { client, decodeJwt, signedInUser, sleep, startTestServer } from './support.js';

describe('auth: password grant, refresh, logout, sign-up', () => {
  let server;
  let api;
  before(async () => {
    server = await startTestServer({ tokenLifetime: 600 });
    api = client(server);
  });
  after(() => server?.close());

  const passwordGrant = (body, opts = {}) =>
    api.request('/auth/v1/token?grant_type=password', { method: 'POST', body, ...opts });
  const refreshGrant = (token) =>
    api.request('/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: { refresh_token: token } });

  it('answers a password grant with a session and an HS256 user token', async () => {
    const user = await server.createUser({ email: 'Ada@Example.test', password: 'correct horse', displayName: 'Ada' });
    const before = Math.floor(Date.now() / 1000);
    const res = await passwordGrant({ email: 'ada@example.test', password: 'correct horse', gotrue_meta_security: {} });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('x-supabase-api-version'), '2024-01-01');
    const s = res.json;
    assert.equal(s.token_type, 'bearer');
    assert.equal(s.expires_in, 600);
    assert.ok(s.expires_at >= before + 600 && s.expires_at <= before + 602);
    assert.ok(s.refresh_token.length >= 20);
    assert.equal(s.user.id, user.id);
    assert.equal(s.user.email, 'ada@example.test');
    const header = JSON.parse(Buffer.from(s.access_token.split('.')[0], 'base64url'));
    assert.equal(header.alg, 'HS256');
    const claims = decodeJwt(s.access_token);
    assert.equal(claims.sub, user.id);
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.aud, 'authenticated');
    assert.equal(claims.exp, s.expires_at);
  });

  it('refuses bad sign-ins with msg and code', async () => {
    await server.createUser({ email: 'bob@example.test', password: 'bob-password' });
    const cases = [
      { name: 'wrong password', path: 'password', body: { email: 'bob@example.test', password: 'nope-nope' }, status: 400, code: 'invalid_credentials', msg: 'Invalid login credentials' },
      { name: 'unknown e-mail', path: 'password', body: { email: 'nobody@example.test', password: 'bob-password' }, status: 400, code: 'invalid_credentials', msg: 'Invalid login credentials' },
      { name: 'no password', path: 'password', body: { email: 'bob@example.test' }, status: 400, code: 'validation_failed' },
      { name: 'body not JSON', path: 'password', body: '{"email":', status: 400, code: 'bad_json' },
      { name: 'unknown grant', path: 'magic', body: { email: 'bob@example.test', password: 'bob-password' }, status: 400, code: 'validation_failed' },
      { name: 'unknown refresh token', path: 'refresh_token', body: { refresh_token: 'not-a-token' }, status: 400, code: 'refresh_token_not_found' },
    ];
    for (const c of cases) {
      const res = await api.request(`/auth/v1/token?grant_type=${c.path}`, {
        method: 'POST',
        body: c.body,
        headers: { 'content-type': 'application/json;charset=UTF-8' },
      });
      assert.equal(res.status, c.status, c.name);
      assert.equal(res.json.code, c.code, c.name);
      assert.equal(typeof res.json.msg, 'string', c.name);
      if (c.msg) assert.equal(res.json.msg, c.msg, c.name);
      assert.equal(res.headers.get('x-supabase-api-version'), '2024-01-01', c.name);
    }
  });

  it('requires a valid apikey on auth requests', async () => {
    const body = { email: 'bob@example.test', password: 'bob-password' };
    const missing = await passwordGrant(body, { apikey: null });
    assert.equal(missing.status, 401);
    const forged = server.anonKey.slice(0, -4) + (server.anonKey.endsWith('AAAA') ? 'BBBB' : 'AAAA');
    const wrong = await passwordGrant(body, { apikey: forged });
    assert.equal(wrong.status, 401);
  });

  it('rotates refresh tokens and refuses a spent one, ending that session', async () => {
    const user = await signedInUser(server);
    const first = user.session.refresh_token;
    const r1 = await refreshGrant(first);
    assert.equal(r1.status, 200);
    assert.notEqual(r1.json.refresh_token, first);
    assert.equal(decodeJwt(r1.json.access_token).sub, user.id);
    assert.equal(r1.json.user.id, user.id);

    const reused = await refreshGrant(first);
    assert.equal(reused.status, 400);
    assert.equal(reused.json.code, 'refresh_token_already_used');
    // The replay revoked the session, so even the newest token of it is dead now.
    const after = await refreshGrant(r1.json.refresh_token);
    assert.equal(after.status, 400);
    assert.equal(after.json.code, 'refresh_token_not_found');

    // Other sessions of the same user are untouched.
    const other = await api.signIn(user.email, user.password);
    assert.equal((await refreshGrant(other.refresh_token)).status, 200);
  });

  it('logout?scope=global revokes every session of the user; local only its own', async () => {
    const user = await signedInUser(server);
    const second = await api.signIn(user.email, user.password);
    const third = await api.signIn(user.email, user.password);

    const local = await api.request('/auth/v1/logout?scope=local', { method: 'POST', token: third.access_token });
    assert.equal(local.status, 204);
    assert.equal((await refreshGrant(third.refresh_token)).status, 400);
    const stillAlive = await refreshGrant(second.refresh_token);
    assert.equal(stillAlive.status, 200);

    const res = await api.request('/auth/v1/logout?scope=global', { method: 'POST', token: user.token });
    assert.equal(res.status, 204);
    assert.equal(res.text, '');
    for (const token of [user.session.refresh_token, stillAlive.json.refresh_token]) {
      const r = await refreshGrant(token);
      assert.equal(r.status, 400);
      assert.equal(r.json.code, 'refresh_token_not_found');
    }
  });

  it('logout without a valid user token is refused', async () => {
    const none = await api.request('/auth/v1/logout?scope=global', { method: 'POST' });
    assert.equal(none.status, 401);
    assert.equal(none.json.code, 'no_authorization');
    const anon = await api.request('/auth/v1/logout?scope=global', { method: 'POST', token: server.anonKey });
    assert.equal(anon.status, 403);
    assert.equal(anon.json.code, 'bad_jwt');
  });

  it('signs up new accounts with a profile, and refuses duplicates and weak input', async () => {
    const res = await api.request('/auth/v1/signup', {
      method: 'POST',
      body: { email: 'new@example.test', password: 'new-password', data: { display_name: 'Newbie' } },
    });
    assert.equal(res.status, 200);
    assert.ok(res.json.access_token && res.json.refresh_token);
    const [profile] = await server.readTable('profiles', { id: res.json.user.id });
    assert.equal(profile.display_name, 'Newbie');
    assert.ok(profile.joined_at);

    const cases = [
      { body: { email: 'NEW@example.test', password: 'other-password' }, status: 422, code: 'user_already_exists' },
      { body: { email: 'short@example.test', password: '12345' }, status: 422, code: 'weak_password' },
      { body: { email: 'not-an-address', password: 'long-enough' }, status: 400, code: 'validation_failed' },
    ];
    for (const c of cases) {
      const r = await api.request('/auth/v1/signup', { method: 'POST', body: c.body });
      assert.equal(r.status, c.status, JSON.stringify(c.body));
      assert.equal(r.json.code, c.code);
      assert.ok(r.json.msg);
    }
  });

  it('GET /auth/v1/user returns the token owner', async () => {
    const user = await signedInUser(server);
    const res = await api.request('/auth/v1/user', { token: user.token });
    assert.equal(res.status, 200);
    assert.equal(res.json.id, user.id);
  });
});

describe('auth: short token lifetime', () => {
  let server;
  let api;
  before(async () => {
    // Expiry is checked in whole seconds, so a lifetime of N seconds lasts between N-1 and N.
    server = await startTestServer({ tokenLifetime: 3 });
    api = client(server);
  });
  after(() => server?.close());

  it('an expired access token is refused by the tables and a refresh gives a working one', async () => {
    const user = await signedInUser(server);
    assert.equal(user.session.expires_in, 3);
    while (Date.now() / 1000 < user.session.expires_at + 0.05) await sleep(100);
    const expired = await api.request('/rest/v1/profiles?select=id', { token: user.token });
    assert.equal(expired.status, 401);
    assert.equal(expired.json.code, 'PGRST303');
    assert.equal(expired.json.message, 'JWT expired');

    const refreshed = await api.request('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: user.session.refresh_token },
    });
    assert.equal(refreshed.status, 200);
    const ok = await api.request(`/rest/v1/profiles?select=id&id=eq.${user.id}`, { token: refreshed.json.access_token });
    assert.equal(ok.status, 200);
    assert.deepEqual(ok.json, [{ id: user.id }]);
  });
});
