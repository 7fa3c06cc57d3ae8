// Opens an address with the system's default handler (web addresses in the default browser).
import { invoke } from './core.js';

// `openWith` names an application; the opener's scope refuses such calls, so it is only sent
// when given.
export function openUrl(url, openWith) {
  const args = { url: String(url) };
  if (openWith !== undefined) args.with = openWith;
  return invoke('plugin:opener|open_url', args);
}
