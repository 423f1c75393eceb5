// The bridge's page-side scripts (src/shell/bridge/*.js) headless, with a fake transport: two
// node:vm contexts stand for the page's world and the bridge's private world of one document,
// which share only the DOM (here one EventTarget standing for the document).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

const bridgeDir = join(import.meta.dirname, '../../src/shell/bridge');
const token = '0123456789abcdef0123456789abcdef';
const maxCharacters = 1000;

// What the program does with the two files (shell/bridge_script.cpp).
function scripts() {
  const page = readFileSync(join(bridgeDir, 'page_world.js'), 'utf8').replaceAll(
    '__VELKOR_MAX_MESSAGE_CHARACTERS__',
    String(maxCharacters),
  );
  const host = readFileSync(join(bridgeDir, 'host_world.js'), 'utf8')
    .replaceAll('__VELKOR_TOKEN__', token)
    .replaceAll(
      '__VELKOR_TRANSPORT__',
      '(receive) => {\n  return globalThis.fakeTransport(receive);\n}',
    );
  return { page, host };
}

// One document: the page world runs `before` (the page cannot run earlier than the bridge, but
// tests use it to prove what the bridge captured), then the two bridge scripts, then the test
// gets the page world to act in. `sent` collects the texts the host receives; `answer(text)`
// plays the host answering.
function loadDocument() {
  const documentNode = new EventTarget();
  const windowNode = new EventTarget();
  const sent = [];
  let receive;
  const { page, host } = scripts();

  const hostWorld = vm.createContext({ document: documentNode, CustomEvent, String });
  hostWorld.fakeTransport = (receiveAnswer) => {
    receive = receiveAnswer;
    return (text) => sent.push(text);
  };
  vm.runInContext(host, hostWorld);

  const pageWorld = vm.createContext({
    document: documentNode,
    window: windowNode,
    CustomEvent,
    EventTarget,
    Element: function Element() {},
  });
  vm.runInContext(page, pageWorld);
  return {
    pageWorld,
    sent,
    answer: (text) => receive(text),
    run: (code) => vm.runInContext(code, pageWorld),
  };
}

const callOf = (text) => {
  assert.ok(text.startsWith(`{"token":"${token}",`), text);
  return JSON.parse(text);
};

test('a call reaches the host with the token first and resolves with its answer', async () => {
  const doc = loadDocument();
  const result = doc.run(`__VELKOR__.invoke('fetch_stats', { username: 'A b' })`);
  assert.equal(doc.sent.length, 1);
  const call = callOf(doc.sent[0]);
  assert.deepEqual(call, {
    token,
    id: call.id,
    command: 'fetch_stats',
    args: { username: 'A b' },
  });
  doc.answer(JSON.stringify({ id: call.id, ok: true, value: { kd: 1.5 } }));
  // The value belongs to the page's world: compared by its JSON text.
  assert.equal(JSON.stringify(await result), '{"kd":1.5}');
});

test('answers are matched by id, in whatever order they come, and rejections are strings', async () => {
  const doc = loadDocument();
  const first = doc.run(`__VELKOR__.invoke('a')`);
  const second = doc.run(`__VELKOR__.invoke('b', { x: 1 })`);
  const [a, b] = doc.sent.map(callOf);
  assert.notEqual(a.id, b.id);
  assert.deepEqual(a.args, {});
  doc.answer(JSON.stringify({ id: b.id, ok: false, error: 'Command b not found' }));
  doc.answer(JSON.stringify({ id: 999, ok: true, value: 'nobody asked' }));
  doc.answer(JSON.stringify({ id: a.id, ok: true, value: null }));
  doc.answer(JSON.stringify({ id: a.id, ok: true, value: 'twice' }));
  assert.equal(await first, null);
  await assert.rejects(second, (reason) => reason === 'Command b not found');
});

test('the page world holds neither the token nor a way to the host', () => {
  const doc = loadDocument();
  const globals = doc.run(`Object.getOwnPropertyNames(globalThis).join(' ')`);
  assert.ok(!globals.includes('fakeTransport'));
  assert.ok(!scripts().page.includes(token));
  const marker = doc.run(`Object.getOwnPropertyDescriptor(globalThis, '__VELKOR__')`);
  assert.equal(marker.writable, false);
  assert.equal(marker.configurable, false);
  assert.ok(Object.isFrozen(marker.value));
});

test('a page that changes prototypes and globals afterwards changes nothing of a call', async () => {
  const doc = loadDocument();
  doc.run(`
    globalThis.touched = [];
    Object.defineProperty(Object.prototype, 'toJSON', {
      get() { touched.push('toJSON'); return undefined; }, configurable: true });
    Object.defineProperty(Object.prototype, 'detail', {
      get() { touched.push('detail'); return undefined; }, configurable: true });
    JSON.stringify = () => { touched.push('stringify'); return '{}'; };
    JSON.parse = () => { touched.push('parse'); return {}; };
    globalThis.Promise = function () { touched.push('Promise'); };
  `);
  const result = doc.run(`__VELKOR__.invoke('fetch_stats', Object.create(null))`);
  const call = callOf(doc.sent[0]);
  assert.equal(call.command, 'fetch_stats');
  doc.answer(JSON.stringify({ id: call.id, ok: true, value: 7 }));
  assert.equal(await result, 7);
  assert.equal(doc.run('touched.join()'), '');
});

test('a call too large for the host is refused before it is sent', async () => {
  const doc = loadDocument();
  const result = doc.run(
    `__VELKOR__.invoke('fetch_stats', { username: 'x'.repeat(${maxCharacters}) })`,
  );
  await assert.rejects(result, (reason) => reason === 'the call is too large to send to the host');
  assert.equal(doc.sent.length, 0);
});

test('what the page dispatches as a call is forwarded only when it is one', () => {
  const doc = loadDocument();
  doc.run(`
    document.dispatchEvent(new CustomEvent('velkor:invoke', { detail: { id: 1 } }));
    document.dispatchEvent(new CustomEvent('velkor:invoke', { detail: '{"token":"x","id":1}' }));
  `);
  assert.deepEqual(doc.sent, []);
});
