// Mode-switch and start-work benchmark of the page inside the Velkor host (WebKitGTK), run by
// hand under its own Xvfb:
//
//   node bench/shell/mode_switch_bench.mjs [--launches 3] [--switches 30]
//
// (VELKOR_BINARY picks the program, build-test/src/app/velkor by default; VELKOR_BENCH_SNAPSHOTS
// the record's length.)
//
// The start-up benchmark's record (2,000 snapshots over three profiles, the first selected) is
// stored first, through the program's own page. The program is then started --launches times on
// it. Each time, once the dashboard shows its K/D curve and the refresh at start is over, the
// sidebar's mode buttons (Solo, Duos, Vue globale, in turn) are clicked through WebDriver, as a
// user's pointer would, --switches times. A switch is timed in the page, from the click event's
// time stamp to two animation frames after the K/D curve's path changed (the frame that shows
// the new curve is then on screen, as the host's first-paint report counts it). The first
// switch to each mode after a start is reported apart from the warm ones that follow.
//
// Also reported, per launch: the page's own start-up measures (reading the stored record, the
// save at start, the day's backup: performance entries named "velkor:...") and the CPU time of
// the web process's main thread from exec to the frame with the curve, which other processes on
// a shared machine barely change. The same CPU time is given per warm switch, averaged (the
// kernel counts it in 10 ms ticks).
//
// The backend and the update endpoint are a closed loopback port: nothing leaves the machine.
import { readdirSync, readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  attachDriver,
  evaluate,
  execute,
  makeHome,
  startDisplay,
  startVelkor,
  waitFor,
  waitForPage,
} from '../../tests/e2e/harness.mjs';
import { seedVelkor, SNAPSHOTS } from './seed_store.mjs';

const { values: options } = parseArgs({
  options: {
    launches: { type: 'string', default: '3' },
    switches: { type: 'string', default: '30' },
  },
});
const LAUNCHES = Number(options.launches);
const SWITCHES = Number(options.switches);
const MODES = ['Solo', 'Duos', 'Vue globale'];
const CLOSED = { backend: 'http://127.0.0.1:9', updates: 'https://127.0.0.1:9/latest.json' };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const TICK_MS = 10; // USER_HZ is 100 on Linux

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(values) {
  if (values.length === 0) return 'no value';
  const f = (v) => v.toFixed(1);
  return `p50 ${f(percentile(values, 50))} ms, p95 ${f(percentile(values, 95))} ms, max ${f(Math.max(...values))} ms (n=${values.length})`;
}

/** Ticks of CPU the thread has used (user + system). */
function threadTicks(pid, tid = pid) {
  const fields = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function webProcessOf(hostPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [name, rest] = [stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), stat];
      const parent = Number(rest.slice(rest.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === hostPid && name.startsWith('WebKitWebProces')) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/**
 * Arms a watch that resolves `__switchPainted` with, for the next click: the time from its event
 * to the frame with the new curve painted, to the DOM holding the new curve (the page's script:
 * handlers, React, the chart's geometry), and from there to the first animation frame (waiting for it).
 */
const WATCH_NEXT_SWITCH = `
  const curve = () => document.querySelector('.kd-curve')?.getAttribute('d') ?? '';
  const before = curve();
  window.__switchPainted = new Promise((resolve) => {
    document.addEventListener('click', (event) => {
      const start = event.timeStamp;
      const changed = () => {
        const shown = performance.now();
        requestAnimationFrame(() => {
          const frame = performance.now();
          requestAnimationFrame(() =>
            resolve([performance.now() - start, shown - start, frame - shown]));
        });
      };
      if (curve() !== before) return changed();
      const watcher = new MutationObserver(() => {
        if (curve() === before) return;
        watcher.disconnect();
        changed();
      });
      watcher.observe(document, { childList: true, subtree: true, attributes: true });
    }, { capture: true, once: true });
  });
  return null;`;

async function modeButton(driver, label) {
  const found = await driver.session('POST', '/element', {
    using: 'xpath',
    value: `//aside[contains(@class,'sidebar')]//button[normalize-space(.)='${label}']`,
  });
  return found[ELEMENT];
}

/** Start-up measures of the page, in ms, by name. */
const START_MEASURES = `
  return performance.getEntriesByType('measure')
    .filter((entry) => entry.name.startsWith('velkor:'))
    .map((entry) => [entry.name, entry.duration]);`;

async function oneLaunch(display, home, number, results) {
  const app = await startVelkor({
    display,
    env: {
      ...home.env,
      VELKOR_BACKEND_URL: CLOSED.backend,
      VELKOR_TEST_UPDATER_ENDPOINT: CLOSED.updates,
      VELKOR_REPORT_FIRST_PAINT: '1',
    },
  });
  let driver;
  try {
    // The main thread's CPU up to the frame with the curve, read as soon as it is reported.
    const web = await waitFor(() => webProcessOf(app.child.pid), { what: 'the web process' });
    const curveTicks = await waitFor(
      () => (app.output().stdout.includes('velkor-curve-paint') ? threadTicks(web) : null),
      { what: 'the curve', interval: 5 },
    );
    results.startCpu.push(curveTicks * TICK_MS);
    driver = await attachDriver(app.inspectorPort);
    await waitForPage(driver);
    // The refresh at start must be over, or its drawing lands inside a measured switch.
    await waitFor(
      () => execute(driver, `return !document.querySelector('.topbar .primary-btn:disabled');`),
      { what: 'the refresh at start to end' },
    );
    await sleep(1000);
    for (const [name, ms] of await execute(driver, START_MEASURES)) {
      (results.measures[name] ??= []).push(ms);
    }
    const buttons = {};
    for (const label of MODES) buttons[label] = await modeButton(driver, label);
    let warmTicks = 0;
    for (let n = 0; n < SWITCHES; n++) {
      const label = MODES[n % MODES.length];
      await execute(driver, WATCH_NEXT_SWITCH);
      const ticksBefore = threadTicks(web);
      await driver.session('POST', `/element/${buttons[label]}/click`, {});
      const [ms, script, wait] = await evaluate(driver, 'return await window.__switchPainted;');
      if (n >= MODES.length) {
        warmTicks += threadTicks(web) - ticksBefore;
        results.warmScript.push(script);
        results.warmWait.push(wait);
      }
      (n < MODES.length ? results.first : results.warm).push(ms);
      if (process.env.VERBOSE) {
        console.log(
          `launch ${number} switch ${n + 1} ${label}: ${ms.toFixed(1)} ms ` +
            `(script ${script.toFixed(1)}, to next frame ${wait.toFixed(1)})`,
        );
      }
    }
    results.warmCpu.push((warmTicks * TICK_MS) / Math.max(1, SWITCHES - MODES.length));
  } finally {
    await driver?.stop();
    await app.stop();
  }
}

async function main() {
  const display = await startDisplay();
  const home = makeHome();
  const results = {
    first: [],
    warm: [],
    warmScript: [],
    warmWait: [],
    startCpu: [],
    warmCpu: [],
    measures: {},
  };
  try {
    await seedVelkor({
      ...process.env,
      ...home.env,
      DISPLAY: display.display,
      VELKOR_BACKEND_URL: CLOSED.backend,
      VELKOR_TEST_UPDATER_ENDPOINT: CLOSED.updates,
    });
    for (let launch = 1; launch <= LAUNCHES; launch++) {
      await oneLaunch(display.display, home, launch, results);
    }
  } finally {
    await display.stop();
    home.remove();
  }
  const f = (values) => values.map((v) => v.toFixed(0)).join(', ');
  const snapshots = SNAPSHOTS.toLocaleString('en');
  console.log(
    `WebKitGTK in the host, ${snapshots} snapshots, ${LAUNCHES} launches, ${SWITCHES} switches each`,
  );
  console.log(
    `mode switch, click to new curve painted, first to each mode: ${summary(results.first)}`,
  );
  console.log(`mode switch, click to new curve painted, warm: ${summary(results.warm)}`);
  console.log(`  of which click to the new curve in the DOM: ${summary(results.warmScript)}`);
  console.log(`  then to the next animation frame: ${summary(results.warmWait)}`);
  console.log(
    `web process main thread CPU per warm switch (ms, per launch): ${f(results.warmCpu)}`,
  );
  console.log(
    `web process main thread CPU, exec to curve painted (ms, per launch): ${f(results.startCpu)}`,
  );
  for (const [name, values] of Object.entries(results.measures)) {
    console.log(`${name} (ms, per launch): ${values.map((v) => v.toFixed(1)).join(', ')}`);
  }
}

await main();
