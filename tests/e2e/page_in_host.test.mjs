// The real page inside the real host (WebKitGTK): the policy it is served with, and the chart
// and keyboard behaviour that the Chromium tests check, in the engine users have.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../browser/support/fixtures.mjs';
import { contentSecurityPolicy } from '../browser/support/policy.mjs';
import { startFakeBackend } from '../browser/support/servers.mjs';
import {
  artifactsDir,
  evaluate,
  execute,
  reloadWithStored,
  screenshot,
  useStage,
  waitFor,
} from './harness.mjs';

const KEYS = {
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Escape: '\uE00C',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
};
const DAY_MS = 86_400_000;

describe('the page in the host', () => {
  let backend;
  let velkor;
  let app;
  let driver;

  // Reloads the page on this stored record, and starts recording what the policy blocks.
  async function reloadWith(record) {
    await reloadWithStored(driver, STORE_KEY, JSON.stringify(record));
    await execute(
      driver,
      `window.__violations = [];
       document.addEventListener('securitypolicyviolation', (event) =>
         window.__violations.push(event.effectiveDirective + ' ' + event.blockedURI));
       return null;`,
    );
  }

  const violations = () => execute(driver, 'return window.__violations;');

  // Presses keys as a user would; "Shift+Tab" holds Shift around Tab.
  async function press(...names) {
    const actions = [];
    for (const name of names) {
      const parts = name.split('+').map((part) => KEYS[part]);
      for (const key of parts) actions.push({ type: 'keyDown', value: key });
      for (const key of parts.reverse()) actions.push({ type: 'keyUp', value: key });
    }
    await driver.session('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions }],
    });
  }

  async function pointTo(x, y) {
    await driver.session('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }],
        },
      ],
    });
  }

  // Presses each key in turn and says where the focus went after each.
  async function focusWalk(keys) {
    const walk = [];
    for (const key of keys) {
      await press(key);
      walk.push(await focused());
    }
    return walk;
  }

  const focused = () =>
    execute(
      driver,
      `const element = document.activeElement;
       if (element.type === 'checkbox') return 'checkbox';
       return element.getAttribute('aria-label') ?? element.getAttribute('placeholder') ??
         (element.tagName === 'SELECT' ? 'select' : element.textContent.trim());`,
    );

  const focusOn = (selector, text) =>
    execute(
      driver,
      `const [selector, text] = arguments;
       const element = [...document.querySelectorAll(selector)].find(
         (candidate) => text === null || candidate.textContent.trim() === text);
       element.focus();
       return document.activeElement === element;`,
      [selector, text],
    );

  // Opens a dialog from the focused button, and says where the focus went in it.
  async function openDialogWith(what) {
    await press('Enter');
    await waitFor(() => execute(driver, `return document.querySelector('.modal') !== null;`), {
      what,
    });
    return focused();
  }

  // Presses the keys that close the dialog, and says where the focus went back to.
  async function closeDialogWith(...keys) {
    await press(...keys);
    assert.equal(await execute(driver, `return document.querySelector('.modal');`), null);
    return focused();
  }

  function saveScreenshot(name, png) {
    const dir = join(artifactsDir, 'screenshots');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `${name}.png`), png);
  }

  useStage(
    {
      backend: () => startFakeBackend(new Map([['Brakko', [200, BRAKKO_ANSWER]]])),
      // The hook the start-up benchmarks time the dashboard's curve by.
      env: ({ url }) => ({ VELKOR_BACKEND_URL: `${url}/`, VELKOR_REPORT_FIRST_PAINT: '1' }),
    },
    (stage) => {
      ({ backend, velkor } = stage);
      ({ app, driver } = velkor);
    },
  );

  test('the host reports the K/D curve painted once the page has one, and not before', async () => {
    const reported = (line) => app.output().stdout.includes(line);
    await waitFor(() => reported('velkor-first-paint'), { what: 'the first paint report' });
    assert.equal(reported('velkor-curve-paint'), false, 'a curve reported with nothing stored');

    await reloadWith(storedRecord({ count: 40 }));
    await waitFor(() => reported('velkor-curve-paint'), { what: 'the curve paint report' });
    const curves = await execute(
      driver,
      `return [...document.querySelectorAll('.kd-curve')].map((curve) => curve.getAttribute('d'));`,
    );
    assert.equal(curves.length, 1);
    assert.match(curves[0], /^M[\d.]+,[\d.]+C/);
    // The labels are laid out from widths measured before drawing: WebKit draws them apart too.
    const gaps = await execute(
      driver,
      `const boxes = (selector) => [...document.querySelectorAll(selector)]
         .map((text) => text.getBoundingClientRect()).sort((a, b) => a.left - b.left);
       const days = boxes('.kd-day-labels text');
       const values = boxes('.kd-value-labels text');
       return [days[0].left - Math.max(...values.map((value) => value.right)),
               ...days.slice(1).map((day, i) => day.left - days[i].right)];`,
    );
    assert.ok(gaps.length >= 3, `${gaps.length - 1} day labels`);
    for (const gap of gaps) assert.ok(gap >= 4, `labels ${gap} px apart`);
  });

  test('is served with the same policy as in the browser tests, for the configured backend', async () => {
    const header = await evaluate(
      driver,
      `return (await fetch(location.href)).headers.get('content-security-policy');`,
    );
    assert.equal(header, contentSecurityPolicy(`${backend.url}/`));
    assert.match(header, /connect-src 'self' http:\/\/127\.0\.0\.1:\d+;/);
  });

  test('renders every part of the dashboard without breaking its policy', async () => {
    await reloadWith(storedRecord({ count: 12 }));
    await waitFor(() => execute(driver, `return document.querySelectorAll('.stat-card').length;`), {
      what: 'the stat cards',
    });
    const shown = await evaluate(
      driver,
      `const click = (element) => element.click();
       const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
       for (const trigger of document.querySelectorAll('.mode-section-trigger')) {
         if (!trigger.querySelector('.chevron.open')) click(trigger);
       }
       await frame();
       let views = 0;
       for (const button of document.querySelectorAll('.sidebar .mode-button')) {
         click(button);
         await frame();
         if (document.querySelector('.stat-grid, .empty-state')) views++;
       }
       click(document.querySelector('.sidebar .mode-button'));
       await frame();
       await document.fonts.ready;
       const style = getComputedStyle(document.querySelector('.primary-btn'));
       return {
         views,
         chart: document.querySelectorAll('.chart-wrap svg path').length > 0,
         stylesheet: style.clipPath.startsWith('polygon'),
         fonts: [...document.fonts].some((face) => face.family.includes('Anton') && face.status === 'loaded'),
         logo: document.querySelector('.brand-mark img').naturalWidth > 0,
       };`,
    );
    assert.deepEqual(shown, { views: 21, chart: true, stylesheet: true, fonts: true, logo: true });
    assert.deepEqual(await violations(), []);
  });

  test('runs no injected script: element, handler, foreign source, timer text, eval', async () => {
    const ran = await evaluate(
      driver,
      `const script = document.createElement('script');
       script.textContent = 'window.__ran = { ...window.__ran, element: true };';
       document.body.append(script);
       document.body.insertAdjacentHTML('beforeend',
         '<img src="data:," onerror="window.__ran = { ...window.__ran, handler: true }">');
       const foreign = document.createElement('script');
       foreign.src = 'data:text/javascript,window.__ran={...window.__ran,foreign:true}';
       document.body.append(foreign);
       setTimeout('window.__ran = { ...window.__ran, timer: true }', 0);
       const later = (attempt) => new Promise((resolve) => setTimeout(() => {
         try { attempt(); resolve(true); } catch { resolve(false); }
       }, 0));
       const evaluated = await later(() => window.eval('1'));
       const constructed = await later(() => new Function('return 1')());
       await new Promise((resolve) => setTimeout(resolve, 300));
       return { eval: evaluated, function: constructed, ...window.__ran };`,
    );
    assert.deepEqual(ran, { eval: false, function: false });
    const blocked = await violations();
    assert.ok(blocked.length >= 4, `blocked: ${blocked}`);
  });

  test('the chart’s tooltip shows each of two points of the same day', async () => {
    const record = storedRecord({ count: 1 });
    const [snapshot] = record.snapshots;
    record.snapshots = [
      {
        ...snapshot,
        id: `${snapshot.id.slice(0, -1)}8`,
        capturedAt: new Date(Date.now() - 8 * DAY_MS).toISOString(),
      },
      { ...snapshot, capturedAt: new Date(Date.now() - 5_000).toISOString() },
    ];
    await reloadWith(record);
    await waitFor(
      () =>
        execute(
          driver,
          `return JSON.parse(localStorage.getItem(arguments[0])).snapshots.length === 3;`,
          [STORE_KEY],
        ),
      { what: 'the refresh at start' },
    );
    const chart = await execute(
      driver,
      `[...document.querySelectorAll('.time-filter button')]
         .find((button) => button.textContent === 'Aujourd’hui').click();
       return document.querySelector('.chart-wrap').getBoundingClientRect().toJSON();`,
    );
    const tooltip = () =>
      execute(
        driver,
        `const tip = document.querySelector('.kd-tooltip');
         return tip.style.visibility === 'visible' ? tip.textContent : null;`,
      );
    const texts = [];
    for (const x of [0.15, 0.85]) {
      await pointTo(Math.round(chart.x + chart.width * x), Math.round(chart.y + chart.height / 2));
      texts.push(await waitFor(tooltip, { what: 'the tooltip', timeout: 5_000 }));
    }
    const label = new Intl.DateTimeFormat('fr-FR', { day: '2-digit', month: 'short' }).format(
      new Date(),
    );
    assert.equal(texts.length, 2);
    for (const text of texts) assert.match(text, new RegExp(`^${label}K/D : \\d+(\\.\\d+)?$`));
    assert.notEqual(texts[0], texts[1], 'both ends show the same point');
    saveScreenshot('host-chart-tooltip-same-day', await screenshot(driver));

    // By keyboard: the focus shows the latest point, the arrows walk back and forth, Escape hides.
    await pointTo(0, 0);
    await waitFor(async () => (await tooltip()) === null, { what: 'the tooltip to hide' });
    await execute(driver, `document.querySelector('.chart-wrap svg').focus(); return null;`);
    assert.equal(await waitFor(tooltip, { what: 'the focused chart’s tooltip' }), texts[1]);
    const walked = [];
    for (const key of ['ArrowLeft', 'ArrowRight', 'Escape']) {
      await press(key);
      walked.push(await tooltip());
    }
    assert.deepEqual(walked, [texts[0], texts[1], null]);
  });

  test('Tab stays in each dialog, focus returns to the opener, and the gold focus ring shows', async () => {
    await pointTo(0, 0);
    assert.equal(await focusOn('.outline-btn', 'Ajouter'), true);
    assert.equal(await openDialogWith('the add-profile dialog'), 'Ex. Brakko');
    // The platform comes before the name.
    const addKeys = ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab'];
    assert.deepEqual(await focusWalk(addKeys), [
      'Créer le profil',
      'Fermer la boîte de dialogue',
      'select',
      'Ex. Brakko',
      'select',
      'Fermer la boîte de dialogue',
      'Créer le profil',
    ]);
    assert.equal(await closeDialogWith('Tab', 'Enter'), 'Ajouter');

    // From "Ajouter", Tab reaches "Rafraîchir": the ring is drawn inside its clipped shape.
    await waitFor(
      () =>
        execute(driver, `return !document.querySelector('.top-actions .primary-btn').disabled;`),
      { what: 'the refresh button' },
    );
    await press('Tab');
    assert.equal(await focused(), 'Rafraîchir');
    const ring = await execute(
      driver,
      `const button = document.activeElement;
       const after = getComputedStyle(button, '::after');
       return [button.matches(':focus-visible'), after.content, after.backgroundColor];`,
    );
    assert.deepEqual(ring, [true, '""', 'rgb(23, 32, 61)']);
    saveScreenshot('host-focus-refresh', await screenshot(driver));

    assert.equal(await focusOn('.icon-btn', ''), true);
    assert.equal(await openDialogWith('the settings dialog'), 'select');
    const border = await execute(
      driver,
      `return getComputedStyle(document.querySelector('.modal select')).borderTopColor;`,
    );
    assert.equal(border, 'rgb(248, 198, 48)');
    const keys = [...Array(9).fill('Tab'), 'Shift+Tab'];
    // The statistics' source comes after the settings: its two choices, then the key's field
    // and actions (no keyring answers under the tests, so the private file is offered).
    assert.deepEqual(await focusWalk(keys), [
      'checkbox',
      'checkbox',
      '',
      '',
      'Collez votre clé ici',
      'Coller',
      'checkbox',
      'Tester',
      'Obtenir une clé sur fortnite-api.com',
      'Tester',
    ]);
    // Back to the first field; one more step back wraps to the dialog's last control.
    assert.deepEqual(await focusWalk([...Array(10).fill('Shift+Tab')]), [
      'checkbox',
      'Coller',
      'Collez votre clé ici',
      '',
      '',
      'checkbox',
      'checkbox',
      'select',
      'Fermer la boîte de dialogue',
      'Enregistrer',
    ]);
    assert.equal(await closeDialogWith('Enter'), 'Réglages');
  });
});
