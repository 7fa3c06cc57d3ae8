// The signing secret and the anonymous client key live in the data directory, created on first
// start; nothing secret is built into the code.
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { SignJWT } from 'jose';

const KEYS_FILE = 'keys.json';

// The hosted project's anonymous key is a 208-character token; ours has the same length so
// anything that stores or displays it sees the same shape. The `ref` claim is sized to get there.
async function makeAnonKey(secret) {
  const iat = Math.floor(Date.now() / 1000);
  const exp = iat + 10 * 365 * 24 * 3600;
  let ref = randomBytes(16).toString('hex').slice(0, 20);
  const sign = (r) =>
    new SignJWT({ iss: 'orvane-devserver', ref: r, role: 'anon' })
      .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
      .setIssuedAt(iat)
      .setExpirationTime(exp)
      .sign(secret);
  let token = await sign(ref);
  // Each base64url character carries 6 bits, so adjust the claim length until the total fits.
  for (let i = 0; i < 8 && token.length !== 208; i++) {
    const delta = Math.round(((208 - token.length) * 3) / 4);
    ref = (ref + randomBytes(32).toString('hex')).slice(0, Math.max(1, ref.length + delta));
    token = await sign(ref);
  }
  return token;
}

export async function generateKeys() {
  const jwtSecret = randomBytes(32).toString('base64url');
  return { jwtSecret, anonKey: await makeAnonKey(new TextEncoder().encode(jwtSecret)) };
}

export async function loadOrCreateKeys(dataDir) {
  const file = path.join(dataDir, KEYS_FILE);
  let text = null;
  try {
    text = await readFile(file, 'utf8');
  } catch (err) {
    if (err.code !== 'ENOENT') throw new Error(`cannot read ${file}: ${err.message}`);
  }
  // Existing keys are never replaced: overlays built against them would stop working.
  if (text !== null) {
    let keys = null;
    try {
      keys = JSON.parse(text);
    } catch {
      // reported below
    }
    if (typeof keys?.jwtSecret !== 'string' || typeof keys?.anonKey !== 'string') {
      throw new Error(`${file} is not a keys file; move it away to generate new keys`);
    }
    return keys;
  }
  await mkdir(dataDir, { recursive: true, mode: 0o700 });
  const keys = await generateKeys();
  await writeFile(file, `${JSON.stringify(keys, null, 2)}\n`, { mode: 0o600 });
  return keys;
}
