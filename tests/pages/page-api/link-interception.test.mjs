import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { addressToOpen, installLinkInterception } from '../../../shell/page-api/link-interception.js';

const MARKUP = `
  <a id="blank-https" href="https://example.org/a" target="_blank"><span id="inner">text</span></a>
  <a id="blank-http" href="http://example.org/" target="_blank">x</a>
  <a id="blank-mailto" href="mailto:someone@example.org" target="_blank">x</a>
  <a id="blank-tel" href="tel:+4712345678" target="_blank">x</a>
  <a id="blank-file" href="file:///etc/passwd" target="_blank">x</a>
  <a id="blank-js" href="javascript:void(0)" target="_blank">x</a>
  <a id="blank-relative" href="profile.html" target="_blank">x</a>
  <a id="self-https" href="https://example.org/b">x</a>
  <a id="top-https" href="https://example.org/c" target="_top">x</a>
  <a id="no-href" target="_blank"><span id="inside-no-href">x</span></a>
  <div id="plain">not a link</div>`;

function setup(url = 'https://site.example/page') {
  const dom = new JSDOM(`<!doctype html><body>${MARKUP}</body>`, { url });
  return { win: dom.window, doc: dom.window.document };
}

function click(win, target, init = {}) {
  const event = new win.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

describe('which clicks go to the opener', () => {
  const cases = [
    ['_blank https link', 'blank-https', {}, 'https://example.org/a'],
    ['click on an element inside the link', 'inner', {}, 'https://example.org/a'],
    ['_blank http link', 'blank-http', {}, 'http://example.org/'],
    ['_blank mailto link', 'blank-mailto', {}, 'mailto:someone@example.org'],
    ['_blank tel link', 'blank-tel', {}, 'tel:+4712345678'],
    ['_blank file link stays with the web view', 'blank-file', {}, null],
    ['_blank javascript link stays with the web view', 'blank-js', {}, null],
    ['relative _blank link resolves against the page', 'blank-relative', {}, 'https://site.example/profile.html'],
    ['same-tab link', 'self-https', {}, null],
    ['same-tab link with Control', 'self-https', { ctrlKey: true }, 'https://example.org/b'],
    ['same-tab link with Shift', 'self-https', { shiftKey: true }, 'https://example.org/b'],
    ['_top link', 'top-https', {}, null],
    ['_blank link with Meta', 'blank-https', { metaKey: true }, null],
    ['_blank link with Alt', 'blank-https', { altKey: true }, null],
    ['_blank link with the middle button', 'blank-https', { button: 1 }, null],
    ['_blank link with the secondary button', 'blank-https', { button: 2 }, null],
    ['link without an address', 'inside-no-href', {}, null],
    ['not a link', 'plain', {}, null],
  ];
  for (const [name, id, init, expected] of cases) {
    test(name, () => {
      const { win, doc } = setup();
      let address;
      doc.addEventListener('click', (event) => {
        address = addressToOpen(event);
        event.preventDefault(); // keep jsdom from navigating
      });
      click(win, doc.getElementById(id), init);
      assert.equal(address, expected);
    });
  }
});

describe('installed on a document', () => {
  test('cancels the click and opens the address', () => {
    const { win, doc } = setup();
    const calls = [];
    installLinkInterception(doc, (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(null);
    });
    const event = click(win, doc.getElementById('inner'));
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(calls, [['plugin:opener|open_url', { url: 'https://example.org/a' }]]);
  });

  test('a click an earlier handler cancelled is left alone', () => {
    const { win, doc } = setup();
    const calls = [];
    doc.getElementById('blank-https').addEventListener('click', (e) => e.preventDefault());
    installLinkInterception(doc, (cmd) => {
      calls.push(cmd);
      return Promise.resolve(null);
    });
    click(win, doc.getElementById('inner'));
    assert.deepEqual(calls, []);
  });

  test('a refused open is logged, not thrown', async (t) => {
    const { win, doc } = setup();
    const logged = [];
    t.mock.method(console, 'error', (...args) => logged.push(args));
    installLinkInterception(doc, () => Promise.reject('Not allowed to open url https://example.org/a'));
    click(win, doc.getElementById('blank-https'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(logged, [['open_url failed:', 'Not allowed to open url https://example.org/a']]);
  });
});
