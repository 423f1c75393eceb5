// The main window under a real window manager (openbox): size, frame, minimum size, the
// window operations the page's chrome uses, and closing from the page.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, test } from 'node:test';

import {
  artifactsDir,
  execute,
  invoke,
  screenshot,
  useStage,
  waitFor,
  windowProperties,
} from './harness.mjs';

function geometry(display) {
  const { geometry: text } = windowProperties(display, 'Velkor', []);
  const size = text.match(/-geometry (\d+)x(\d+)/);
  return { width: Number(size[1]), height: Number(size[2]) };
}

describe('the main window', () => {
  let display;
  let velkor;
  let app;
  let driver;

  const query = async (command) => {
    const answer = await invoke(driver, `plugin:window|${command}`, {});
    assert.equal(answer.ok, true, `${command}: ${answer.error}`);
    return answer.value;
  };

  useStage({ windowManager: true }, (stage) => {
    ({ display, velkor } = stage);
    ({ app, driver } = velkor);
  });

  test('opens at 1280×800 without a frame, titled Velkor, with its icon', () => {
    const window = windowProperties(display.display, 'Velkor', [
      '_NET_FRAME_EXTENTS',
      '_MOTIF_WM_HINTS',
      'WM_NORMAL_HINTS',
      '_NET_WM_ICON',
      'WM_CLASS',
    ]);
    assert.ok(window, 'no window titled Velkor');
    assert.deepEqual(geometry(display.display), { width: 1280, height: 800 });
    // The window manager draws no frame: no extents, and the decorations hint says none.
    assert.match(window.props, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/);
    assert.match(window.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/);
    assert.match(window.props, /program specified minimum size: 980 by 650/);
    assert.match(window.props, /Icon \(32 x 32\)/);
    // Docks match the window to its launcher by class: both halves name the desktop entry.
    const desktopEntry = readFileSync('packaging/com.velkor.app.desktop', 'utf8');
    const wmClass = desktopEntry.match(/^StartupWMClass=(.*)$/m)[1];
    assert.equal(wmClass, 'com.velkor.app');
    assert.match(window.props, /WM_CLASS\(STRING\) = "com\.velkor\.app", "com\.velkor\.app"/);
  });

  test('the page sees the same size and no decorations', async () => {
    assert.deepEqual(await query('inner_size'), { width: 1280, height: 800 });
    assert.equal(await query('is_decorated'), false);
    assert.equal(await query('is_resizable'), true);
  });

  test('a screenshot of the window is kept as an artefact', async () => {
    const bytes = await screenshot(driver);
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, 'velkor-window.png'), bytes);
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
    // The PNG header's size: the whole page of the 1280×800 window.
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1280, 800]);
  });

  test('refuses to become smaller than 980×650', async () => {
    const rect = await driver.session('POST', '/window/rect', { width: 500, height: 400 });
    assert.deepEqual([rect.width, rect.height], [980, 650]);
    await waitFor(async () => (await query('inner_size')).width === 980, { what: 'the resize' });
    assert.deepEqual(geometry(display.display), { width: 980, height: 650 });
  });

  test('the pointer resizes the window by its edge and moves it by the top bar', async () => {
    // A real pointer (XTEST), as the window manager sees it, not WebDriver's synthetic events.
    const pointer = (...args) =>
      spawnSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display.display } });
    const drag = async (from, to) => {
      pointer('mousemove', from.x, from.y);
      await sleep(150);
      pointer('mousedown', 1);
      await sleep(150);
      for (let step = 1; step <= 10; step += 1) {
        pointer(
          'mousemove',
          from.x + ((to.x - from.x) * step) / 10,
          from.y + ((to.y - from.y) * step) / 10,
        );
        await sleep(30);
      }
      pointer('mouseup', 1);
    };
    const before = await driver.session('GET', '/window/rect');
    const edge = { x: before.x + before.width - 2, y: before.y + Math.round(before.height / 2) };
    await drag(edge, { x: edge.x + 200, y: edge.y });
    await waitFor(async () => (await query('inner_size')).width === before.width + 200, {
      what: 'the edge resize',
    });
    assert.equal((await query('inner_size')).height, before.height);

    const bar = await execute(
      driver,
      `const bar = document.querySelector('[data-velkor-drag-region]');
       const switcher = bar.children[1].getBoundingClientRect();
       const actions = bar.children[2].getBoundingClientRect();
       const box = bar.getBoundingClientRect();
       return { x: Math.round((switcher.right + actions.left) / 2), y: Math.round(box.top + box.height / 2) };`,
    );
    const grab = { x: before.x + bar.x, y: before.y + bar.y };
    await drag(grab, { x: grab.x - 100, y: grab.y + 100 });
    await waitFor(
      async () => {
        const position = await query('outer_position');
        return position.x === before.x - 100 && position.y === before.y + 100;
      },
      { what: 'the window to follow the pointer' },
    );
  });

  test('toggle maximise fills the screen and back', async () => {
    const normal = await query('inner_size');
    assert.deepEqual(await invoke(driver, 'plugin:window|toggle_maximize', {}), {
      ok: true,
      value: null,
    });
    await waitFor(() => query('is_maximized'), { what: 'the window to be maximised' });
    assert.deepEqual(await query('inner_size'), { width: 1920, height: 1080 });

    await invoke(driver, 'plugin:window|toggle_maximize', {});
    await waitFor(async () => !(await query('is_maximized')), {
      what: 'the window to be restored',
    });
    await waitFor(async () => (await query('inner_size')).width === normal.width, {
      what: 'the normal size',
    });
  });

  test('minimise iconifies the window', async () => {
    assert.deepEqual(await invoke(driver, 'plugin:window|minimize', {}), { ok: true, value: null });
    await waitFor(() => query('is_minimized'), { what: 'the window to be minimised' });
    const state = windowProperties(display.display, 'Velkor', ['_NET_WM_STATE']).props;
    assert.match(state, /_NET_WM_STATE_HIDDEN/);
    spawnSync('wmctrl', ['-a', 'Velkor'], { env: { ...process.env, DISPLAY: display.display } });
    await waitFor(async () => !(await query('is_minimized')), { what: 'the window to come back' });
  });

  test('a double press on the top bar’s own background toggles maximised size, on the brand it does not', async () => {
    const doublePress = (x, y) =>
      driver.session('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', x, y, origin: 'viewport' },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
    const spot = await execute(
      driver,
      `const bar = document.querySelector('[data-velkor-drag-region]');
       const brand = bar.firstElementChild.getBoundingClientRect();
       const next = bar.children[1].getBoundingClientRect();
       const box = bar.getBoundingClientRect();
       // Between the profile switcher and the top actions lies the bar's own background.
       const actions = bar.children[2].getBoundingClientRect();
       return { bar: { x: Math.round((next.right + actions.left) / 2), y: Math.round(box.top + box.height / 2) },
                brand: { x: Math.round(brand.left + brand.width / 2), y: Math.round(brand.top + brand.height / 2) } };`,
    );
    // The bridge's drag handling runs first in the press's dispatch; once the page itself has
    // seen both presses on the brand, whatever would be called for them has been called.
    await execute(
      driver,
      `globalThis.bridgeCalls = [];
       globalThis.brandPresses = 0;
       document.addEventListener('velkor:invoke', (event) =>
         bridgeCalls.push(JSON.parse(event.detail).command));
       document.querySelector('[data-velkor-drag-region]').firstElementChild
         .addEventListener('mousedown', () => { brandPresses += 1; });
       return null;`,
    );
    await doublePress(spot.brand.x, spot.brand.y);
    await waitFor(() => execute(driver, 'return brandPresses >= 2;'), {
      what: 'the page to see both presses on the brand',
    });
    // The page's own handler may start a drag from there; nothing toggles the size.
    const calls = await execute(driver, 'return bridgeCalls;');
    assert.ok(!calls.some((command) => command.includes('toggle_maximize')), calls.join(', '));
    assert.equal(await query('is_maximized'), false);

    await doublePress(spot.bar.x, spot.bar.y);
    await waitFor(() => query('is_maximized'), { what: 'the double press to maximise' });
    await invoke(driver, 'plugin:window|toggle_maximize', {});
    await waitFor(async () => !(await query('is_maximized')), {
      what: 'the window to be restored',
    });
  });

  test('the page’s close button ends the program with status 0', async () => {
    // The page goes away with the window, so the call never answers.
    await execute(
      driver,
      `globalThis.__VELKOR__.invoke('plugin:window|close'); return null;`,
    ).catch(() => null);
    const { code, signal } = await app.exited();
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.deepEqual(app.output(), { stdout: '', stderr: '' });
  });
});
