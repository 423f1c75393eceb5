// The bridge between the real page and the real host: the marker, the rejection texts, and
// fetch_stats against a loopback backend.

import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { startBackend } from './backend.mjs';
import {
  distDir,
  evaluate,
  execute,
  freePort,
  invoke,
  openVelkor,
  useStage,
  waitFor,
  waitForPage,
} from './harness.mjs';

const unreachableText =
  'Impossible de joindre le service de statistiques. Vérifiez votre connexion ou changez de source dans Réglages.';

describe('the bridge in the real host', () => {
  let display;
  let backend;
  let run;

  useStage(
    { backend: startBackend, env: ({ url }) => ({ VELKOR_BACKEND_URL: url }) },
    (stage) => ({ display, backend, velkor: run } = stage),
  );

  test('the page comes from the embedded assets in a secure context', async () => {
    const page = await evaluate(
      run.driver,
      `const script = document.querySelector('script[type=module]');
       const bytes = (await (await fetch(script.src)).arrayBuffer()).byteLength;
       return { href: location.href, secure: isSecureContext, script: new URL(script.src).pathname, bytes };`,
    );
    assert.match(page.href, /^velkor:\/\/localhost\//);
    assert.equal(page.secure, true);
    const packed = readdirSync(join(distDir, 'assets')).filter((name) => name.endsWith('.js'));
    assert.ok(
      packed.includes(page.script.replace('/assets/', '')),
      `${page.script} is not in ${distDir}`,
    );
    assert.equal(page.bytes, statSync(join(distDir, page.script)).size);
  });

  test('the marker is the bridge script’s own, fixed before the page ran', async () => {
    const marker = await execute(
      run.driver,
      `const d = Object.getOwnPropertyDescriptor(globalThis, '__VELKOR__');
       return { writable: d.writable, configurable: d.configurable, frozen: Object.isFrozen(d.value),
                invoke: typeof d.value.invoke };`,
    );
    assert.deepEqual(marker, {
      writable: false,
      configurable: false,
      frozen: true,
      invoke: 'function',
    });
  });

  test('refusals reject with the text itself, as a string', async () => {
    const cases = [
      ['plugin:window|maximize', 'Command plugin:window|maximize not allowed by ACL'],
      ['fetch_Stats', 'Command fetch_Stats not found'],
      ['plugin:nothing|x', 'Command plugin:nothing|x not allowed by ACL'],
      ['plugin:opener|open_url', 'Command plugin:opener|open_url not allowed by ACL'],
      [
        'fetch_stats',
        'invalid argument `username` of command `fetch_stats`: the argument is missing',
      ],
    ];
    for (const [command, text] of cases) {
      assert.deepEqual(await invoke(run.driver, command, {}), {
        ok: false,
        error: text,
        kind: 'string',
      });
    }
  });

  test('granted component commands answer', async () => {
    assert.deepEqual(await invoke(run.driver, 'plugin:app|name', {}), {
      ok: true,
      value: 'Velkor',
    });
    assert.deepEqual(await invoke(run.driver, 'plugin:app|identifier', {}), {
      ok: true,
      value: 'com.velkor.app',
    });
    assert.deepEqual(await invoke(run.driver, 'plugin:window|title', {}), {
      ok: true,
      value: 'Velkor',
    });
  });

  test('fetch_stats resolves with the backend’s answer, members sorted', async () => {
    const text = await evaluate(
      run.driver,
      `return JSON.stringify(await globalThis.__VELKOR__.invoke('fetch_stats', { username: 'A b/é!' }));`,
    );
    assert.equal(text, '{"a":{"c":2,"d":1},"b":1,"name":"A b/é!"}');
    assert.ok(backend.requests.some((request) => request.url === '/v1/stats/A%20b%2F%C3%A9%21'));
  });

  test('fetch_stats rejects with the status message', async () => {
    assert.deepEqual(await invoke(run.driver, 'fetch_stats', { username: 'Nobody' }), {
      ok: false,
      error:
        'Ce profil Epic Games est introuvable ou ses statistiques sont privées. (code HTTP 404 Not Found)',
      kind: 'string',
    });
  });

  test('fetch_stats tells a private player from an unknown one', async () => {
    const cases = [
      [
        'Hidden',
        'Les statistiques de ce joueur sont privées. Pour les rendre publiques, le joueur doit autoriser l’affichage public de ses statistiques dans les réglages du jeu. (code HTTP 404 Not Found)',
      ],
      [
        'Ghost',
        'Aucun compte ne porte ce nom sur cette plateforme. Vérifiez l’orthographe du nom et la plateforme choisie. (code HTTP 404 Not Found)',
      ],
    ];
    for (const [username, error] of cases) {
      assert.deepEqual(await invoke(run.driver, 'fetch_stats', { username }), {
        ok: false,
        error,
        kind: 'string',
      });
    }
  });

  test('fetch_stats asks by account id or on a console platform, and refuses a bad id unsent', async () => {
    const id = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';
    const before = backend.requests.length;
    const byId = await invoke(run.driver, 'fetch_stats', { username: 'Ancien', accountId: id });
    assert.equal(byId.ok, true);
    const onPsn = await invoke(run.driver, 'fetch_stats', { username: 'Sur PS', platform: 'psn' });
    assert.equal(onPsn.ok, true);
    assert.deepEqual(
      await invoke(run.driver, 'fetch_stats', { username: 'x', accountId: `../${id}` }),
      {
        ok: false,
        error:
          'invalid argument `accountId` of command `fetch_stats`: expected 32 hexadecimal digits',
        kind: 'string',
      },
    );
    assert.deepEqual(
      backend.requests.slice(before).map((request) => request.url),
      [`/v1/stats/id/${id}`, '/v1/stats/Sur%20PS?platform=psn'],
    );
  });

  test('two overlapping fetch_stats calls run side by side and both resolve', async () => {
    const both = evaluate(
      run.driver,
      `return Promise.all([
         globalThis.__VELKOR__.invoke('fetch_stats', { username: 'hold-1' }),
         globalThis.__VELKOR__.invoke('fetch_stats', { username: 'hold-2' })]);`,
    );
    await backend.releaseWhenHeld(2);
    const answers = await both;
    assert.deepEqual(
      answers.map((answer) => answer.name),
      ['hold-1', 'hold-2'],
    );
    assert.ok(answers.every((answer) => answer.overlapping >= 2));
  });

  test('neither the page’s scripts nor its frames can reach the host’s handler', async () => {
    // The page's policy keeps a frame's own inline script from running at all, so the page looks
    // into a same-origin frame from outside: its world must hold neither handler nor bridge.
    const reach = await evaluate(
      run.driver,
      `const frame = document.createElement('iframe');
       frame.srcdoc = '<p>frame</p>';
       const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
       document.body.append(frame);
       await loaded;
       const inner = frame.contentWindow;
       const frameSaw = {
         handler: typeof inner.webkit?.messageHandlers?.velkor,
         bridge: typeof inner.__VELKOR__,
       };
       frame.remove();
       return { page: typeof window.webkit?.messageHandlers?.velkor, frame: frameSaw };`,
    );
    assert.deepEqual(reach, {
      page: 'undefined',
      frame: { handler: 'undefined', bridge: 'undefined' },
    });
    // The page's own calls still go through.
    assert.deepEqual(await invoke(run.driver, 'plugin:window|is_minimized', {}), {
      ok: true,
      value: false,
    });
  });

  test('a page that reads prototypes while it calls learns nothing of the token', async () => {
    const seen = await evaluate(
      run.driver,
      `const seen = [];
       Object.defineProperty(Object.prototype, 'toJSON', {
         configurable: true,
         get() { seen.push(Object.keys(this).join(',')); return undefined; },
       });
       try {
         await globalThis.__VELKOR__.invoke('plugin:app|name', {});
       } finally {
         delete Object.prototype.toJSON;
       }
       return seen;`,
    );
    assert.ok(
      seen.every((keys) => !keys.split(',').includes('token')),
      `the page saw ${JSON.stringify(seen)}`,
    );
  });

  test('zoom shortcuts and Ctrl+wheel leave the page at its size', async () => {
    const control = '\uE009';
    await run.driver.session('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: ['+', '=', '-'].flatMap((key) => [
            { type: 'keyDown', value: control },
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
            { type: 'keyUp', value: control },
          ]),
        },
      ],
    });
    await run.driver.session('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: control },
            { type: 'pause' },
            { type: 'keyUp', value: control },
          ],
        },
        {
          type: 'wheel',
          id: 'wheel',
          actions: [
            { type: 'pause' },
            { type: 'scroll', x: 600, y: 400, deltaX: 0, deltaY: -300, origin: 'viewport' },
            { type: 'pause' },
          ],
        },
      ],
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(
      await execute(run.driver, 'return [innerWidth, devicePixelRatio];'),
      [1280, 1],
    );
  });

  test('the page cannot navigate away', async () => {
    await execute(run.driver, `location.href = 'https://example.invalid/'; return null;`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.match(await execute(run.driver, 'return location.href;'), /^velkor:\/\/localhost\//);
    assert.deepEqual(await invoke(run.driver, 'plugin:app|name', {}), {
      ok: true,
      value: 'Velkor',
    });
  });

  test('a call left unanswered across a reload neither reaches the new page nor disturbs its bridge', async () => {
    const sent = backend.requests.length;
    await execute(
      run.driver,
      `globalThis.__VELKOR__.invoke('fetch_stats', { username: 'hold-late' }).then(
         () => localStorage.setItem('late-answer', 'delivered'),
         () => localStorage.setItem('late-answer', 'rejected'));
       globalThis.oldDocument = true;
       return null;`,
    );
    await waitFor(() => backend.requests.length > sent, { what: 'the held request' });
    await execute(run.driver, 'location.reload(); return null;');
    await waitFor(
      () => execute(run.driver, `return globalThis.oldDocument === undefined;`).catch(() => false),
      { what: 'the reloaded document' },
    );
    await waitForPage(run.driver);
    await backend.releaseWhenHeld(1);
    await backend.answerSent('hold-late');
    // The late answer reached the host before this call was even sent; once this one has come
    // back to the new page, the late one has been dealt with.
    assert.deepEqual(await invoke(run.driver, 'fetch_stats', { username: 'after-late' }), {
      ok: true,
      value: { name: 'after-late', a: { c: 2, d: 1 }, b: 1 },
    });
    assert.equal(await execute(run.driver, `return localStorage.getItem('late-answer');`), null);
    assert.deepEqual(await invoke(run.driver, 'plugin:app|name', {}), {
      ok: true,
      value: 'Velkor',
    });
  });

  test('fetch_stats rejects with the unreachable text when nothing listens', async () => {
    const closedPort = await freePort();
    const other = await openVelkor({
      display: display.display,
      env: {
        VELKOR_BACKEND_URL: `http://127.0.0.1:${closedPort}`,
      },
    });
    try {
      assert.deepEqual(await invoke(other.driver, 'fetch_stats', { username: 'Ninja' }), {
        ok: false,
        error: unreachableText,
        kind: 'string',
      });
    } finally {
      await other.stop();
    }
  });
});
