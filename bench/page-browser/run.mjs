// Page benchmark, run by hand:  node bench/page-browser/run.mjs
// Sizes of the built script and style sheet (raw and Brotli), then in Debian's Chromium with a
// stored record of 2,000 snapshots: navigation to the dashboard's first paint, and mode switches
// from click to painted.
/* global document, MutationObserver, requestAnimationFrame, window -- page.evaluate callbacks */
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync } from 'node:zlib';
import { launchChromium, newContext } from '../../tests/browser/support/browser.mjs';
import { DIST, ROOT, ensureBuilt } from '../../tests/browser/support/build.mjs';
import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../../tests/browser/support/fixtures.mjs';
import { serveDirectory, startFakeBackend } from '../../tests/browser/support/servers.mjs';

const LOADS = 10;
const SWITCHES = 40;
// The first switches run code the JIT has not optimised yet; they are timed but reported apart.
const WARM_UP = 9;
const MODES = ['Solo', 'Duos', 'Vue globale'];

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(measured) {
  const values = measured.filter(Number.isFinite);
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

/** Resolves, in the page, once the dashboard's stat grid has been painted the first time. */
function watchFirstDashboardPaint() {
  window.__dashboardPainted = new Promise((resolve) => {
    const seen = () => {
      if (!document.querySelector('.stat-grid')) return false;
      // The frame that shows the grid is painted before a task queued from its rAF runs.
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      return true;
    };
    new MutationObserver((_changes, observer) => seen() && observer.disconnect()).observe(
      document,
      { childList: true, subtree: true },
    );
  });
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

  const loads = [];
  const contentful = [];
  const switches = [];
  try {
    for (let i = 0; i < LOADS; i++) {
      const { context } = await newContext(browser, backend.url);
      await context.addInitScript(
        ([key, text]) => localStorage.setItem(key, text),
        [STORE_KEY, record],
      );
      await context.addInitScript(watchFirstDashboardPaint);
      const page = await context.newPage();
      await page.goto(site.url);
      loads.push(await page.evaluate(() => window.__dashboardPainted));
      contentful.push(
        await page.evaluate(
          () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        ),
      );

      if (i === LOADS - 1) {
        // The refresh at start must be over, or its re-render lands inside a measured switch.
        await page.waitForFunction(() => !document.querySelector('.primary-btn:disabled'));
        await page.waitForTimeout(2000);
        for (let n = 0; n < WARM_UP + SWITCHES; n++) {
          await page.evaluate(() => {
            window.__switchPainted = new Promise((resolve) => {
              document.addEventListener(
                'click',
                (event) => {
                  const start = event.timeStamp;
                  requestAnimationFrame(() =>
                    setTimeout(() => resolve(performance.now() - start), 0),
                  );
                },
                { capture: true, once: true },
              );
            });
          });
          const label = MODES[n % MODES.length];
          await page.locator('.sidebar').getByRole('button', { name: label, exact: true }).click();
          switches.push(await page.evaluate(() => window.__switchPainted));
        }
        await page.screenshot({ path: join(ROOT, 'artifacts', 'bench-2000-snapshots.png') });
      }
      await context.close();
    }
  } finally {
    await browser.close();
    await site.close();
    await backend.close();
  }

  console.log(`navigation to dashboard painted: ${summary(loads)}`);
  console.log(`navigation to first contentful paint: ${summary(contentful)}`);
  console.log(
    `mode switch, click to painted, first ${WARM_UP}: ${summary(switches.slice(0, WARM_UP))}`,
  );
  console.log(`mode switch, click to painted, then: ${summary(switches.slice(WARM_UP))}`);
  if (process.env.VERBOSE)
    console.log(switches.map((ms, n) => `${MODES[n % MODES.length]} ${ms.toFixed(0)}`).join(', '));
}

await main();
