// HS256 tokens: the anonymous key and the access tokens of signed-in users.
import { SignJWT, jwtVerify, errors } from 'jose';

export function createTokenService({ jwtSecret, issuer }) {
  const key = new TextEncoder().encode(jwtSecret);
  return {
    async signAccessToken({ user, sessionId, lifetimeSeconds }) {
      const now = Math.floor(Date.now() / 1000);
      const exp = now + lifetimeSeconds;
      const token = await new SignJWT({
        email: user.email,
        role: 'authenticated',
        session_id: sessionId,
        app_metadata: { provider: 'email', providers: ['email'] },
        user_metadata: user.user_metadata ?? {},
        is_anonymous: false,
      })
        .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
        .setIssuer(issuer)
        .setSubject(user.id)
        .setAudience('authenticated')
        .setIssuedAt(now)
        .setExpirationTime(exp)
        .sign(key);
      return { token, exp };
    },
    // Resolves to { claims } or { error: 'expired' | 'invalid', message }.
    async verify(token) {
      if (typeof token !== 'string' || token === '') return { error: 'invalid', message: 'missing token' };
      try {
        const { payload } = await jwtVerify(token, key, { algorithms: ['HS256'] });
        if (typeof payload.role !== 'string') return { error: 'invalid', message: 'token has no role' };
        return { claims: payload };
      } catch (err) {
        if (err instanceof errors.JWTExpired) return { error: 'expired', message: 'JWT expired' };
        return { error: 'invalid', message: err.code === 'ERR_JWS_INVALID' ? 'invalid JWT' : err.message };
      }
    },
  };
}
