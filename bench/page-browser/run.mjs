// Page benchmark, run by hand:  node bench/page-browser/run.mjs
// (LOADS=n and SWITCHES=n change the counts; VERBOSE=1 lists every switch.)
// Sizes of the built script and style sheet (raw and Brotli), then in Debian's Chromium with a
// stored record of 2,000 snapshots: navigation to the dashboard's first paint, and mode switches
// from click to painted.
//
// What is timed is the page, not the harness: the record is stored and the browser window has
// finished starting before the navigation begins (a new Chromium window spends a couple of CPU
// seconds on its own tool bar pages, which on a two-core machine would otherwise be counted as
// the page's load), and "painted" means the frame after the one that shows the K/D curve for the
// figures asked for, not merely the first frame that has the stat grid.
//
// Each mode switch is reported three ways: until the main thread has painted the frame with the
// new curve (what the target is set on); the browser's Event Timing duration, which also counts
// rasterising and presenting that frame; and the main thread's CPU time, which other processes
// on a shared machine barely change, unlike the first two.
/* global document, MutationObserver, requestAnimationFrame, window -- page.evaluate callbacks */
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { brotliCompressSync } from 'node:zlib';
import { launchChromium, newContext } from '../../tests/browser/support/browser.mjs';
import { DIST, ROOT, ensureBuilt } from '../../tests/browser/support/build.mjs';
import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../../tests/browser/support/fixtures.mjs';
import { serveDirectory, startFakeBackend } from '../../tests/browser/support/servers.mjs';

const LOADS = Number(process.env.LOADS ?? 10);
const SWITCHES = Number(process.env.SWITCHES ?? 40);
// The first switches run code the JIT has not optimised yet; they are timed but reported apart.
const WARM_UP = 9;
const MODES = ['Solo', 'Duos', 'Vue globale'];
// A new window's own start-up work in Chromium lasts about two seconds of CPU.
const WINDOW_SETTLE_MS = 3000;
const SEED_PATH = '/__bench-seed';

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(measured) {
  const values = measured.filter(Number.isFinite);
  if (values.length === 0) return 'no value';
  const f = (v) => v.toFixed(1);
  return `median ${f(percentile(values, 50))} ms, p95 ${f(percentile(values, 95))} ms, max ${f(Math.max(...values))} ms (n=${values.length})`;
}

function reportSizes() {
  const assets = join(DIST, 'assets');
  for (const name of readdirSync(assets).filter((file) => /\.(js|css)$/.test(file))) {
    const bytes = readFileSync(join(assets, name));
    const brotli = brotliCompressSync(bytes).length;
    console.log(`${name}: ${bytes.length} bytes raw, ${brotli} bytes Brotli (quality 11)`);
  }
}

/**
 * Installed before the page's own script. `__paintedWhen(ready)` resolves with performance.now()
 * once a frame has been painted after `ready()` became true; `__painted.grid` and
 * `__painted.chart` use it for the first frame with the stat grid and with the K/D curve.
 * The browser's own figures are gathered too: the first contentful paint, and the Event Timing
 * duration of each click (from the event to the presentation of the next frame, in steps of
 * 8 ms; clicks under 16 ms are not reported).
 */
function installPaintWatch() {
  window.__contentfulPaint = new Promise((resolve) => {
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntriesByName('first-contentful-paint')[0];
      if (!entry) return;
      observer.disconnect();
      resolve(entry.startTime);
    }).observe({ type: 'paint', buffered: true });
  });
  window.__clickDurations = new Map();
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === 'click') window.__clickDurations.set(entry.startTime, entry.duration);
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });

  window.__paintedWhen = (ready) =>
    new Promise((resolve) => {
      // The frame a rAF callback belongs to is painted before a task queued from that callback.
      const painted = () =>
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now())));
      if (ready()) return painted();
      new MutationObserver((_changes, observer) => {
        if (!ready()) return;
        observer.disconnect();
        painted();
      }).observe(document, { childList: true, subtree: true, attributes: true });
    });
  window.__painted = {
    grid: window.__paintedWhen(() => document.querySelector('.stat-grid') !== null),
    chart: window.__paintedWhen(() => document.querySelector('.kd-curve') !== null),
  };
}

/**
 * `__switchPainted` resolves with the next click's time stamp and the time from it to the first
 * painted frame whose K/D curve differs from the one shown before the click.
 */
function watchNextSwitch() {
  const curve = () => document.querySelector('.kd-curve')?.getAttribute('d') ?? '';
  const before = curve();
  window.__switchPainted = new Promise((resolve) => {
    document.addEventListener(
      'click',
      (event) => {
        const start = event.timeStamp;
        window.__paintedWhen(() => curve() !== before).then((end) => resolve([start, end - start]));
      },
      { capture: true, once: true },
    );
  });
}

/** A context whose origin already stores the record and whose window has settled. */
async function preparedPage(browser, backendUrl, siteUrl, recordText) {
  const { context } = await newContext(browser, backendUrl);
  await context.route(`${siteUrl}${SEED_PATH}`, (route) =>
    route.fulfill({
      status: 200,
      contentType: 'text/html',
      body: '<!doctype html><title>seed</title>',
    }),
  );
  const page = await context.newPage();
  await page.goto(`${siteUrl}${SEED_PATH}`);
  await page.evaluate(([key, text]) => localStorage.setItem(key, text), [STORE_KEY, recordText]);
  await sleep(WINDOW_SETTLE_MS);
  await context.addInitScript(installPaintWatch);
  return { context, page };
}

/** The click's Event Timing duration; one too short to be reported counts as 16 ms. */
async function clickDuration(page, start) {
  try {
    await page.waitForFunction((at) => window.__clickDurations.has(at), start, { timeout: 250 });
  } catch {
    return 16;
  }
  return page.evaluate((at) => window.__clickDurations.get(at), start);
}

/**
 * CPU time the page's main thread has spent on its own work, leaving out the commands the
 * harness sends through DevTools. Unlike the times above, other processes on the machine
 * barely change it.
 */
async function pageCpuMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? NaN;
  return (value('ThreadTime') - value('DevToolsCommandDuration')) * 1000;
}

async function timeSwitches(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const painted = [];
  const presented = [];
  const cpu = [];
  for (let n = 0; n < WARM_UP + SWITCHES; n++) {
    await page.evaluate(watchNextSwitch);
    const label = MODES[n % MODES.length];
    const cpuBefore = await pageCpuMs(cdp);
    await page.locator('.sidebar').getByRole('button', { name: label, exact: true }).click();
    const [start, ms] = await page.evaluate(() => window.__switchPainted);
    cpu.push((await pageCpuMs(cdp)) - cpuBefore);
    painted.push(ms);
    presented.push(await clickDuration(page, start));
  }
  return { painted, presented, cpu };
}

async function main() {
  ensureBuilt();
  mkdirSync(join(ROOT, 'artifacts'), { recursive: true });
  reportSizes();

  const backend = await startFakeBackend(new Map([['Brakko', [200, BRAKKO_ANSWER]]]));
  const site = await serveDirectory(DIST);
  const browser = await launchChromium();
  const record = JSON.stringify(storedRecord({ count: 2000 }));
  console.log(`stored record: 2000 snapshots, ${record.length} characters`);

  const grids = [];
  const charts = [];
  const contentful = [];
  let switches = { painted: [], presented: [], cpu: [] };
  try {
    for (let i = 0; i < LOADS; i++) {
      const { context, page } = await preparedPage(browser, backend.url, site.url, record);
      await page.goto(site.url);
      grids.push(await page.evaluate(() => window.__painted.grid));
      charts.push(await page.evaluate(() => window.__painted.chart));
      // The entry is reported once the frame has been presented; a load that never reports it
      // counts as missing rather than stalling the run.
      contentful.push(
        await page.evaluate(() =>
          Promise.race([window.__contentfulPaint, new Promise((r) => setTimeout(r, 3000, NaN))]),
        ),
      );

      if (i === LOADS - 1) {
        // The refresh at start must be over, or its re-render lands inside a measured switch.
        await page.waitForFunction(() => !document.querySelector('.primary-btn:disabled'));
        await page.waitForTimeout(2000);
        switches = await timeSwitches(page);
        await page.screenshot({ path: join(ROOT, 'artifacts', 'bench-2000-snapshots.png') });
      }
      await context.close();
    }
  } finally {
    await browser.close();
    await site.close();
    await backend.close();
  }

  console.log(`navigation to dashboard painted (stat grid): ${summary(grids)}`);
  console.log(`navigation to dashboard painted with its K/D curve: ${summary(charts)}`);
  console.log(`navigation to first contentful paint (browser's own): ${summary(contentful)}`);
  const report = (what, times) => {
    console.log(`mode switch, ${what}, first ${WARM_UP}: ${summary(times.slice(0, WARM_UP))}`);
    console.log(`mode switch, ${what}, then: ${summary(times.slice(WARM_UP))}`);
  };
  report('click to new curve painted', switches.painted);
  report('click to next frame presented (Event Timing)', switches.presented);
  report('main-thread CPU time', switches.cpu);
  if (process.env.VERBOSE) {
    const modes = switches.painted.map((_, n) => MODES[n % MODES.length]);
    console.log(modes.map((mode, n) => `${mode} ${switches.painted[n].toFixed(0)}`).join(', '));
  }
}

await main();
