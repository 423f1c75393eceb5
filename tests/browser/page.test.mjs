// The built page in Debian's Chromium, served on loopback, with a loopback statistics backend.
/* global document, getComputedStyle, innerWidth, requestAnimationFrame, window -- callbacks of
   page.evaluate and init scripts run in the page */
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { BACKEND_ORIGIN } from './support/browser.mjs';
import { ROOT } from './support/build.mjs';
import { BRAKKO_ANSWER, PROFILE_ID, STORE_KEY, line, storedRecord } from './support/fixtures.mjs';
import { contentSecurityPolicy } from './support/policy.mjs';
import { servePage } from './support/served.mjs';

const SCREENSHOTS = join(ROOT, 'artifacts', 'screenshots');
const DAY_MS = 86_400_000;
const NNBSP = '\u202f';

const served = servePage(
  new Map([
    ['Brakko', [200, BRAKKO_ANSWER]],
    ['Panne', [503, { error: 'provider down' }]],
    ['Enorme', [200, withDivisionName('D'.repeat(5_500_000))]],
    ['Grand', [200, withDivisionName('G'.repeat(2_700_000))]],
  ]),
);

before(() => mkdirSync(SCREENSHOTS, { recursive: true }));

function withDivisionName(divisionName) {
  const [mode] = BRAKKO_ANSWER.ranked.modes;
  return { ...BRAKKO_ANSWER, ranked: { modes: [{ ...mode, currentDivision: { divisionName } }] } };
}

/**
 * A fresh profile directory's worth of state: new context, optional stored record. Whatever the
 * page's policy blocks is recorded in the page's `__violations`.
 */
function openApp({ record, viewport } = {}) {
  return served.open({
    record,
    viewport,
    prepare: (context) =>
      context.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (event) =>
          window.__violations.push(`${event.effectiveDirective} ${event.blockedURI}`),
        );
      }),
  });
}

const violations = (page) => page.evaluate(() => window.__violations);

async function screenshot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

const title = (page) => page.locator('.welcome h1').textContent();

function cardValues(page) {
  return page
    .locator('.stat-card strong')
    .evaluateAll((values) => values.map((value) => value.textContent));
}

/** Two older snapshots: eight and three days ago. The refresh at start adds the current one. */
function recordWithHistory() {
  const now = Date.now();
  const snapshot = (n, daysAgo, solo) => ({
    id: `00000000-0000-4000-8000-00000000000${n}`,
    profileId: PROFILE_ID,
    capturedAt: new Date(now - daysAgo * DAY_MS).toISOString(),
    modes: { solo, all: solo },
  });
  return {
    profiles: [
      { id: PROFILE_ID, epicName: 'Brakko', createdAt: new Date(now - 9 * DAY_MS).toISOString() },
    ],
    snapshots: [
      snapshot(1, 8, line(1000, 50, 700, 4000)),
      snapshot(2, 3, line(1100, 52, 750, 4200)),
    ],
    autoRefreshMinutes: 15,
  };
}

describe('Velkor page in Chromium', () => {
  test('an empty start, then a new profile is refreshed at once and its figures show', async () => {
    const { context, page, requests, errors } = await openApp();
    assert.equal(await title(page), 'Prêt à suivre vos performances');
    assert.equal(
      await page.locator('.empty-state h2').textContent(),
      'Ajoutez votre premier profil',
    );
    assert.ok(await page.getByRole('button', { name: 'Rafraîchir' }).isDisabled());
    await screenshot(page, 'empty-app');

    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    const input = page.getByPlaceholder('Ex. Brakko');
    assert.ok(await input.evaluate((element) => element === document.activeElement));
    await input.fill('  Brakko ');
    await screenshot(page, 'add-profile-dialog');
    await input.press('Enter');

    await page.locator('.stat-grid').waitFor();
    assert.equal(await title(page), 'Brakko · Vue globale');
    assert.deepEqual(await cardValues(page), ['1.68', '76', `1${NNBSP}534`, '73h 2m']);
    assert.match(await page.locator('.welcome p').last().textContent(), /^Dernière mise à jour · /);
    assert.deepEqual(served.backend.requests.filter((name) => name === 'Brakko').length, 1);

    // Modes: the team lines, then ranked with its division and no figures of its own.
    await page.getByRole('button', { name: 'Solo', exact: true }).click();
    assert.equal(await title(page), 'Brakko · Solo');
    assert.deepEqual(await cardValues(page), ['2.50', '56', `1${NNBSP}234`, '72h 1m']);
    assert.deepEqual(await page.locator('.performance dd').allTextContents(), [
      '789',
      '#12.4',
      '346',
      'Mode non classé',
    ]);
    await page.getByRole('button', { name: 'Classé' }).click();
    await page.getByRole('button', { name: 'Classement' }).click();
    assert.deepEqual(await cardValues(page), ['0.00', '0', '0', '0 min']);
    assert.equal(await page.locator('.performance .rank').textContent(), 'Or 2 · 45 %');
    await page.getByRole('button', { name: 'Fortnite OG' }).click();
    await page
      .locator('.mode-children')
      .getByRole('button', { name: 'Vue d’ensemble' })
      .last()
      .click();
    assert.equal(
      await page.locator('.empty-state h2').textContent(),
      'Fortnite OG · Bientôt disponible',
    );
    assert.equal(await page.locator('.empty-state button').count(), 0);

    const outside = requests.filter(
      (url) => !url.startsWith(served.site.url) && !url.startsWith(`${BACKEND_ORIGIN}/v1/stats/`),
    );
    assert.deepEqual(outside, [], 'the page asks nothing of any other server');
    assert.deepEqual(errors, []);
    assert.deepEqual(await violations(page), []);
    await context.close();
  });

  test('periods compare the latest snapshot with the last one before the period', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.waitForFunction(() => document.querySelectorAll('.stat-card').length === 4);
    await page.waitForFunction(
      (key) => JSON.parse(localStorage.getItem(key)).snapshots.length === 3,
      STORE_KEY,
    );
    await page.getByRole('button', { name: 'Solo', exact: true }).click();
    const period = (label) =>
      page.locator('.time-filter').getByRole('button', { name: label, exact: true });

    const cases = [
      // label, K/D, wins, kills, play time
      ['Total', ['2.50', '56', `1${NNBSP}234`, '72h 1m']],
      ['Aujourd’hui', ['3.83', '4', '134', '2h 1m']],
      ['Semaine', ['2.82', '6', '234', '5h 21m']],
    ];
    for (const [label, values] of cases) {
      await period(label).click();
      assert.deepEqual(await period(label).getAttribute('class'), 'active', label);
      assert.deepEqual(await cardValues(page), values, label);
    }
    await period('Mois').click();
    assert.equal(
      await page.locator('.empty-state h2').textContent(),
      'Historique en cours de création',
    );
    assert.equal(await page.locator('.empty-state button').textContent(), 'Actualiser le relevé');

    await period('Total').click();
    await screenshot(page, 'dashboard');
    await page.locator('.profile-trigger').click();
    await screenshot(page, 'profile-menu');
    await context.close();
  });

  test('a 404 shows the alert until its button is pressed', async () => {
    const { context, page } = await openApp();
    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await page.getByPlaceholder('Ex. Brakko').fill('Inconnu');
    await page.getByRole('button', { name: 'Créer le profil' }).click();
    const alert = page.locator('.alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'Profil Epic introuvable');
    assert.equal(
      await page.locator('.empty-state h2').textContent(),
      'Aucune statistique pour ce mode',
    );

    await alert.getByRole('button').click();
    assert.equal(await alert.count(), 0);

    // Any other failing status gets the temporary-unavailability text.
    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await page.getByPlaceholder('Ex. Brakko').fill('Panne');
    await page.getByPlaceholder('Ex. Brakko').press('Enter');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'L’API Fortnite est temporairement indisponible');
    await context.close();
  });

  test('the refresh interval survives a reload', async () => {
    const { context, page } = await openApp();
    await page.getByRole('button', { name: 'Réglages' }).click();
    const select = page.locator('.modal select');
    assert.equal(await select.inputValue(), '15');
    await select.selectOption({ label: 'Toutes les 30 minutes' });
    await page.getByRole('button', { name: 'Enregistrer' }).click();

    await page.reload();
    await page.getByRole('button', { name: 'Réglages' }).click();
    assert.equal(await select.inputValue(), '30');
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORE_KEY);
    assert.equal(stored.autoRefreshMinutes, 30);
    await context.close();
  });

  test('one breakpoint at 1100 pixels', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.locator('.stat-grid').waitFor();
    const columns = (selector) =>
      page
        .locator(selector)
        .evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length);

    for (const [width, stats, panels, padding] of [
      [1101, 4, 2, '34px 40px'],
      [1100, 2, 1, '27px'],
    ]) {
      await page.setViewportSize({ width, height: 800 });
      assert.equal(await columns('.stat-grid'), stats, `stat grid at ${width}`);
      assert.equal(await columns('.dashboard-grid'), panels, `dashboard grid at ${width}`);
      const contentPadding = await page
        .locator('.content')
        .evaluate((c) => getComputedStyle(c).padding);
      assert.equal(contentPadding, padding, `content padding at ${width}`);
    }
    await screenshot(page, 'narrow-layout');
    await context.close();
  });

  test('a long Epic name is cut on one line with an ellipsis in the trigger', async () => {
    const record = recordWithHistory();
    record.profiles[0].epicName = 'Un nom Epic vraiment très long, bien plus que permis';
    const { context, page } = await openApp({ record, viewport: { width: 980, height: 700 } });
    const name = await page.locator('.profile-trigger span').evaluate((span) => ({
      cut: span.scrollWidth > span.clientWidth,
      ellipsis: getComputedStyle(span).textOverflow,
      oneLine:
        span.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(span).fontSize),
      barFits:
        document.querySelector('.window-controls').getBoundingClientRect().right <= innerWidth,
    }));
    assert.deepEqual(name, { cut: true, ellipsis: 'ellipsis', oneLine: true, barFits: true });
    await context.close();
  });

  test('the sidebar and the content scroll on their own; nothing scrolls sideways', async () => {
    const { context, page } = await openApp({
      record: recordWithHistory(),
      viewport: { width: 1100, height: 600 },
    });
    await page.locator('.stat-grid').waitFor();
    for (const group of ['Zéro construction', 'Reload', 'Fortnite OG', 'Classé']) {
      await page.getByRole('button', { name: group }).click();
    }
    const scrollState = () =>
      page.evaluate(() => {
        const of = (element) => ({
          top: element.scrollTop,
          left: element.scrollLeft,
          wide: element.scrollWidth > element.clientWidth,
        });
        return {
          document: of(document.scrollingElement),
          body: of(document.body),
          sidebar: of(document.querySelector('.sidebar')),
          content: of(document.querySelector('.content')),
          topbar: document.querySelector('.topbar').getBoundingClientRect().top,
        };
      });

    // Opening the groups scrolled the sidebar to bring them into view; start from the top.
    await page.locator('.sidebar').evaluate((sidebar) => sidebar.scrollTo(0, 0));
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => document.querySelector('.content').scrollTop > 0);
    let state = await scrollState();
    assert.equal(state.sidebar.top, 0);
    assert.equal(state.document.top, 0);
    assert.equal(state.topbar, 0);

    await page.mouse.move(100, 400);
    await page.mouse.wheel(0, 2000);
    await page.waitForFunction(() => document.querySelector('.sidebar').scrollTop > 0);
    const contentTop = state.content.top;
    state = await scrollState();
    assert.equal(state.content.top, contentTop);
    assert.equal(state.document.top, 0);
    assert.equal(state.topbar, 0);
    // The last button keeps 75 pixels of free space below it.
    const gap = await page.evaluate(() => {
      const sidebar = document.querySelector('.sidebar');
      const buttons = sidebar.querySelectorAll('button');
      return (
        sidebar.getBoundingClientRect().bottom -
        buttons[buttons.length - 1].getBoundingClientRect().bottom
      );
    });
    assert.ok(gap >= 75, `free space below the last sidebar button: ${gap}`);

    // Narrower than the window's minimum width: the page is cut off, never scrolled sideways.
    await page.setViewportSize({ width: 900, height: 600 });
    for (const x of [100, 600]) {
      await page.mouse.move(x, 400);
      await page.mouse.wheel(400, 0);
    }
    await page.waitForTimeout(200);
    state = await scrollState();
    for (const part of ['document', 'body', 'sidebar', 'content']) {
      assert.equal(state[part].left, 0, `${part} scrolled sideways`);
    }
    assert.equal(state.content.wide, false, 'the content is wider than its column');
    assert.equal(state.sidebar.wide, false, 'the sidebar is wider than itself');
    await context.close();
  });

  test('the page is served with its content security policy and keeps to it', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    const response = await page.request.get(served.site.url);
    assert.equal(
      response.headers()['content-security-policy'],
      contentSecurityPolicy('https://api.velkor.app'),
    );
    await page.locator('.stat-grid').waitFor();
    // Every view: each mode, each period, the chart's tooltip, the menu, both dialogs, the alert.
    for (const group of ['Zéro construction', 'Reload', 'Fortnite OG', 'Classé']) {
      await page.getByRole('button', { name: group }).click();
    }
    for (const button of await page.locator('.sidebar .mode-button').all()) {
      await button.click();
      await page.locator('.stat-grid, .empty-state').first().waitFor();
    }
    await page.getByRole('button', { name: 'Vue globale' }).click();
    for (const button of await page.locator('.time-filter button').all()) await button.click();
    await page.locator('.time-filter').getByRole('button', { name: 'Total' }).click();
    const chart = await page.locator('.chart-wrap').boundingBox();
    await page.mouse.move(chart.x + chart.width / 2, chart.y + chart.height / 2);
    await page.waitForFunction(
      () => document.querySelector('.kd-tooltip')?.style.visibility === 'visible',
    );
    await page.locator('.profile-trigger').click();
    await page.locator('.profile-add').click();
    await page.getByPlaceholder('Ex. Brakko').fill('Inconnu');
    await page.getByPlaceholder('Ex. Brakko').press('Enter');
    await page.locator('.alert').waitFor();
    await page.getByRole('button', { name: 'Réglages' }).click();
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((face) => face.status === 'loaded').length;
    });
    assert.ok(fonts >= 2, `web fonts loaded: ${fonts}`);
    assert.deepEqual(await violations(page), []);

    // Injected script, in every form a page can be handed it, does not run.
    const ran = await page.evaluate(async () => {
      const run = {};
      const script = document.createElement('script');
      script.textContent = 'window.__ran = { ...window.__ran, element: true };';
      document.body.append(script);
      document.body.insertAdjacentHTML(
        'beforeend',
        '<img src="data:," onerror="window.__ran = { ...window.__ran, handler: true }">',
      );
      const foreign = document.createElement('script');
      foreign.src = 'data:text/javascript,window.__ran={...window.__ran,foreign:true}';
      document.body.append(foreign);
      // Later, from a task of the page's own: the tool's evaluation itself may use eval.
      const later = (attempt) =>
        new Promise((resolve) =>
          window.setTimeout(() => {
            try {
              attempt();
              resolve(true);
            } catch {
              resolve(false);
            }
          }, 0),
        );
      run.eval = await later(() => window.eval('1'));
      run.function = await later(() => new Function('return 1')());
      window.setTimeout('window.__ran = { ...window.__ran, timer: true }', 0);
      await new Promise((resolve) => window.setTimeout(resolve, 300));
      return { ...run, ...window.__ran };
    });
    assert.deepEqual(ran, { eval: false, function: false });
    const blocked = await violations(page);
    for (const directive of ['script-src-elem', 'script-src-attr', 'script-src']) {
      assert.ok(
        blocked.some((entry) => entry.startsWith(`${directive} `)),
        `${directive}: ${blocked}`,
      );
    }
    await context.close();
  });

  // Chromium gives the origin about 5 MiB of text, like the engine inside the host.
  for (const [name, size, refreshes] of [
    ['Enorme', '5.5 million', 1],
    ['Grand', '2.7 million', 2],
  ]) {
    test(`a rank text of ${size} characters never costs the history`, async () => {
      const record = storedRecord({ count: 600, epicName: name });
      const { context, page } = await openApp({ record });
      const refresh = page.getByRole('button', { name: 'Rafraîchir' });
      for (let i = 1; i <= refreshes; i++) {
        if (i > 1) await refresh.click();
        while (served.backend.requests.filter((asked) => asked === name).length < i) {
          await page.waitForTimeout(20);
        }
        await page.waitForFunction(
          () => !document.querySelector('.top-actions .primary-btn').disabled,
        );
      }
      const stored = await page.evaluate((key) => {
        const { snapshots } = JSON.parse(localStorage.getItem(key));
        return { count: snapshots.length, rank: snapshots.at(-1)?.modes.ranked?.rank ?? '' };
      }, STORE_KEY);
      assert.equal(stored.count, 600 + refreshes);
      assert.ok(stored.rank.length <= 300, `stored rank of ${stored.rank.length} characters`);
      await page.getByRole('button', { name: 'Classé' }).click();
      await page.getByRole('button', { name: 'Classement' }).click();
      assert.match(await page.locator('.performance .rank').textContent(), /^[DG]+… · 45 %$/);
      await context.close();
    });
  }
});

/**
 * A snapshot eight days ago and one a few seconds ago: with the refresh at start, today and this
 * week have two points that share a day label.
 */
function recordFromToday() {
  const record = recordWithHistory();
  const [old, earlier] = record.snapshots;
  record.snapshots = [old, { ...earlier, capturedAt: new Date(Date.now() - 5_000).toISOString() }];
  return record;
}

/** A stored history that makes `count` chart points with the refresh at start. */
function recordOfPoints(count) {
  const record = storedRecord({ count: count - 1 });
  // Seconds before the refresh: the same day as it.
  if (count === 2) record.snapshots[0].capturedAt = new Date(Date.now() - 5_000).toISOString();
  return record;
}

/** Where the chart's parts are, in the page. */
function chartLayout(page) {
  return page.locator('.chart-wrap').evaluate((wrap) => {
    const boxes = (selector) =>
      [...wrap.querySelectorAll(selector)].map((element) =>
        element.getBoundingClientRect().toJSON(),
      );
    return {
      wrap: wrap.getBoundingClientRect().toJSON(),
      svg: wrap.querySelector('svg').getBoundingClientRect().toJSON(),
      days: boxes('.kd-day-labels text'),
      values: boxes('.kd-value-labels text'),
      curve: wrap.querySelector('.kd-curve').getAttribute('d'),
      dots: wrap.querySelectorAll('.kd-dot').length,
    };
  });
}

/** The horizontal places, rounded, where a path starts and ends. */
function curveEnds(path) {
  const numbers = path.match(/-?[\d.]+/g).map(Number);
  return [numbers[0], numbers.at(-2)].map(Math.round);
}

const overlap = (a, b) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** No two labels touch; all stay in the chart; the day labels keep right of the K/D labels. */
function assertLabelsApart({ svg, days, values }, at) {
  assert.ok(days.length >= 1 && values.length >= 2, `labels ${at}`);
  const byLeft = [...days].sort((a, b) => a.left - b.left);
  for (let i = 1; i < byLeft.length; i++) {
    assert.ok(byLeft[i].left - byLeft[i - 1].right >= 4, `day labels ${i - 1} and ${i} ${at}`);
  }
  const byTop = [...values].sort((a, b) => a.top - b.top);
  for (let i = 1; i < byTop.length; i++) {
    assert.ok(!overlap(byTop[i - 1], byTop[i]), `K/D labels ${i - 1} and ${i} ${at}`);
  }
  for (const label of [...days, ...values]) {
    assert.ok(label.left >= svg.left && label.right <= svg.right, `label inside ${at}`);
    assert.ok(label.top >= svg.top - 0.5 && label.bottom <= svg.bottom, `label inside ${at}`);
  }
  const axisRight = Math.max(...values.map((value) => value.right));
  assert.ok(byLeft[0].left >= axisRight + 4, `first day label clear of the K/D axis ${at}`);
}

const rect = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());

/** The chart tooltip's text once it shows, or null if it stays hidden for a few frames. */
function shownTooltip(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const tip = document.querySelector('.kd-tooltip');
    for (let i = 0; i < 3 && tip.style.visibility !== 'visible'; i++) await frame();
    return tip.style.visibility === 'visible' ? tip.textContent : null;
  });
}

/** Presses keys one after another, as a user would. */
async function press(page, ...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

/** A description of the focused element: its accessible name or placeholder, or its tag. */
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element.type === 'checkbox') return 'checkbox';
    return (
      element.getAttribute('aria-label') ??
      element.getAttribute('placeholder') ??
      (element.tagName === 'SELECT'
        ? 'select'
        : element.type === 'checkbox'
          ? 'checkbox'
          : element.textContent.trim())
    );
  });
}

/** Where the focus stands after each of `count` presses of `key`. */
async function focusPath(page, key, count) {
  const path = [];
  for (let i = 0; i < count; i++) {
    await press(page, key);
    path.push(await focused(page));
  }
  return path;
}

describe('Velkor page polish and keyboard use', () => {
  test('the chart’s tooltip reaches two points of the same day, by pointer and by keys', async () => {
    const { context, page } = await openApp({ record: recordFromToday() });
    await page.waitForFunction(
      (key) => JSON.parse(localStorage.getItem(key)).snapshots.length === 3,
      STORE_KEY,
    );
    const label = await page.evaluate(() =>
      new Intl.DateTimeFormat('fr-FR', { day: '2-digit', month: 'short' }).format(new Date()),
    );
    const [older, newer] = [`${label}K/D : 1.58`, `${label}K/D : 1.68`];
    for (const period of ['Aujourd’hui', 'Semaine']) {
      await page.locator('.time-filter').getByRole('button', { name: period }).click();
      const chart = await rect(page.locator('.chart-wrap'));
      for (const [x, expected] of [
        [0.15, older],
        [0.85, newer],
      ]) {
        await page.mouse.move(chart.x + chart.width * x, chart.y + chart.height / 2);
        assert.equal(await shownTooltip(page), expected, `${period} at ${x}`);
      }
      if (period === 'Aujourd’hui') await screenshot(page, 'chart-tooltip-same-day');
      await page.mouse.move(0, 0);
      assert.equal(await shownTooltip(page), null, 'the tooltip stays once the pointer left');

      await page.locator('.chart-wrap svg').focus();
      const walked = [await shownTooltip(page)];
      for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowRight', 'Escape', 'ArrowLeft']) {
        await press(page, key);
        walked.push(await shownTooltip(page));
      }
      assert.deepEqual(walked, [newer, older, older, newer, null, newer], period);
      await page.locator('.time-filter').getByRole('button', { name: period }).focus();
      assert.equal(await shownTooltip(page), null, 'the tooltip stays once the chart lost focus');
    }
    await context.close();
  });

  test('the chart fits its panel, and its first label keeps clear of the vertical axis', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.waitForFunction(
      (key) => JSON.parse(localStorage.getItem(key)).snapshots.length === 3,
      STORE_KEY,
    );
    for (const width of [1280, 1100]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(100);
      const fit = await page.locator('.chart-panel').evaluate((panel) => {
        const outer = panel.getBoundingClientRect();
        const heading = panel.querySelector('.panel-heading').getBoundingClientRect();
        const wrap = panel.querySelector('.chart-wrap').getBoundingClientRect();
        const chart = panel.querySelector('.chart-wrap svg').getBoundingClientRect();
        const labels = [...panel.querySelectorAll('.chart-wrap text')].map((text) =>
          text.getBoundingClientRect(),
        );
        return {
          height: outer.height,
          gapBelowHeading: wrap.top - heading.bottom,
          bottomPadding: outer.bottom - 1 - wrap.bottom,
          chartInside: chart.bottom <= wrap.bottom && chart.top >= wrap.top,
          labelsInside: labels.every((label) => label.bottom <= outer.bottom - 1 - 20 + 0.5),
        };
      });
      assert.deepEqual(
        fit,
        {
          height: 305,
          gapBelowHeading: 14,
          bottomPadding: 20,
          chartInside: true,
          labelsInside: true,
        },
        `at ${width}`,
      );
      const axes = await page.locator('.chart-wrap').evaluate((wrap) => {
        const boxes = (axis) =>
          [...wrap.querySelectorAll(`.kd-${axis}-labels text`)].map((text) =>
            text.getBoundingClientRect(),
          );
        return { x: boxes('day'), y: boxes('value') };
      });
      assert.equal(axes.x.length, 3, `three day labels at ${width}`);
      const [first] = axes.x;
      const clash = axes.y.filter(
        (y) =>
          y.right > first.left &&
          y.left < first.right &&
          y.bottom > first.top &&
          y.top < first.bottom,
      );
      assert.deepEqual(clash, [], `the first day label overlaps a K/D label at ${width}`);
      assert.ok(first.left >= Math.max(...axes.y.map((y) => y.right)), `first label at ${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, 'dashboard-chart-fit');
    await context.close();
  });

  for (const [points, label] of [
    [1, 'one point'],
    [2, 'two points of the same day'],
    [40, '40 points'],
    [667, '667 points'],
  ]) {
    test(`a chart of ${label} follows its box, with labels clear of each other`, async () => {
      const { context, page } = await openApp({ record: recordOfPoints(points) });
      await page.waitForFunction(
        ([key, count]) => JSON.parse(localStorage.getItem(key)).snapshots.length === count,
        [STORE_KEY, points],
      );
      for (const [width, height] of [
        [1280, 800],
        [1100, 700],
      ]) {
        await page.setViewportSize({ width, height });
        // The layout changes at once; the chart follows before the next frame is drawn.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        const at = `${label} at ${width}`;
        await page.locator('.chart-panel').scrollIntoViewIfNeeded();
        const chart = await chartLayout(page);
        assert.ok(Math.abs(chart.svg.width - chart.wrap.width) < 1, `svg width ${at}`);
        assert.ok(Math.abs(chart.svg.height - chart.wrap.height) < 1, `svg height ${at}`);
        assertLabelsApart(chart, at);
        if (points > 1) {
          // From the vertical axis's 32 pixels and the 12 left of them to 5 short of the right.
          assert.deepEqual(curveEnds(chart.curve), [44, Math.round(chart.svg.width - 5)], at);
        } else {
          assert.equal(chart.dots, 1, `the lone point's dot ${at}`);
        }

        await page.mouse.move(chart.wrap.x + chart.wrap.width / 2, chart.wrap.y + 40);
        assert.notEqual(await shownTooltip(page), null, `tooltip by pointer ${at}`);
        const tip = await rect(page.locator('.kd-tooltip'));
        assert.ok(
          tip.left >= chart.wrap.x && tip.right <= chart.wrap.x + chart.wrap.width,
          `tooltip inside the chart ${at}`,
        );
        await page.mouse.move(0, 0);
        await screenshot(page, `chart-${points}-${width}`);
      }

      // Every point, even those closer than a pixel, is reached by the keys, one after another.
      await page.locator('.chart-wrap svg').focus();
      await press(page, 'End');
      const cursorX = () => page.locator('.kd-cursor').getAttribute('x1').then(Number);
      const steps = [];
      let x = await cursorX();
      for (let i = 0; i < Math.min(points - 1, 12); i++) {
        await press(page, 'ArrowLeft');
        const next = await cursorX();
        steps.push(x - next);
        x = next;
      }
      const { width } = await chartLayout(page).then((chart) => chart.svg);
      const step = points > 1 ? (width - 44 - 5) / (points - 1) : 0;
      for (const moved of steps) assert.ok(Math.abs(moved - step) < 0.01, `step ${moved}`);
      await press(page, 'Home');
      assert.equal(await cursorX(), points > 1 ? 44 : 44 + (width - 49) / 2);
      await context.close();
    });
  }

  test('a 42-character name is cut in the trigger and in the menu, with the full name as a tooltip', async () => {
    const long = 'Le_Tres_Long_Nom_Epic_De_Quarante_Deux_Car';
    assert.equal(long.length, 42);
    const record = recordWithHistory();
    const second = { ...record.profiles[0], id: '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d' };
    record.profiles = [
      { ...record.profiles[0], epicName: long },
      { ...second, epicName: 'Kyra' },
    ];
    const { context, page } = await openApp({ record });
    const trigger = page.locator('.profile-trigger');
    const name = await page.locator('.profile-trigger span').evaluate((span) => ({
      cut: span.scrollWidth > span.clientWidth,
      ellipsis: getComputedStyle(span).textOverflow,
      oneLine:
        span.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(span).fontSize),
    }));
    assert.deepEqual(name, { cut: true, ellipsis: 'ellipsis', oneLine: true });
    const longWidth = (await rect(trigger)).width;
    assert.ok(longWidth <= 300, `trigger ${longWidth} px wide`);
    const actions = await rect(page.locator('.top-actions'));

    await trigger.click();
    const entry = page.locator('.profile-name').first();
    assert.equal(await entry.getAttribute('title'), long);
    const row = await entry.evaluate((button) => ({
      cut: button.scrollWidth > button.clientWidth,
      ellipsis: getComputedStyle(button).textOverflow,
      oneLine:
        button.getBoundingClientRect().height <
        2.5 * parseFloat(getComputedStyle(button).fontSize) + 20,
    }));
    assert.deepEqual(row, { cut: true, ellipsis: 'ellipsis', oneLine: true });
    await screenshot(page, 'long-name-menu');

    await page.locator('.profile-name', { hasText: 'Kyra' }).click();
    assert.equal(await page.locator('.profile-trigger span').textContent(), 'Kyra');
    assert.deepEqual(await rect(page.locator('.top-actions')), actions, 'the top actions moved');
    await context.close();
  });

  test('period labels stay on one line at 980 pixels beside an ordinary title', async () => {
    const record = recordWithHistory();
    record.profiles[0].epicName = 'NovaStrike';
    const { context, page } = await openApp({ record, viewport: { width: 980, height: 700 } });
    await page.getByRole('button', { name: 'Zéro construction' }).click();
    await page.locator('.mode-children').getByRole('button', { name: 'Vue d’ensemble' }).click();
    assert.equal(await title(page), 'NovaStrike · Vue d’ensemble');
    const lines = await page.locator('.time-filter button').evaluateAll((buttons) =>
      buttons.map((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        return [button.textContent, new Set([...range.getClientRects()].map((r) => r.top)).size];
      }),
    );
    assert.deepEqual(
      lines,
      ['Aujourd’hui', 'Semaine', 'Mois', '3 mois', '1 an', 'Total'].map((label) => [label, 1]),
    );
    const content = await rect(page.locator('.content'));
    const filter = await rect(page.locator('.time-filter'));
    assert.ok(filter.right <= content.right, 'the filter stays inside the content column');
    await screenshot(page, 'narrow-title-periods');
    await context.close();
  });

  test('names and states for assistive technology', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.locator('.stat-grid').waitFor();
    const group = page.getByRole('button', { name: 'Battle Royale' });
    assert.equal(await group.getAttribute('aria-expanded'), 'true');
    await group.click();
    assert.equal(await group.getAttribute('aria-expanded'), 'false');
    assert.equal(
      await page.getByRole('button', { name: 'Reload' }).getAttribute('aria-expanded'),
      'false',
    );

    const period = (name) =>
      page.locator('.time-filter').getByRole('button', { name, exact: true });
    assert.equal(await period('Total').getAttribute('aria-pressed'), 'true');
    await period('Semaine').click();
    assert.deepEqual(
      await page
        .locator('.time-filter button')
        .evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-pressed'))),
      ['false', 'true', 'false', 'false', 'false', 'false'],
    );
    await period('Total').click();
    await page.waitForFunction(
      (key) => JSON.parse(localStorage.getItem(key)).snapshots.length === 3,
      STORE_KEY,
    );
    assert.equal(
      await page.locator('.chart-wrap svg[aria-label]').getAttribute('aria-label'),
      'K/D dans le temps · Vue globale · Total : dernier K/D 1.68',
    );
    assert.equal(
      await page.getByRole('button', { name: 'Rafraîchir' }).getAttribute('aria-label'),
      null,
    );
    await page.getByRole('button', { name: 'Réglages' }).click();
    const dialog = page.getByRole('dialog', { name: 'Actualisation' });
    await dialog.getByRole('button', { name: 'Fermer la boîte de dialogue' }).click();
    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await page
      .getByRole('dialog', { name: 'Ajouter un compte Epic' })
      .getByRole('button', { name: 'Fermer la boîte de dialogue' })
      .click();

    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await page.getByPlaceholder('Ex. Brakko').fill('Inconnu');
    await page.getByPlaceholder('Ex. Brakko').press('Enter');
    await page.getByRole('button', { name: 'Fermer l’alerte' }).click();
    assert.equal(await page.locator('.alert').count(), 0);
    await context.close();
  });

  test('a disabled "Rafraîchir" does not react to the pointer', async () => {
    const { context, page } = await openApp();
    const refresh = page.getByRole('button', { name: 'Rafraîchir' });
    assert.ok(await refresh.isDisabled());
    const look = () =>
      refresh.evaluate((button) => {
        const style = getComputedStyle(button);
        return [style.backgroundColor, style.opacity, style.cursor];
      });
    const before = await look();
    await refresh.hover({ force: true });
    assert.deepEqual(await look(), before);
    assert.deepEqual(before, ['rgb(248, 198, 48)', '0.5', 'not-allowed']);
    await context.close();
  });

  test('Tab walks each dialog round and round; focus goes back to the opener', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.locator('.stat-grid').waitFor();

    await page.getByRole('button', { name: 'Ajouter', exact: true }).focus();
    await press(page, 'Enter');
    assert.equal(await focused(page), 'Ex. Brakko');
    // The platform comes before the name.
    assert.deepEqual(await focusPath(page, 'Tab', 5), [
      'Créer le profil',
      'Fermer la boîte de dialogue',
      'select',
      'Ex. Brakko',
      'Créer le profil',
    ]);
    assert.deepEqual(await focusPath(page, 'Shift+Tab', 4), [
      'Ex. Brakko',
      'select',
      'Fermer la boîte de dialogue',
      'Créer le profil',
    ]);
    await screenshot(page, 'focus-primary-in-dialog');
    await press(page, 'Tab', 'Enter');
    assert.equal(await page.locator('.modal').count(), 0);
    assert.equal(await focused(page), 'Ajouter');

    await page.getByRole('button', { name: 'Réglages' }).focus();
    await press(page, 'Enter');
    assert.equal(await focused(page), 'select');
    assert.deepEqual(await focusPath(page, 'Tab', 9), [
      'checkbox',
      'checkbox',
      'Exporter l’historique',
      'Importer',
      'Exporter en CSV',
      'Enregistrer',
      'Fermer la boîte de dialogue',
      'select',
      'checkbox',
    ]);
    await press(page, 'Shift+Tab');
    await screenshot(page, 'focus-settings-select');
    // Past the quicker-refresh choice, the rank alerts’ box and the three history buttons to
    // "Enregistrer".
    await press(page, 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Enter');
    assert.equal(await page.locator('.modal').count(), 0);
    assert.equal(await focused(page), 'Réglages');

    // From the profile menu: focus comes back to the trigger, whose menu has closed.
    await page.locator('.profile-trigger').click();
    await page.getByRole('button', { name: 'Ajouter un profil' }).focus();
    await press(page, 'Enter');
    assert.equal(await focused(page), 'Ex. Brakko');
    // Back past the platform to the close button.
    await press(page, 'Shift+Tab', 'Shift+Tab', 'Enter');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'profile-trigger');
    await context.close();
  });

  test('focus is visible on the gold buttons and on the settings select', async () => {
    const { context, page } = await openApp({ record: recordWithHistory() });
    await page.locator('.stat-grid').waitFor();
    const refresh = page.getByRole('button', { name: 'Rafraîchir' });
    await page.waitForFunction(() => !document.querySelector('.top-actions .primary-btn').disabled);
    const plain = await refresh.screenshot();
    await page.getByRole('button', { name: 'Ajouter', exact: true }).focus();
    await press(page, 'Tab');
    assert.equal(await focused(page), 'Rafraîchir');
    const ring = await refresh.screenshot();
    assert.notDeepEqual(ring, plain, 'focus changes nothing on "Rafraîchir"');
    const inside = await refresh.evaluate((button) => {
      const after = getComputedStyle(button, '::after');
      return [after.content, after.backgroundColor, after.inset];
    });
    assert.deepEqual(inside, ['""', 'rgb(23, 32, 61)', '3px']);
    await screenshot(page, 'focus-refresh');

    await page.getByRole('button', { name: 'Réglages' }).click();
    const select = page.locator('.modal select');
    assert.equal(
      await select.evaluate((element) => getComputedStyle(element).borderColor),
      'rgb(248, 198, 48)',
    );
    await context.close();
  });
});

describe('Velkor page: history from outside', () => {
  test('an import that does not all fit asks first, in a dialog of its own, and adds only the latest', async () => {
    const now = Date.now();
    const snapshot = (id, profileId, hoursAgo, kills) => ({
      id,
      profileId,
      capturedAt: new Date(now - hoursAgo * 3_600_000).toISOString(),
      modes: { solo: { kills, matches: kills } },
    });
    const createdAt = new Date(now - 200 * DAY_MS).toISOString();
    const profiles = [{ id: PROFILE_ID, epicName: 'Brakko', createdAt }];
    const nova = { id: '00000000-0000-4000-8000-00000000000e', epicName: 'Nova', createdAt };
    // With the refresh at start, 1,999 snapshots of the user's own, each different. The file's
    // player, spaced out to its first and latest snapshots, needs two places: one is offered.
    const kept = Array.from({ length: 1998 }, (_, i) => snapshot(`k${i}`, PROFILE_ID, 3000 - i, i));
    const theirs = Array.from({ length: 5 }, (_, i) => snapshot(`t${i}`, nova.id, 10 - i, i));
    const file = JSON.stringify({
      velkorExport: { version: 1 },
      profiles: [nova],
      snapshots: theirs,
    });
    const { context, page, errors } = await openApp({
      record: { profiles, snapshots: kept, autoRefreshMinutes: 15 },
    });
    const storedIds = () =>
      page.evaluate(
        (key) => JSON.parse(localStorage.getItem(key)).snapshots.map((s) => s.id),
        STORE_KEY,
      );
    await page.waitForFunction(
      (key) => JSON.parse(localStorage.getItem(key)).snapshots.length === 1999,
      STORE_KEY,
    );

    await page.getByRole('button', { name: 'Réglages' }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Importer' }).click();
    await (
      await chooser
    ).setFiles({ name: 'export.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    const question = page.getByRole('alertdialog');
    await question.waitFor();
    assert.match(await question.textContent(), /seul le plus récent tient/);
    assert.equal(await focused(page), 'Annuler');
    assert.equal(await page.locator('.modal').count(), 1);
    await screenshot(page, 'import-question');
    assert.equal((await storedIds()).length, 1999);

    await question.getByRole('button', { name: 'Ajouter ce relevé' }).click();
    await page.getByRole('status').filter({ hasText: '1 relevé ajouté' }).waitFor();
    const ids = await storedIds();
    assert.equal(ids.length, 2000);
    assert.deepEqual(
      ids.filter((id) => id.startsWith('t')),
      ['t4'],
    );
    assert.equal(ids.filter((id) => id.startsWith('k')).length, 1998);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
