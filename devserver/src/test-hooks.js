// Fault injection for reliability tests. The routes exist only when the service was started
// with test hooks enabled.
import { parseJson, readBody, sendJson } from './http-util.js';

export function createTestHooks() {
  let authFailures = 0;
  let answerHeartbeats = true;
  return {
    takeAuthFailure() {
      if (authFailures <= 0) return false;
      authFailures -= 1;
      return true;
    },
    failAuth(count) {
      authFailures = Math.max(0, Math.floor(Number(count) || 0));
    },
    answerHeartbeats: () => answerHeartbeats,
    setAnswerHeartbeats(answer) {
      answerHeartbeats = Boolean(answer);
    },
  };
}

// POST /__test/drop-sockets              every realtime socket is cut without a close frame
// POST /__test/fail-auth {"count": N}    the next N auth requests are answered with 503
// POST /__test/heartbeats {"answer": b}  stop (false) or resume (true) answering heartbeats
export function createTestHookRoutes({ hooks, realtime }) {
  return async function handleTestHook(req, res, path) {
    if (req.method !== 'POST') {
      sendJson(res, 405, { error: 'POST only' });
      return;
    }
    const parsed = parseJson(await readBody(req));
    const body = parsed.value && typeof parsed.value === 'object' ? parsed.value : {};
    if (path === '/__test/drop-sockets') {
      const dropped = realtime.socketCount();
      realtime.dropAllSockets();
      sendJson(res, 200, { dropped });
    } else if (path === '/__test/fail-auth') {
      hooks.failAuth(body.count ?? 1);
      sendJson(res, 200, { failing: Math.max(0, Math.floor(Number(body.count ?? 1) || 0)) });
    } else if (path === '/__test/heartbeats') {
      hooks.setAnswerHeartbeats(body.answer !== false);
      sendJson(res, 200, { answer: body.answer !== false });
    } else {
      sendJson(res, 404, { error: 'unknown test hook' });
    }
  };
}
