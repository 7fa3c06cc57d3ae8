import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  installOverlayDom,
  setTarget,
  fakeClient,
  settle,
  systemLines,
  captureConsoleErrors,
  buttonByText,
} from './fixture.mjs';
import { state } from '../../../pages/overlay/state.js';
import { openAuthorMenu } from '../../../pages/overlay/author-menu.js';

const refusal = { message: 'permission denied', details: null, hint: null, code: '42501' };

function menuEl() {
  return document.getElementById('orvane-user-menu');
}

function blockButton() {
  return menuEl().querySelectorAll('button')[4];
}

function click(el) {
  el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
}

// Answers the block check with `check` and every other request with `write`.
function respondWith({ check = { data: null, error: null }, write = { data: null, error: null } }) {
  return (request) => {
    const answer = request.ops[0][0] === 'select' ? check : write;
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

test('block check sets the block button', async (t) => {
  const cases = [
    {
      name: 'a row came back: blocked',
      client: { respond: respondWith({ check: { data: { blocker_id: 'me' }, error: null } }) },
      text: 'Unblock user',
      blockState: 'blocked',
      console: [],
    },
    {
      name: 'no row: unblocked',
      client: {},
      text: 'Block user',
      blockState: 'unblocked',
      console: [],
    },
    {
      name: 'no session: unblocked without a request',
      client: { session: null },
      text: 'Block user',
      blockState: 'unblocked',
      requests: 0,
      console: [],
    },
    {
      name: 'refused: button unchanged',
      client: { respond: respondWith({ check: { data: null, error: refusal } }) },
      text: 'Block user',
      blockState: null,
      console: [['Overlay block check error:', refusal]],
    },
    {
      name: 'throwing: button unchanged',
      client: { sessionError: new Error('lock broken') },
      text: 'Block user',
      blockState: null,
      requests: 0,
      console: [['Overlay block check failed:', new Error('lock broken')]],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      installOverlayDom();
      state.client = fakeClient(c.client);
      setTarget({ userId: 'author-1' });
      const logged = await captureConsoleErrors(async () => {
        openAuthorMenu(100, 100);
        await settle();
      });
      assert.equal(blockButton().textContent, c.text);
      assert.equal(blockButton().getAttribute('data-block-state'), c.blockState);
      assert.deepEqual(logged, c.console);
      assert.deepEqual(systemLines(), []);
      if (c.requests === 0) {
        assert.equal(state.client.requests.length, 0);
      } else {
        assert.deepEqual(state.client.requests, [
          {
            relation: 'user_blocks',
            ops: [
              ['select', 'blocker_id'],
              ['eq', 'blocker_id', 'me'],
              ['eq', 'blocked_id', 'author-1'],
              ['maybeSingle'],
            ],
          },
        ]);
      }
    });
  }
});

test('no block check without an author id or without a client', async () => {
  installOverlayDom();
  state.client = fakeClient();
  setTarget({ userId: null });
  openAuthorMenu(100, 100);
  await settle();
  assert.equal(state.client.requests.length, 0);
  assert.equal(blockButton().getAttribute('data-block-state'), null);
});

const blockRequest = {
  relation: 'user_blocks',
  ops: [['insert', { blocker_id: 'me', blocked_id: 'author-1' }]],
};
const unblockRequest = {
  relation: 'user_blocks',
  ops: [['delete'], ['eq', 'blocker_id', 'me'], ['eq', 'blocked_id', 'author-1']],
};

test('block toggle', async (t) => {
  const blocked = { data: { blocker_id: 'me' }, error: null };
  const cases = [
    {
      name: 'block succeeds',
      client: {},
      lines: ['[system] User blocked.'],
      writes: [blockRequest],
      text: 'Unblock user',
      blockState: 'blocked',
      console: [],
    },
    {
      name: 'unblock succeeds once the check found a block',
      client: { respond: respondWith({ check: blocked }) },
      lines: ['[system] User unblocked.'],
      writes: [unblockRequest],
      text: 'Block user',
      blockState: 'unblocked',
      console: [],
    },
    {
      name: 'block refused',
      client: { respond: respondWith({ write: { data: null, error: refusal } }) },
      lines: ['[system] Failed to block user.'],
      writes: [blockRequest],
      text: 'Block user',
      blockState: 'unblocked',
      console: [['Overlay block error:', refusal]],
    },
    {
      name: 'unblock refused',
      client: { respond: respondWith({ check: blocked, write: { data: null, error: refusal } }) },
      lines: ['[system] Failed to unblock user.'],
      writes: [unblockRequest],
      text: 'Unblock user',
      blockState: 'blocked',
      console: [['Overlay unblock error:', refusal]],
    },
    {
      name: 'write throws',
      client: { respond: respondWith({ write: new TypeError('boom') }) },
      lines: ['[system] Failed to update block for this user.'],
      writes: [blockRequest],
      text: 'Block user',
      blockState: 'unblocked',
      console: [['Overlay block toggle error:', new TypeError('boom')]],
    },
    {
      name: 'not signed in',
      client: { session: null },
      lines: ['[system] You must be signed in to block users.'],
      writes: [],
      text: 'Block user',
      blockState: 'unblocked',
      console: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      installOverlayDom();
      state.client = fakeClient(c.client);
      setTarget({ userId: 'author-1' });
      openAuthorMenu(100, 100);
      await settle();
      const checks = state.client.requests.length;
      const logged = await captureConsoleErrors(async () => {
        click(blockButton());
        assert.equal(blockButton().disabled, true, 'disabled while the toggle runs');
        await settle();
      });
      assert.deepEqual(systemLines(), c.lines);
      assert.deepEqual(state.client.requests.slice(checks), c.writes);
      assert.equal(blockButton().textContent, c.text);
      assert.equal(blockButton().getAttribute('data-block-state'), c.blockState);
      assert.equal(blockButton().disabled, false);
      assert.equal(menuEl().style.display, 'none');
      assert.deepEqual(logged, c.console);
    });
  }
});

test('block toggle without a client or without an author id', async (t) => {
  for (const c of [
    { name: 'no client', client: null, userId: 'author-1' },
    { name: 'no author id', client: fakeClient(), userId: null },
  ]) {
    await t.test(c.name, async () => {
      installOverlayDom();
      state.client = c.client;
      setTarget({ userId: c.userId });
      openAuthorMenu(100, 100);
      click(blockButton());
      await settle();
      assert.deepEqual(systemLines(), ['[system] Unable to block this user from overlay.']);
      assert.equal(menuEl().style.display, 'none');
      if (c.client) assert.equal(c.client.requests.length, 0);
    });
  }
});

test('a click before the check answers sends a block even for a blocked author', async () => {
  installOverlayDom();
  let releaseCheck;
  const checkAnswer = new Promise((resolve) => {
    releaseCheck = resolve;
  });
  state.client = fakeClient({
    respond: (request) =>
      request.ops[0][0] === 'select' ? checkAnswer : { data: null, error: refusal },
  });
  setTarget({ userId: 'author-1' });
  openAuthorMenu(100, 100);
  const button = blockButton();
  await captureConsoleErrors(async () => {
    click(button);
    await settle();
  });
  assert.deepEqual(state.client.requests[1], blockRequest);
  assert.deepEqual(systemLines(), ['[system] Failed to block user.']);
  releaseCheck({ data: { blocker_id: 'me' }, error: null });
  await settle();
  assert.equal(button.textContent, 'Unblock user');
});

test('a late block check only changes the button of its own opening', async () => {
  installOverlayDom();
  const releases = [];
  state.client = fakeClient({
    respond: () =>
      new Promise((resolve) => {
        releases.push(resolve);
      }),
  });
  setTarget({ userId: 'author-1' });
  openAuthorMenu(100, 100);
  const first = blockButton();
  await settle();
  setTarget({ userId: 'author-2', displayName: 'Other' });
  openAuthorMenu(100, 100);
  await settle();
  const second = blockButton();
  assert.notEqual(first, second);

  releases[0]({ data: { blocker_id: 'me' }, error: null });
  await settle();
  assert.equal(first.textContent, 'Unblock user');
  assert.equal(second.textContent, 'Block user');
  assert.equal(second.getAttribute('data-block-state'), null);
  assert.ok(!menuEl().contains(first));
});

const reportRequest = {
  relation: 'message_reports',
  ops: [['insert', { message_id: 'msg-1', reporter_id: 'me', reason: 'Reported from overlay' }]],
};

test('report', async (t) => {
  const cases = [
    { name: 'sent', client: {}, lines: ['[system] Report sent to moderators.'], requests: [reportRequest], console: [] },
    {
      name: 'refused',
      client: { respond: () => ({ data: null, error: refusal }) },
      lines: ['[system] Failed to send report.'],
      requests: [reportRequest],
      console: [['Overlay report error:', refusal]],
    },
    {
      name: 'throwing',
      client: { sessionError: new Error('lock broken') },
      lines: ['[system] Failed to send report.'],
      requests: [],
      console: [['Overlay report failed:', new Error('lock broken')]],
    },
    {
      name: 'not signed in',
      client: { session: null },
      lines: ['[system] You must be signed in to report messages.'],
      requests: [],
      console: [],
    },
    {
      name: 'no message id',
      client: {},
      target: { messageId: null },
      lines: ['[system] Cannot report this message (missing ID).'],
      requests: [],
      console: [],
    },
    {
      name: 'no client',
      client: null,
      lines: ['[system] Supabase not ready; cannot send report.'],
      requests: [],
      console: [],
    },
    {
      name: "the author's own message",
      client: { session: { user: { id: 'author-1' } } },
      lines: ['[system] Report sent to moderators.'],
      requests: [
        {
          relation: 'message_reports',
          ops: [['insert', { message_id: 'msg-1', reporter_id: 'author-1', reason: 'Reported from overlay' }]],
        },
      ],
      console: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      installOverlayDom();
      // No author id, so the menu starts no block check and only the report reaches the client.
      setTarget({ userId: null, ...c.target });
      state.client = c.client === null ? null : fakeClient(c.client);
      openAuthorMenu(100, 100);
      const docClicks = { count: 0 };
      document.addEventListener('click', () => docClicks.count++);
      const logged = await captureConsoleErrors(async () => {
        click(buttonByText(menuEl(), 'Report'));
        assert.equal(menuEl().style.display, 'none', 'hidden at once');
        await settle();
      });
      assert.deepEqual(systemLines(), c.lines);
      if (state.client) assert.deepEqual(state.client.requests, c.requests);
      assert.deepEqual(logged, c.console);
      assert.equal(docClicks.count, 0);
    });
  }
});
