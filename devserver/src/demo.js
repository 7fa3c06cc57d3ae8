// The demo account and the chat simulator, for running the overlay against a lively channel.
import { randomBytes } from 'node:crypto';
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { asCaller } from './db/index.js';
import { GLOBAL_CHANNEL_ID } from './helpers.js';

export const DEMO_EMAIL = 'demo@orvane.test';
const DEMO_FILE = 'demo-account.json';

const DEMO_PROFILE = {
  name_color_hex: '#38bdf8',
  xp_level: 12,
  xp_title: 'Wayfarer',
  xp_total: 1200,
  classic_name: 'Demoria',
  classic_class: 'Mage',
  classic_race: 'Gnome',
  classic_level: 60,
  classic_realm: 'Firemaw',
  classic_region: 'EU',
  status_text: 'Trying out the overlay',
  about: 'The local demo account.',
};

// Creates the demo account, or gives an existing one the password stored in the data
// directory, so the printed credentials always work. Without a data directory the password
// lives only in the returned object.
export async function seedDemo({ helpers, accounts, dataDir }) {
  const file = dataDir ? path.join(dataDir, DEMO_FILE) : null;
  let password = null;
  if (file) {
    try {
      password = JSON.parse(await readFile(file, 'utf8')).password ?? null;
    } catch {
      password = null;
    }
  }
  if (!password) {
    password = randomBytes(12).toString('base64url');
    if (file) {
      await mkdir(dataDir, { recursive: true, mode: 0o700 });
      await writeFile(file, `${JSON.stringify({ email: DEMO_EMAIL, password }, null, 2)}\n`, { mode: 0o600 });
    }
  }
  const existing = await accounts.findUserByEmail(DEMO_EMAIL);
  let userId;
  if (existing) {
    await accounts.setPassword(existing.id, password);
    userId = existing.id;
  } else {
    userId = (await helpers.createUser({ email: DEMO_EMAIL, password, displayName: 'Demo Player' })).id;
    await helpers.setProfile(userId, DEMO_PROFILE);
  }
  return { email: DEMO_EMAIL, password, userId, file };
}

const BOTS = [
  { name: 'Thrallkin', profile: { class_color_hex: '#c79c6e', xp_level: 31, xp_title: 'Veteran', classic_name: 'Thrallkin', classic_class: 'Warrior', classic_race: 'Orc', classic_level: 60, classic_realm: 'Gehennas', classic_region: 'EU' } },
  { name: 'Mistvale', profile: { class_color_hex: '#f58cba', xp_level: 8, xp_title: 'Recruit', classic_name: 'Mistvale', classic_class: 'Paladin', classic_race: 'Human', classic_level: 42, classic_realm: 'Mograine', classic_region: 'EU' } },
  { name: 'Quillby', profile: { class_color_hex: '#abd473', xp_level: 19, xp_title: 'Pathfinder', classic_name: 'Quillby', classic_class: 'Hunter', classic_race: 'Night Elf', classic_level: 55, classic_realm: 'Whitemane', classic_region: 'US' } },
];

const LINES = [
  'anyone up for a dungeon run?',
  'LF tank for the deadmines',
  'grats on the level up!',
  'where do I turn in this quest?',
  'that boss took forever',
  'brb getting coffee',
  'the auction house prices are wild today',
  'gg everyone',
  'who else is still leveling?',
  'just hit 60 finally',
];

// Bots post at `perMinute` through the same path as players: a pending row written under the
// bot's own identity and row rules, then moderation, which publishes it.
export async function startSimulator({ db, helpers, moderation, perMinute, log }) {
  const bots = [];
  for (const bot of BOTS) {
    const email = `${bot.name.toLowerCase()}@bots.orvane.test`;
    const existing = await helpers.readTable('profiles', { display_name: bot.name });
    if (existing.length) bots.push(existing[0].id);
    else bots.push((await helpers.createUser({ email, displayName: bot.name, profile: bot.profile })).id);
  }
  let count = 0;
  const timer = setInterval(async () => {
    const userId = bots[count % bots.length];
    const content = LINES[Math.floor(Math.random() * LINES.length)];
    count += 1;
    try {
      const { rows } = await asCaller(db, { role: 'authenticated', claims: { sub: userId, role: 'authenticated' } }, (tx) =>
        tx.query(
          'insert into public.messages_pending_tbl (channel_id, content, user_id) values ($1, $2, $3) returning id',
          [GLOBAL_CHANNEL_ID, content, userId],
        ),
      );
      await moderation.moderate(rows[0].id);
    } catch (err) {
      log?.({ event: 'simulator_error', error: err.message });
    }
  }, Math.max(100, 60_000 / perMinute));
  timer.unref();
  return { stop: () => clearInterval(timer) };
}
