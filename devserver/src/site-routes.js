// The web site's routes on the same address: the moderation endpoint and the sign-up page.
import { AccountError } from './accounts.js';
import { PendingNotFound, isPendingId } from './moderation.js';
import { parseJson, readBody, sendJson, sendText } from './http-util.js';

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

const PAGE_HEADERS = {
  'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'",
  'Cache-Control': 'no-store',
};

function signupPage({ notice = '', error = '', email = '', displayName = '' } = {}) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Create your Orvane account</title>
<style>
body { font-family: system-ui, sans-serif; background: #020617; color: #f9fafb; max-width: 26rem; margin: 3rem auto; padding: 0 1rem; }
label { display: block; margin-top: 1rem; font-size: 0.9rem; color: #9ca3af; }
input { width: 100%; box-sizing: border-box; padding: 0.5rem; margin-top: 0.25rem; }
button { margin-top: 1.25rem; padding: 0.5rem 1rem; }
.notice { color: #22c55e; } .error { color: #f87171; }
</style>
</head>
<body>
<h1>Create your Orvane account</h1>
${notice ? `<p class="notice" role="status">${escapeHtml(notice)}</p>` : ''}${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/auth">
<label>E-mail <input type="email" name="email" required autocomplete="email" value="${escapeHtml(email)}"></label>
<label>Password <input type="password" name="password" required minlength="6" autocomplete="new-password"></label>
<label>Display name <input type="text" name="display_name" maxlength="64" value="${escapeHtml(displayName)}"></label>
<button type="submit">Create account</button>
</form>
</body>
</html>
`;
}

export function createSiteRoutes({ accounts, moderation, log }) {
  async function handleModeration(req, res) {
    if (req.method !== 'POST') {
      sendJson(res, 405, { error: 'Method not allowed' }, { Allow: 'POST, OPTIONS' });
      return;
    }
    const parsed = parseJson(await readBody(req));
    const body = parsed.value;
    if (parsed.error || !body || typeof body !== 'object' || Array.isArray(body)) {
      sendJson(res, 400, { error: 'Body must be a JSON object with pendingId' });
      return;
    }
    if (!isPendingId(body.pendingId)) {
      sendJson(res, 400, { error: 'pendingId must be the id of a pending message' });
      return;
    }
    try {
      const verdict = await moderation.moderate(body.pendingId.toLowerCase());
      sendJson(res, 200, { status: verdict.status });
    } catch (err) {
      if (err instanceof PendingNotFound) sendJson(res, 404, { error: 'Pending message not found' });
      else throw err;
    }
  }

  async function handleSignupPage(req, res) {
    if (req.method === 'GET' || req.method === 'HEAD') {
      sendText(res, 200, signupPage(), 'text/html; charset=utf-8', PAGE_HEADERS);
      return;
    }
    if (req.method !== 'POST') {
      sendText(res, 405, 'Method not allowed\n', 'text/plain; charset=utf-8', { Allow: 'GET, POST' });
      return;
    }
    const form = new URLSearchParams((await readBody(req)).toString('utf8'));
    const email = form.get('email') ?? '';
    const displayName = form.get('display_name') ?? '';
    try {
      const user = await accounts.createUser({ email, password: form.get('password') ?? '', displayName });
      log?.({ event: 'signup', user_id: user.id });
      const notice = `Account created for ${user.email}. You can now sign in from the overlay.`;
      sendText(res, 201, signupPage({ notice }), 'text/html; charset=utf-8', PAGE_HEADERS);
    } catch (err) {
      if (!(err instanceof AccountError)) throw err;
      const error = err.code === 'user_already_exists' ? 'That e-mail address is already registered.' : err.message;
      sendText(res, err.status, signupPage({ error, email, displayName }), 'text/html; charset=utf-8', PAGE_HEADERS);
    }
  }

  return { handleModeration, handleSignupPage };
}
