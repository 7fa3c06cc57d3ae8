// Errors of auth calls: what the pages read is message, status (0 for transport) and code.

export class AuthError extends Error {
  constructor(message, status, code) {
    super(message);
    this.name = "AuthError";
    this.status = status;
    this.code = code;
  }
}

/** Transport failures and gateway statuses may pass; anything else is the service's answer. */
export function isRetryableAuthError(error) {
  return (
    error instanceof AuthError && (error.status === 0 || error.status === 502 || error.status === 503 || error.status === 504)
  );
}

const API_VERSION_WITH_CODE = "2024-01-01";

function replyUsesCodeMember(apiVersionHeader) {
  if (typeof apiVersionHeader !== "string") return false;
  const text = apiVersionHeader.trim();
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text) || Number.isNaN(Date.parse(text))) return false;
  return text >= API_VERSION_WITH_CODE;
}

function asText(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}

/** Builds the error of a non-2xx auth reply from its status, body text and version header. */
export function authErrorFromReply(status, bodyText, apiVersionHeader) {
  let body;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return new AuthError(bodyText || `HTTP ${status}`, status, undefined);
  }
  if (typeof body !== "object" || body === null) return new AuthError(bodyText, status, undefined);
  const messageMember = ["msg", "message", "error_description", "error"].find((name) => body[name] != null);
  const message = messageMember ? asText(body[messageMember]) : bodyText;
  const code = replyUsesCodeMember(apiVersionHeader) ? body.code : body.error_code;
  return new AuthError(message, status, code == null ? undefined : asText(code));
}
