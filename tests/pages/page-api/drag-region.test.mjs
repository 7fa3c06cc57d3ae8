import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  createDragState, handlePress, handleRelease, installDragRegions, isDragHandle,
} from '../../../shell/page-api/drag-region.js';

// A header as the overlay marks it: the bar is a handle, the title inside it is not, the actions
// group opts out with "false", and a button inside a handle is unmarked.
const MARKUP = `
  <header id="header" data-drag-region>
    <span id="title">Orvane</span>
    <div id="actions" data-drag-region="false"><button id="exit">x</button></div>
    <div id="empty-value" data-drag-region=""></div>
    <div id="other-value" data-drag-region="yes"></div>
  </header>`;

function setup() {
  const dom = new JSDOM(`<!doctype html><body>${MARKUP}</body>`);
  const calls = [];
  const call = (cmd, args) => {
    calls.push(cmd);
    return Promise.resolve(null);
  };
  return { dom, doc: dom.window.document, calls, call };
}

// A stand-in press/release with the members the handler reads.
function pointerEvent(target, { button = 0, detail = 1, x = 10, y = 10 } = {}) {
  return {
    target, button, detail, clientX: x, clientY: y,
    prevented: false, stopped: false,
    preventDefault() { this.prevented = true; },
    stopPropagation() { this.stopped = true; },
  };
}

describe('drag handles', () => {
  test('only the element itself decides, and "false" turns it off', () => {
    const { doc } = setup();
    const cases = [
      ['header', true], ['title', false], ['actions', false], ['exit', false],
      ['empty-value', true], ['other-value', true],
    ];
    for (const [id, handle] of cases) assert.equal(isDragHandle(doc.getElementById(id)), handle, id);
    assert.equal(isDragHandle(null), false);
    assert.equal(isDragHandle(doc), false);
  });
});

describe('presses', () => {
  const cases = [
    { name: 'single click on a handle drags', id: 'header', detail: 1, calls: ['plugin:window|start_dragging'], cancelled: true },
    { name: 'single click on the title is the page\'s', id: 'title', detail: 1, calls: [], cancelled: false },
    { name: 'single click on an element marked "false"', id: 'actions', detail: 1, calls: [], cancelled: false },
    { name: 'a button inside a handle', id: 'exit', detail: 1, calls: [], cancelled: false },
    { name: 'secondary button on a handle', id: 'header', detail: 1, button: 2, calls: [], cancelled: false },
    { name: 'middle button on a handle', id: 'header', detail: 1, button: 1, calls: [], cancelled: false },
    { name: 'double click press only remembers', id: 'header', detail: 2, calls: [], cancelled: false },
    { name: 'triple click is the page\'s', id: 'header', detail: 3, calls: [], cancelled: false },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { doc, calls, call } = setup();
      const state = createDragState();
      const event = pointerEvent(doc.getElementById(c.id), { detail: c.detail, button: c.button });
      handlePress(state, event, call);
      assert.deepEqual(calls, c.calls);
      assert.equal(event.prevented, c.cancelled);
      assert.equal(event.stopped, c.cancelled);
    });
  }
});

describe('double click release', () => {
  const cases = [
    { name: 'same place on a handle toggles maximize', release: { id: 'header' }, calls: ['plugin:window|internal_toggle_maximize'] },
    { name: 'pointer moved by one pixel', release: { id: 'header', x: 11 }, calls: [] },
    { name: 'released over the title', release: { id: 'title' }, calls: [] },
    { name: 'released over an element marked "false"', release: { id: 'actions' }, calls: [] },
    { name: 'released with another button', release: { id: 'header', button: 2 }, calls: [] },
    { name: 'released over another handle at the same place', release: { id: 'other-value' }, calls: ['plugin:window|internal_toggle_maximize'] },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { doc, calls, call } = setup();
      const state = createDragState();
      handlePress(state, pointerEvent(doc.getElementById('header'), { detail: 2 }), call);
      const { id, ...options } = c.release;
      handleRelease(state, pointerEvent(doc.getElementById(id), { detail: 2, ...options }), call);
      assert.deepEqual(calls, c.calls);
    });
  }

  test('a release acts once, and a single click in between forgets the double click', () => {
    const { doc, calls, call } = setup();
    const state = createDragState();
    const header = doc.getElementById('header');
    handlePress(state, pointerEvent(header, { detail: 2 }), call);
    handleRelease(state, pointerEvent(header, { detail: 2 }), call);
    handleRelease(state, pointerEvent(header, { detail: 2 }), call);
    assert.deepEqual(calls, ['plugin:window|internal_toggle_maximize']);

    calls.length = 0;
    handlePress(state, pointerEvent(header, { detail: 2 }), call);
    handlePress(state, pointerEvent(doc.getElementById('title'), { detail: 1 }), call);
    handleRelease(state, pointerEvent(header, { detail: 1 }), call);
    assert.deepEqual(calls, []);
  });
});

test('installed on a window, a drag press never reaches the page; other presses do', () => {
  const { dom, doc, calls, call } = setup();
  const win = dom.window;
  installDragRegions(win, call);
  const seen = [];
  doc.addEventListener('mousedown', (e) => seen.push(e.target.id));
  doc.getElementById('header').addEventListener('mousedown', () => seen.push('header listener'));

  const press = (id, detail) => {
    const event = new win.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail });
    doc.getElementById(id).dispatchEvent(event);
    return event;
  };
  const drag = press('header', 1);
  assert.equal(drag.defaultPrevented, true);
  assert.deepEqual(seen, []);
  assert.deepEqual(calls, ['plugin:window|start_dragging']);

  const title = press('title', 1);
  assert.equal(title.defaultPrevented, false);
  assert.deepEqual(seen, ['header listener', 'title']);
  assert.deepEqual(calls, ['plugin:window|start_dragging']);
});

test('a refused drag does not surface as an unhandled rejection', async () => {
  const { doc } = setup();
  const state = createDragState();
  const refusing = () => Promise.reject('Command plugin:window|start_dragging not allowed by ACL');
  handlePress(state, pointerEvent(doc.getElementById('header')), refusing);
  await new Promise((resolve) => setImmediate(resolve));
});
