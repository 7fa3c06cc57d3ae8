// Table requests: a chain of calls that describes one request, sent when awaited. Every
// outcome, including transport failure, comes back as a result object; nothing throws.
import { CLIENT_INFO } from "./addresses.js";
import { formEncodePairs } from "./form-encoding.js";

const ACCEPT_ONE_OBJECT = "application/vnd.pgrst.object+json";

/** Drops whitespace from a column list except inside double-quoted names. */
export function compactColumns(columns) {
  let quoted = false;
  let out = "";
  for (const char of String(columns)) {
    if (/\s/.test(char) && !quoted) continue;
    if (char === '"') quoted = !quoted;
    out += char;
  }
  return out;
}

function tableError(message, details = null, hint = null, code = null) {
  return { message, details, hint, code };
}

/**
 * Turns a reply (status, statusText, body text) into the table result.
 * zeroOrOne: the request asked for zero or one row.
 */
export function readTableReply({ status, statusText, bodyText, zeroOrOne }) {
  const result = { data: null, error: null, count: null, status, statusText };
  let parsed;
  let parses = false;
  if (bodyText !== "") {
    try {
      parsed = JSON.parse(bodyText);
      parses = true;
    } catch {
      parses = false;
    }
  }

  if (status >= 200 && status < 300) {
    if (bodyText === "") return result;
    if (!parses) {
      result.error = tableError(bodyText);
      return result;
    }
    if (zeroOrOne && Array.isArray(parsed)) {
      if (parsed.length > 1) {
        return {
          data: null,
          error: tableError(
            "JSON object requested, multiple (or no) rows returned",
            `Results contain ${parsed.length} rows, ${ACCEPT_ONE_OBJECT} requires 1 row`,
            null,
            "PGRST116",
          ),
          count: null,
          status: 406,
          statusText: "Not Acceptable",
        };
      }
      result.data = parsed.length === 1 ? parsed[0] : null;
      return result;
    }
    result.data = parsed;
    return result;
  }

  if (parses) {
    if (Array.isArray(parsed) && status === 404) {
      return { data: [], error: null, count: null, status: 200, statusText: "OK" };
    }
    result.error = parsed;
  } else if (bodyText === "" && status === 404) {
    return { data: null, error: null, count: null, status: 204, statusText: "No Content" };
  } else {
    result.error = tableError(bodyText);
  }
  if (zeroOrOne && typeof result.error?.details === "string" && result.error.details.includes("0 rows")) {
    return { data: null, error: null, count: null, status: 200, statusText: "OK" };
  }
  return result;
}

function transportFailureResult(thrown) {
  const name = thrown?.name || "FetchError";
  const message = thrown?.message ?? String(thrown);
  let details = `${name}: ${message}`;
  const cause = thrown?.cause;
  if (cause) {
    const causeText = cause instanceof Error ? `${cause.name}: ${cause.message}` : String(cause);
    details += `\n\nCaused by: ${causeText}${cause?.code ? ` (${cause.code})` : ""}`;
  }
  return {
    data: null,
    error: { message: `${name}: ${message}`, details, hint: "", code: "" },
    count: null,
    status: 0,
    statusText: "",
  };
}

/**
 * Starts a request on `relation`. context: { restUrl, apiKey, platform, accessToken } where
 * accessToken() resolves to the bearer token (the session's, or the anonymous key).
 */
export function createTableRequest(context, relation) {
  const params = []; // [name, value] in the order of the calls that set them
  const prefer = [];
  const state = { method: "GET", body: undefined, accept: null, zeroOrOne: false };
  let sent = null;

  const setParam = (name, value) => {
    const existing = params.find((pair) => pair[0] === name);
    if (existing) existing[1] = value;
    else params.push([name, value]);
  };

  const request = {
    select(columns = "*") {
      setParam("select", compactColumns(columns));
      if (state.method === "POST") prefer.push("return=representation");
      return request;
    },
    eq(column, value) {
      params.push([column, `eq.${value}`]);
      return request;
    },
    order(column, { ascending = true } = {}) {
      setParam("order", `${column}.${ascending ? "asc" : "desc"}`);
      return request;
    },
    limit(count) {
      setParam("limit", String(count));
      return request;
    },
    maybeSingle() {
      if (state.method === "GET") state.accept = "application/json";
      state.zeroOrOne = true;
      return request;
    },
    single() {
      state.accept = ACCEPT_ONE_OBJECT;
      return request;
    },
    insert(row) {
      state.method = "POST";
      state.body = JSON.stringify(row);
      return request;
    },
    upsert(row, { onConflict } = {}) {
      state.method = "POST";
      state.body = JSON.stringify(row);
      if (onConflict !== undefined) setParam("on_conflict", onConflict);
      prefer.push("resolution=merge-duplicates");
      return request;
    },
    delete() {
      state.method = "DELETE";
      state.body = undefined;
      return request;
    },
    then(onFulfilled, onRejected) {
      sent ??= send(); // awaiting the same request twice must not send it twice
      return sent.then(onFulfilled, onRejected);
    },
  };

  async function send() {
    try {
      const token = await context.accessToken();
      const headers = {
        apikey: context.apiKey,
        Authorization: `Bearer ${token}`,
        "X-Client-Info": CLIENT_INFO,
      };
      if (state.method === "GET") {
        headers["Accept-Profile"] = "public";
      } else {
        headers["Content-Type"] = "application/json";
        headers["Content-Profile"] = "public";
      }
      if (prefer.length > 0) headers.Prefer = prefer.join(",");
      if (state.accept) headers.Accept = state.accept;

      const query = formEncodePairs(params);
      const url = `${context.restUrl}/${encodeURIComponent(relation)}${query ? `?${query}` : ""}`;
      const init = { method: state.method, headers };
      if (state.body !== undefined) init.body = state.body;

      let response;
      let bodyText;
      try {
        response = await context.platform.fetch(url, init);
        bodyText = await response.text();
      } catch (thrown) {
        return transportFailureResult(thrown);
      }
      return readTableReply({
        status: response.status,
        statusText: response.statusText ?? "",
        bodyText,
        zeroOrOne: state.zeroOrOne,
      });
    } catch (thrown) {
      return transportFailureResult(thrown);
    }
  }

  return request;
}
