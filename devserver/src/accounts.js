// Accounts and sessions: creating users, checking passwords, issuing and rotating tokens.
// Used by the auth routes, the sign-up page, the demo seed and the test helpers alike.
import { createHash, randomBytes } from 'node:crypto';
import bcrypt from 'bcryptjs';

export const MIN_PASSWORD_LENGTH = 6;
export const MAX_DISPLAY_NAME_LENGTH = 64;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export class AccountError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const hashToken = (token) => createHash('sha256').update(token).digest('hex');

// A hash to compare against when the e-mail is unknown, so a wrong address costs the same time
// as a wrong password and the reply time doesn't tell which one it was.
let dummyHash = null;

export function userObject(row) {
  return {
    id: row.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: row.email,
    email_confirmed_at: row.email_confirmed_at,
    confirmed_at: row.email_confirmed_at,
    last_sign_in_at: row.last_sign_in_at,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: row.raw_user_meta_data ?? {},
    identities: [],
    created_at: row.created_at,
    updated_at: row.updated_at,
    is_anonymous: false,
  };
}

// Timestamps rendered by the server as ISO text, the same with either driver.
const USER_COLUMNS = `id, email, encrypted_password, raw_user_meta_data,
  to_json(email_confirmed_at) #>> '{}' as email_confirmed_at,
  to_json(last_sign_in_at) #>> '{}' as last_sign_in_at,
  to_json(created_at) #>> '{}' as created_at,
  to_json(updated_at) #>> '{}' as updated_at`;

function normalizeEmail(email) {
  return typeof email === 'string' ? email.trim().toLowerCase() : '';
}

export function createAccounts({ db, tokens, tokenLifetime, bcryptRounds = 10 }) {
  async function findUserByEmail(q, email) {
    const { rows } = await q.query(`select ${USER_COLUMNS} from auth.users where email = $1`, [email]);
    return rows[0] ?? null;
  }

  async function findUserById(q, id) {
    const { rows } = await q.query(`select ${USER_COLUMNS} from auth.users where id = $1`, [id]);
    return rows[0] ?? null;
  }

  async function createUser({ email, password, displayName }) {
    const address = normalizeEmail(email);
    if (!EMAIL_PATTERN.test(address)) {
      throw new AccountError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    }
    if (typeof password !== 'string' || password.length < MIN_PASSWORD_LENGTH) {
      throw new AccountError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`);
    }
    if (displayName !== undefined && displayName !== null && typeof displayName !== 'string') {
      throw new AccountError(400, 'validation_failed', 'Display name must be text');
    }
    const name = (displayName ?? '').trim();
    if (name.length > MAX_DISPLAY_NAME_LENGTH) {
      throw new AccountError(
        422,
        'validation_failed',
        `Display name should be at most ${MAX_DISPLAY_NAME_LENGTH} characters.`,
      );
    }
    const hash = await bcrypt.hash(password, bcryptRounds);
    const meta = name ? { display_name: name } : {};
    try {
      const { rows } = await db.query(
        `insert into auth.users (email, encrypted_password, raw_user_meta_data) values ($1, $2, $3::jsonb)
         returning ${USER_COLUMNS}`,
        [address, hash, JSON.stringify(meta)],
      );
      return rows[0];
    } catch (err) {
      if (err.code === '23505') throw new AccountError(422, 'user_already_exists', 'User already registered');
      throw err;
    }
  }

  async function setPassword(userId, password) {
    const hash = await bcrypt.hash(password, bcryptRounds);
    await db.query('update auth.users set encrypted_password = $2, updated_at = now() where id = $1', [userId, hash]);
  }

  async function tokenReply(q, user, sessionId, refreshToken) {
    const { token, exp } = await tokens.signAccessToken({
      user: { id: user.id, email: user.email, user_metadata: user.raw_user_meta_data },
      sessionId,
      lifetimeSeconds: tokenLifetime,
    });
    return {
      access_token: token,
      token_type: 'bearer',
      expires_in: tokenLifetime,
      expires_at: exp,
      refresh_token: refreshToken,
      user: userObject(user),
    };
  }

  async function newRefreshToken(q, userId, sessionId) {
    const token = randomBytes(24).toString('base64url');
    await q.query('insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)', [
      hashToken(token),
      userId,
      sessionId,
    ]);
    return token;
  }

  async function startSession(user) {
    return db.transaction(async (tx) => {
      const { rows } = await tx.query('insert into auth.sessions (user_id) values ($1) returning id', [user.id]);
      const sessionId = rows[0].id;
      const refresh = await newRefreshToken(tx, user.id, sessionId);
      const { rows: updated } = await tx.query(
        `update auth.users set last_sign_in_at = now() where id = $1 returning ${USER_COLUMNS}`,
        [user.id],
      );
      return tokenReply(tx, updated[0], sessionId, refresh);
    });
  }

  async function signInWithPassword(email, password) {
    if (typeof email !== 'string' || !email.trim() || typeof password !== 'string' || !password) {
      throw new AccountError(400, 'validation_failed', 'An email address and a password are required');
    }
    const user = await findUserByEmail(db, normalizeEmail(email));
    if (!user) {
      dummyHash ??= await bcrypt.hash(randomBytes(16).toString('hex'), bcryptRounds);
      await bcrypt.compare(password, dummyHash);
      throw new AccountError(400, 'invalid_credentials', 'Invalid login credentials');
    }
    if (!(await bcrypt.compare(password, user.encrypted_password))) {
      throw new AccountError(400, 'invalid_credentials', 'Invalid login credentials');
    }
    return startSession(user);
  }

  // Rotates a refresh token: the presented one is spent and a new one of the same session is
  // issued. Presenting a spent token again means it leaked or was replayed, so the whole session
  // is ended and the request refused.
  async function refresh(refreshToken) {
    if (typeof refreshToken !== 'string' || !refreshToken) {
      throw new AccountError(400, 'validation_failed', 'A refresh_token is required');
    }
    const outcome = await db.transaction(async (tx) => {
      const { rows } = await tx.query(
        'select id, user_id, session_id, revoked from auth.refresh_tokens where token_hash = $1 for update',
        [hashToken(refreshToken)],
      );
      const row = rows[0];
      if (!row) return { error: 'not_found' };
      if (row.revoked) {
        await tx.query('delete from auth.sessions where id = $1', [row.session_id]);
        return { error: 'reused' };
      }
      await tx.query('update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1', [row.id]);
      const user = await findUserById(tx, row.user_id);
      const next = await newRefreshToken(tx, row.user_id, row.session_id);
      return { reply: await tokenReply(tx, user, row.session_id, next) };
    });
    if (outcome.error === 'not_found') {
      throw new AccountError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    if (outcome.error === 'reused') {
      throw new AccountError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    }
    return outcome.reply;
  }

  // scope "global": every session of the user; "local": this one; "others": all but this one.
  async function signOut(claims, scope) {
    if (scope === 'global') {
      await db.query('delete from auth.sessions where user_id = $1', [claims.sub]);
    } else if (scope === 'local') {
      await db.query('delete from auth.sessions where id = $1 and user_id = $2', [claims.session_id ?? null, claims.sub]);
    } else if (scope === 'others') {
      await db.query('delete from auth.sessions where user_id = $1 and id is distinct from $2', [
        claims.sub,
        claims.session_id ?? null,
      ]);
    } else {
      throw new AccountError(400, 'validation_failed', 'Parameter "scope" must be one of global, local, others');
    }
  }

  async function signUp({ email, password, displayName }) {
    const user = await createUser({ email, password, displayName });
    return startSession(user);
  }

  return { createUser, setPassword, findUserByEmail: (e) => findUserByEmail(db, normalizeEmail(e)), findUserById: (id) => findUserById(db, id), signInWithPassword, refresh, signOut, signUp };
}
