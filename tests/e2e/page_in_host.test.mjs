// The real page inside the real host (WebKitGTK): the policy it is served with, and the chart
// and keyboard behaviour that the Chromium tests check, in the engine users have.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../browser/support/fixtures.mjs';
import { contentSecurityPolicy } from '../browser/support/policy.mjs';
import { startFakeBackend } from '../browser/support/servers.mjs';
import {
  attachDriver,
  evaluate,
  execute,
  makeHome,
  startDisplay,
  startVelkor,
  waitFor,
  waitForPage,
} from './harness.mjs';

describe('the page in the host', () => {
  let display;
  let backend;
  let home;
  let app;
  let driver;

  // Reloads the page on this stored record, and starts recording what the policy blocks.
  async function reloadWith(record) {
    await execute(
      driver,
      `localStorage.setItem(arguments[0], arguments[1]); location.reload(); return null;`,
      [STORE_KEY, JSON.stringify(record)],
    );
    await waitFor(() => execute(driver, `return !document.documentElement.dataset.ready;`), {
      what: 'the reload to begin',
    }).catch(() => null);
    await waitForPage(driver);
    await execute(
      driver,
      `window.__violations = [];
       document.addEventListener('securitypolicyviolation', (event) =>
         window.__violations.push(event.effectiveDirective + ' ' + event.blockedURI));
       return null;`,
    );
  }

  const violations = () => execute(driver, 'return window.__violations;');

  before(async () => {
    display = await startDisplay();
    backend = await startFakeBackend(new Map([['Brakko', [200, BRAKKO_ANSWER]]]));
    home = makeHome();
    app = await startVelkor({
      display: display.display,
      env: { ...home.env, VELKOR_BACKEND_URL: `${backend.url}/` },
    });
    driver = await attachDriver(app.inspectorPort);
    await waitForPage(driver);
  });

  after(async () => {
    await driver?.stop();
    await app?.stop();
    await display?.stop();
    await backend?.close();
    home?.remove();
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
});
