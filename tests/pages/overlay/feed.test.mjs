import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupOverlay, importPage, testWorld, captureConsole, settle, paneLines } from './support/env.mjs';
import { feedRow, deferred } from './support/fake-backend.mjs';

const { state } = await importPage('overlay/state.js');
const feed = await importPage('overlay/feed.js');
const { appendLine, appendChatMessage, pickAuthorColor, loadHistory, subscribeToChannel, handleChannelChange } =
  feed;

let env;
beforeEach(async () => {
  env = await setupOverlay();
  state.messagesEl = env.document.getElementById('messages');
  state.channelSelect = env.document.getElementById('channel-select');
  state.client = env.backend;
});

function rows() {
  return Array.from(env.document.querySelectorAll('#messages .msg-row'));
}

describe('appendLine', () => {
  test('a system line is one prefixed text in a paragraph', () => {
    appendLine('Overlay shell ready.', 'system');
    const [row] = rows();
    assert.equal(row.tagName, 'P');
    assert.deepEqual([...row.classList], ['msg-row', 'msg-system']);
    assert.equal(row.textContent, '[system] Overlay shell ready.');
    assert.equal(row.children.length, 0);
    assert.equal(row.style.fontSize, '13px');
  });

  test('a chat line has a clickable author span and a text span', () => {
    appendLine('hello', 'chat', { author: 'Freya', color: '#abcdef', userId: 'u-1', messageId: 'm-1' });
    const [row] = rows();
    assert.deepEqual([...row.classList], ['msg-row', 'msg-chat']);
    const [author, text] = row.children;
    assert.equal(author.className, 'msg-author');
    assert.equal(author.textContent, 'Freya ');
    assert.equal(author.style.color, 'rgb(171, 205, 239)');
    assert.equal(author.dataset.userId, 'u-1');
    assert.equal(author.dataset.messageId, 'm-1');
    assert.equal(author.style.cursor, 'pointer');
    assert.equal(text.className, 'msg-text');
    assert.equal(text.textContent, 'hello');
  });

  const authorCases = [
    { name: 'no meta', meta: undefined, span: false },
    { name: 'empty author', meta: { author: '' }, span: false },
    { name: 'author without colour or ids', meta: { author: 'Ann' }, span: true, color: '', user: undefined },
    { name: 'empty colour text', meta: { author: 'Ann', color: '' }, span: true, color: '' },
    { name: 'null ids', meta: { author: 'Ann', userId: null, messageId: null }, span: true, user: undefined },
  ];
  for (const c of authorCases) {
    test(`author rule: ${c.name}`, () => {
      appendLine('text', 'chat', c.meta);
      const span = rows()[0].querySelector('.msg-author');
      assert.equal(span !== null, c.span);
      if (!c.span) {
        assert.equal(rows()[0].textContent, 'text');
        return;
      }
      if ('color' in c) assert.equal(span.style.color, c.color);
      assert.equal(span.hasAttribute('data-user-id'), false);
      assert.equal(span.hasAttribute('data-message-id'), false);
    });
  }

  test('new lines take the current font size; an unknown key leaves them unsized', () => {
    state.currentFontSizeKey = 'xsmall';
    appendLine('a', 'system');
    state.currentFontSizeKey = 'huge';
    appendLine('b', 'system');
    assert.deepEqual(rows().map((r) => r.style.fontSize), ['10px', '']);
  });

  test('every line scrolls the pane to the bottom, even after the reader scrolled up', () => {
    appendLine('one', 'system');
    assert.equal(state.messagesEl.scrollTop, state.messagesEl.scrollHeight);
    state.messagesEl.scrollTop = 0;
    appendLine('two', 'chat', { author: 'A' });
    assert.equal(state.messagesEl.scrollTop, state.messagesEl.scrollHeight);
    assert.ok(state.messagesEl.scrollTop > 0);
  });

  test('without a chat pane nothing happens', () => {
    state.messagesEl = null;
    assert.doesNotThrow(() => appendLine('x', 'system'));
  });

  test('author click sets the menu target and opens the menu at the name, without reaching the document', () => {
    appendLine('hi', 'chat', { author: 'Freya', userId: 'u-9', messageId: 42 });
    const span = rows()[0].querySelector('.msg-author');
    span.getBoundingClientRect = () => ({ left: 100, width: 40, top: 50, bottom: 64, right: 140, height: 14 });
    let reachedDocument = false;
    env.document.addEventListener('click', () => {
      reachedDocument = true;
    });
    span.click();
    assert.equal(reachedDocument, false);
    assert.deepEqual(state.menuTarget, { userId: 'u-9', displayName: 'Freya', messageId: 42, anchorX: 120, anchorY: 64 });
    assert.deepEqual(testWorld.authorMenuCalls, [['openAuthorMenu', 120, 64]]);
  });

  test('author click without ids gives a target with none', () => {
    appendLine('hi', 'chat', { author: 'Unknown' });
    rows()[0].querySelector('.msg-author').click();
    assert.equal(state.menuTarget.userId, null);
    assert.equal(state.menuTarget.messageId, null);
    assert.equal(state.menuTarget.displayName, 'Unknown');
  });
});

// Content and names are data: whatever they hold must come out as the same text, never as
// elements, attributes or script.
const XSS_PAYLOADS = [
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned=1">',
  '<svg onload=window.__pwned=1>',
  '<iframe src="javascript:window.__pwned=1"></iframe>',
  '"><script>window.__pwned=1</script>',
  "'><img src=x onerror=window.__pwned=1>",
  '<a href="javascript:window.__pwned=1">click</a>',
  '<body onload=window.__pwned=1>',
  '<style>*{display:none}</style>',
  '<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=1>',
  '&lt;b&gt;entity&lt;/b&gt; &amp; &#x3C;i&#x3E;',
  '<b>bold</b><i>italic</i>',
  '<!-- comment --><p>para</p>',
  '<div style="position:fixed;inset:0">cover</div>',
  '${7*7} {{7*7}} <%= 7*7 %>',
  '\u202Eevil\u202C <bdo dir=rtl>x</bdo>',
  '<input autofocus onfocus=window.__pwned=1>',
  '<details open ontoggle=window.__pwned=1>',
  '<object data="javascript:window.__pwned=1"></object>',
  '<template><script>window.__pwned=1</script></template>',
];

describe('data shown literally', () => {
  for (const payload of XSS_PAYLOADS) {
    test(`inert: ${JSON.stringify(payload).slice(0, 60)}`, () => {
      appendLine(payload, 'chat', { author: payload, color: payload, userId: payload, messageId: payload });
      appendLine(payload, 'system');
      const [chat, system] = rows();
      assert.equal(chat.querySelector('.msg-text').textContent, payload);
      assert.equal(chat.querySelector('.msg-author').textContent, payload + ' ');
      assert.equal(system.textContent, '[system] ' + payload);
      // Only the page's own elements: p > span.msg-author + span.msg-text, and a bare p.
      assert.deepEqual(
        Array.from(state.messagesEl.querySelectorAll('*'), (el) => el.tagName),
        ['P', 'SPAN', 'SPAN', 'P'],
      );
      assert.equal(env.window.__pwned, undefined);
    });
  }

  test('line breaks and runs of spaces stay in the text', () => {
    const content = 'line one\nline two\r\n  indented\ttab';
    appendLine(content, 'chat', { author: 'A' });
    const text = rows()[0].querySelector('.msg-text');
    assert.equal(text.textContent, content);
    assert.equal(text.querySelector('br'), null);
  });
});

describe('pickAuthorColor', () => {
  const cases = [
    [{ class_color_hex: '#111111', name_color_hex: '#222222' }, '#111111'],
    [{ class_color_hex: null, name_color_hex: '#222222' }, '#222222'],
    [{ name_color_hex: undefined, message_color_hex: '#333333', name_color: 'red' }, '#333333'],
    [{ class_color_hex: null, name_color_hex: null, message_color_hex: null, name_color: 'red' }, 'red'],
    [{ class_color_hex: '', name_color_hex: '#222222' }, ''],
    [{ class_color_hex: null, name_color_hex: null, message_color_hex: null, name_color: null }, null],
    [{}, null],
  ];
  for (const [row, expected] of cases) {
    test(`${JSON.stringify(row)} -> ${JSON.stringify(expected)}`, () => {
      assert.equal(pickAuthorColor(row), expected);
    });
  }

  test('a row with all colours null shows the sheet default (no inline colour)', () => {
    appendChatMessage({ id: 1, author: 'A', content: 'x', color: pickAuthorColor(feedRow(1)) });
    assert.equal(rows()[0].querySelector('.msg-author').style.color, '');
  });
});

test('appendChatMessage uses messageId, else the record id', () => {
  appendChatMessage({ id: 7, author: 'A', content: 'x', messageId: 99 });
  appendChatMessage({ id: 8, author: 'B', content: 'y' });
  assert.deepEqual(
    Array.from(env.document.querySelectorAll('.msg-author'), (s) => s.dataset.messageId),
    ['99', '8'],
  );
});

describe('loadHistory', () => {
  test('empties pane and cache, shows the latest rows oldest first and caches them', async () => {
    appendLine('old line', 'system');
    state.feedRowCache.set('stale', {});
    const newestFirst = [3, 2, 1].map((id) => feedRow(id));
    env.backend.onQuery = async () => ({ data: newestFirst, error: null });
    const loading = loadHistory('global');
    // Emptied before the first wait.
    assert.deepEqual(paneLines(env.document), ['[system] Loading #global…']);
    await loading;
    assert.deepEqual(paneLines(env.document), [
      '[system] Loading #global…',
      '[system] Connected. Showing latest messages.',
      'Author 1 message 1',
      'Author 2 message 2',
      'Author 3 message 3',
    ]);
    assert.deepEqual([...state.feedRowCache.keys()], [1, 2, 3]);
    assert.equal(state.feedRowCache.get(2), newestFirst[1]);
    const [query] = env.backend.queriesOf('message_feed');
    assert.deepEqual(query.chain, [
      ['select', '*'],
      ['eq', 'channel', 'global'],
      ['order', 'created_at', { ascending: false }],
      ['limit', 50],
    ]);
  });

  test('names, colours and ids of history rows', async () => {
    env.backend.onQuery = async () => ({
      data: [
        feedRow(3, { display_name: '', user_id: null }),
        feedRow(2, { display_name: undefined, name_color_hex: '#00ff00' }),
        feedRow(1, { display_name: null }),
      ],
      error: null,
    });
    await loadHistory('global');
    const chat = rows().filter((r) => r.classList.contains('msg-chat'));
    assert.deepEqual(chat.map((r) => r.querySelector('.msg-author')?.textContent ?? null), [
      'Unknown ',
      'Unknown ',
      null,
    ]);
    assert.equal(chat[1].querySelector('.msg-author').style.color, 'rgb(0, 255, 0)');
    assert.equal(chat[0].querySelector('.msg-author').dataset.userId, 'author-1');
    assert.equal(chat[0].querySelector('.msg-author').dataset.messageId, '1');
  });

  const emptyReplies = [
    ['an empty list', { data: [], error: null }],
    ['no data at all', { data: null, error: null }],
  ];
  for (const [name, reply] of emptyReplies) {
    test(`an empty channel (${name}) shows the two system lines only`, async () => {
      env.backend.onQuery = async () => reply;
      await loadHistory('global');
      assert.deepEqual(paneLines(env.document), [
        '[system] Loading #global…',
        '[system] Connected. Showing latest messages.',
      ]);
    });
  }

  test('an error shows the failure line and logs the error object', async (t) => {
    const logged = captureConsole(t);
    const error = { message: 'boom', details: null, hint: null, code: '500' };
    env.backend.onQuery = async () => ({ data: null, error });
    await loadHistory('global');
    assert.deepEqual(paneLines(env.document), [
      '[system] Loading #global…',
      '[system] Failed to load messages from Orvane.',
    ]);
    assert.deepEqual(logged, [['error', error]]);
  });

  const missing = [
    ['no client', () => { state.client = null; }],
    ['no pane', () => { state.messagesEl = null; }],
  ];
  for (const [name, arrange] of missing) {
    test(`does nothing with ${name}`, async () => {
      appendLine('kept', 'system');
      arrange();
      await loadHistory('global');
      assert.equal(env.backend.queries.length, 0);
      assert.deepEqual(paneLines(env.document), ['[system] kept']);
    });
  }
});

describe('subscribeToChannel', () => {
  test('binds inserts of the channel and announces every SUBSCRIBED', () => {
    subscribeToChannel('global');
    const channel = env.backend.lastChannel;
    assert.equal(channel.name, 'overlay_messages_global');
    assert.equal(channel.subscribed, true);
    assert.deepEqual(
      channel.bindings.map((b) => [b.type, b.filter]),
      [['postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages', filter: 'channel=eq.global' }]],
    );
    assert.equal(state.liveSubscription, channel);
    for (const status of ['SUBSCRIBED', 'CHANNEL_ERROR', 'TIMED_OUT', 'CLOSED', 'SUBSCRIBED']) {
      channel.emitStatus(status, status === 'SUBSCRIBED' ? undefined : new Error(status));
    }
    assert.deepEqual(paneLines(env.document), [
      '[system] Live updates for #global ready.',
      '[system] Live updates for #global ready.',
    ]);
  });

  test('replaces the previous subscription', () => {
    subscribeToChannel('global');
    const first = env.backend.lastChannel;
    subscribeToChannel('global');
    assert.deepEqual(env.backend.calls.filter(([c]) => c !== 'getSession'), [
      ['channel', 'overlay_messages_global'],
      ['removeChannel', 'overlay_messages_global'],
      ['channel', 'overlay_messages_global'],
    ]);
    assert.equal(env.backend.removed[0], first);
    assert.equal(state.liveSubscription, env.backend.lastChannel);
    assert.notEqual(state.liveSubscription, first);
  });

  test('does nothing without a client', () => {
    state.client = null;
    subscribeToChannel('global');
    assert.equal(env.backend.channels.length, 0);
    assert.equal(state.liveSubscription, null);
  });

  const inserted = { id: 77, channel: 'global', content: 'live <b>text</b>', user_id: 'sender-1' };
  const insertCases = [
    {
      name: 'the feed row is shown and cached',
      reply: { data: feedRow(77, { display_name: 'Sigrid', content: 'live <b>text</b>', class_color_hex: '#ff0000' }), error: null },
      line: 'Sigrid live <b>text</b>',
      userId: 'author-77',
      color: 'rgb(255, 0, 0)',
      cached: true,
    },
    {
      name: 'a feed row without user id falls back to the inserted row',
      reply: { data: feedRow(77, { display_name: null, user_id: null }), error: null },
      line: 'Unknown message 77',
      userId: 'sender-1',
      color: '',
      cached: true,
    },
    {
      name: 'a re-fetch error shows the bare insert as Unknown, uncached',
      reply: { data: null, error: { message: 'nope' } },
      line: 'Unknown live <b>text</b>',
      userId: 'sender-1',
      color: '',
      cached: false,
    },
    {
      name: 'a missing row shows the bare insert as Unknown, uncached',
      reply: { data: null, error: null },
      line: 'Unknown live <b>text</b>',
      userId: 'sender-1',
      color: '',
      cached: false,
    },
  ];
  for (const c of insertCases) {
    test(`insert: ${c.name}`, async () => {
      env.backend.onQuery = async () => c.reply;
      subscribeToChannel('global');
      await env.backend.lastChannel.emitInsert(inserted);
      const [query] = env.backend.queriesOf('message_feed');
      assert.deepEqual(query.chain, [['select', '*'], ['eq', 'id', 77], ['maybeSingle']]);
      assert.deepEqual(paneLines(env.document), [c.line]);
      const span = rows()[0].querySelector('.msg-author');
      assert.equal(span.dataset.userId, c.userId);
      assert.equal(span.dataset.messageId, '77');
      assert.equal(span.style.color, c.color);
      assert.equal(state.feedRowCache.has(77), c.cached);
      assert.equal(rows()[0].querySelector('b'), null);
    });
  }

  test('inserts appear in the order their re-fetches complete', async () => {
    const answers = new Map([[1, deferred()], [2, deferred()]]);
    env.backend.onQuery = (query) => answers.get(query.chain[1][2]).promise;
    subscribeToChannel('global');
    const channel = env.backend.lastChannel;
    const first = channel.emitInsert({ id: 1, content: 'first', user_id: 'a' });
    const second = channel.emitInsert({ id: 2, content: 'second', user_id: 'b' });
    answers.get(2).resolve({ data: feedRow(2, { content: 'second' }), error: null });
    await second;
    answers.get(1).resolve({ data: feedRow(1, { content: 'first' }), error: null });
    await first;
    assert.deepEqual(paneLines(env.document), ['Author 2 second', 'Author 1 first']);
  });
});

describe('channel select', () => {
  test('another channel goes back to global with the coming-soon line and no reload', async () => {
    const option = state.channelSelect.querySelector('option[value="lol-aram"]');
    option.disabled = false;
    state.channelSelect.value = 'lol-aram';
    state.currentChannel = 'lol-aram';
    handleChannelChange();
    await settle();
    assert.equal(state.channelSelect.value, 'global');
    assert.equal(state.currentChannel, 'global');
    assert.deepEqual(paneLines(env.document), ['[system] That channel is coming soon. Staying in #global for now.']);
    assert.deepEqual(testWorld.authorMenuCalls, [['closePopups']]);
    assert.equal(env.backend.queries.length, 0);
    assert.equal(env.backend.channels.length, 0);
  });

  test('global reloads the history and resubscribes side by side', async () => {
    const history = deferred();
    env.backend.onQuery = () => history.promise;
    state.channelSelect.value = 'global';
    handleChannelChange();
    // The subscription does not wait for the history.
    assert.equal(env.backend.lastChannel.name, 'overlay_messages_global');
    env.backend.lastChannel.emitStatus('SUBSCRIBED');
    history.resolve({ data: [feedRow(1)], error: null });
    await settle();
    assert.deepEqual(paneLines(env.document), [
      '[system] Loading #global…',
      '[system] Live updates for #global ready.',
      '[system] Connected. Showing latest messages.',
      'Author 1 message 1',
    ]);
    assert.deepEqual(testWorld.authorMenuCalls, [['closePopups']]);
  });
});
