// Judging pending messages and publishing the approved ones into public.messages, once each.

export const DEFAULT_MAX_MESSAGE_LENGTH = 500;
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export class PendingNotFound extends Error {}

const words = (text) => text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);

// Entries of the word list match whole words, case-insensitively; an entry of several words
// matches that sequence of words.
export function findBlockedWord(content, blockedWords) {
  const padded = ` ${words(content).join(' ')} `;
  for (const entry of blockedWords) {
    const needle = words(entry).join(' ');
    if (needle && padded.includes(` ${needle} `)) return entry;
  }
  return null;
}

export function judge(content, { blockedWords, maxLength, banned }) {
  const text = content.trim();
  if (banned) return { status: 'rejected', reason: 'sender is barred from chatting' };
  if (text.length === 0) return { status: 'rejected', reason: 'empty message' };
  if ([...text].length > maxLength) return { status: 'rejected', reason: `longer than ${maxLength} characters` };
  if (findBlockedWord(text, blockedWords)) return { status: 'rejected', reason: 'contains a blocked word' };
  return { status: 'approved', reason: null };
}

export const isPendingId = (value) => typeof value === 'string' && UUID_PATTERN.test(value);

export function createModeration({ db, blockedWords, maxLength = DEFAULT_MAX_MESSAGE_LENGTH }) {
  // The pending row is locked for the decision, and the published message is keyed by the
  // pending id, so repeated or concurrent requests publish it once and all get the same verdict.
  async function moderate(pendingId) {
    return db.transaction(async (tx) => {
      const { rows } = await tx.query(
        `select p.id, p.user_id, p.content, p.status, c.key as channel, public.is_chat_banned(p.user_id) as banned
           from public.messages_pending_tbl p join public.channels c on c.id = p.channel_id
          where p.id = $1 for update of p`,
        [pendingId],
      );
      const pending = rows[0];
      if (!pending) throw new PendingNotFound(pendingId);
      if (pending.status !== 'pending') return { status: pending.status };
      const verdict = judge(pending.content, { blockedWords, maxLength, banned: pending.banned });
      await tx.query(
        `update public.messages_pending_tbl set status = $2, moderation_reason = $3, moderated_at = now() where id = $1`,
        [pendingId, verdict.status, verdict.reason],
      );
      if (verdict.status === 'approved') {
        await tx.query(
          `insert into public.messages (channel, user_id, content, pending_id) values ($1, $2, $3, $4)
           on conflict (pending_id) do nothing`,
          [pending.channel, pending.user_id, pending.content.trim(), pendingId],
        );
      }
      return { status: verdict.status };
    });
  }
  return { moderate };
}
