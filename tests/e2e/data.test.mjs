// The user's history in the real program: one program per data folder, the daily backup, and
// an export from one data folder imported into a fresh one.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../browser/support/fixtures.mjs';
import { startFakeBackend } from '../browser/support/servers.mjs';
import {
  drivePage,
  execute,
  invoke,
  makeHome,
  NO_SESSION_BUS_NOTICE,
  reloadWithStored,
  startSessionBus as startBus,
  startVelkor,
  useStage,
  waitFor,
} from './harness.mjs';

// The windows the window manager manages under that title: one per program showing one.
function velkorWindows(display) {
  const list = spawnSync('wmctrl', ['-l'], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  }).stdout;
  return list.split('\n').filter((row) => / Velkor$/.test(row)).length;
}

const ended = (app) =>
  new Promise((resolve) =>
    app.child.once('exit', (code, signal) => resolve({ app, code, signal })),
  );

const reloadWith = (driver, record) => reloadWithStored(driver, STORE_KEY, JSON.stringify(record));

const snapshotCount = (driver) =>
  execute(driver, `return JSON.parse(localStorage.getItem(arguments[0])).snapshots.length;`, [
    STORE_KEY,
  ]);

// Presses a button found by its text or its label.
const press = (driver, text) =>
  execute(
    driver,
    `const button = [...document.querySelectorAll('button')].find((candidate) =>
       candidate.textContent.trim() === arguments[0] ||
       candidate.getAttribute('aria-label') === arguments[0]);
     if (!button) return false;
     button.click();
     return true;`,
    [text],
  );

const statusLine = (driver) =>
  execute(driver, `return document.querySelector('.transfer-status')?.textContent ?? '';`);

const dashboard = (driver) =>
  execute(
    driver,
    `return [...document.querySelectorAll('.welcome h1, .stat-grid, .performance')]
       .map((element) => element.textContent).join(' | ');`,
  );

describe('the user’s history', () => {
  let display;
  let backend;
  const answers = new Map();

  useStage(
    {
      windowManager: true,
      // No answer for the stored player: a refresh fails and the figures stay those stored.
      backend: () => startFakeBackend(answers),
      velkor: false,
    },
    (stage) => ({ display, backend } = stage),
  );

  test('two starts at once on the same data: one window, one writer; a refresh in between is kept', async () => {
    const home = makeHome();
    const bus = await startBus();
    const env = {
      ...home.env,
      VELKOR_BACKEND_URL: `${backend.url}/`,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    };
    const running = [];
    let driver;
    try {
      const pair = await Promise.all([
        startVelkor({ display: display.display, env }),
        startVelkor({ display: display.display, env }),
      ]);
      running.push(...pair);
      const first = await Promise.race(pair.map(ended));
      assert.equal(first.code, 0);
      assert.equal(first.signal, null);
      const primary = pair.find((app) => app !== first.app);
      driver = await drivePage(primary);
      assert.equal(velkorWindows(display.display), 1);
      assert.equal(primary.rawOutput().stderr.includes(NO_SESSION_BUS_NOTICE), false);

      await reloadWith(driver, storedRecord({ count: 2 }));
      const later = await startVelkor({ display: display.display, env, automation: false });
      running.push(later);
      assert.deepEqual(await later.exited(), { code: 0, signal: null });
      assert.equal(velkorWindows(display.display), 1);

      // A refresh after the later start, answered this time, is kept by the one writer.
      const before = await snapshotCount(driver);
      answers.set('Brakko', [200, BRAKKO_ANSWER]);
      assert.ok(await press(driver, 'Rafraîchir'));
      await waitFor(async () => (await snapshotCount(driver)) === before + 1, {
        what: 'the refresh to be stored',
      });
      answers.delete('Brakko');
      await invoke(driver, 'plugin:window|close', {}).catch(() => null);
      await driver.stop();
      driver = undefined;
      assert.deepEqual(await primary.exited(), { code: 0, signal: null });

      const next = await startVelkor({ display: display.display, env });
      running.push(next);
      driver = await drivePage(next);
      assert.equal(await snapshotCount(driver), before + 1);
    } finally {
      await driver?.stop();
      for (const app of running) await app.stop();
      bus.stop();
      home.remove();
    }
  });

  // Any program on the bus may hold the program's name first; it once ended every start at
  // once, silently, and was handed the launcher's working directory.
  test('a name held first by a program that is not Velkor: it starts anyway and says why', async (t) => {
    const peer = process.env.VELKOR_BUS_PEER;
    if (!peer) {
      t.skip('VELKOR_BUS_PEER names no program to hold the name');
      return;
    }
    const home = makeHome();
    const bus = await startBus();
    const env = { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const dataFolder = join(home.env.XDG_DATA_HOME, 'com.velkor.app');
    const digest = createHash('sha256').update(dataFolder).digest('hex').slice(0, 16);
    const name = `com.velkor.app.d${digest}`;
    const squatter = spawn(peer, ['gapplication', name], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let heard = '';
    squatter.stdout.on('data', (chunk) => (heard += chunk));
    let app;
    try {
      await waitFor(() => heard.startsWith('ready\n'), { what: 'the name to be held' });
      app = await startVelkor({ display: display.display, env, automation: false });
      await waitFor(() => velkorWindows(display.display) === 1, { what: 'the window' });
      const { stderr } = app.rawOutput();
      assert.ok(
        stderr.startsWith(
          `Velkor: the session bus name ${name} is held by process ${squatter.pid}, which does not answer as Velkor (`,
        ),
        stderr,
      );
      assert.ok(
        stderr.endsWith(
          '; starting anyway, so a second start on the same data will not be detected\n',
        ),
        stderr,
      );
      // It was asked who it is, and was sent nothing else.
      assert.equal(heard, 'ready\ncom.velkor.Instance.Identify ()\n');
    } finally {
      await app?.stop();
      squatter.kill('SIGKILL');
      bus.stop();
      home.remove();
    }
  });

  test('an export from one data folder, imported into a fresh one, shows the same dashboard', async () => {
    const files = mkdtempSync(join(tmpdir(), 'velkor-export-'));
    const exportPath = join(files, 'historique.json');
    const source = makeHome();
    const target = makeHome();
    const running = [];
    let driver;
    try {
      const backendEnv = { VELKOR_BACKEND_URL: `${backend.url}/` };
      const first = await startVelkor({
        display: display.display,
        env: { ...source.env, ...backendEnv, VELKOR_TEST_SAVE_PATH: exportPath },
      });
      running.push(first);
      driver = await drivePage(first);
      await reloadWith(driver, storedRecord({ count: 3 }));
      const shown = await dashboard(driver);
      assert.match(shown, /Brakko/);

      // The start-up save of a history made the day's backup, the user's alone.
      const day = new Date();
      const stamp = [day.getFullYear(), day.getMonth() + 1, day.getDate()]
        .map((n) => String(n).padStart(2, '0'))
        .join('-');
      const backup = join(
        source.env.XDG_DATA_HOME,
        'com.velkor.app',
        'backups',
        `velkor-${stamp}.json`,
      );
      await waitFor(() => existsSync(backup), { what: 'the day’s backup' });
      assert.equal(statSync(backup).mode & 0o777, 0o600);
      assert.equal(JSON.parse(readFileSync(backup, 'utf8')).snapshots.length, 3);

      assert.ok(await press(driver, 'Réglages'));
      assert.ok(await press(driver, 'Exporter l’historique'));
      await waitFor(async () => (await statusLine(driver)) === 'Historique exporté.', {
        what: 'the export',
      });
      assert.equal(statSync(exportPath).mode & 0o777, 0o600);
      const exported = JSON.parse(readFileSync(exportPath, 'utf8'));
      assert.equal(exported.velkorExport.version, 1);
      assert.equal(exported.snapshots.length, 3);
      await driver.stop();
      driver = undefined;
      await first.stop();

      const second = await startVelkor({
        display: display.display,
        env: { ...target.env, ...backendEnv, VELKOR_TEST_OPEN_PATH: exportPath },
      });
      running.push(second);
      driver = await drivePage(second);
      assert.equal(await snapshotCount(driver), 0);
      assert.ok(await press(driver, 'Réglages'));
      assert.ok(await press(driver, 'Importer'));
      await waitFor(async () => (await statusLine(driver)).startsWith('Import terminé'), {
        what: 'the import',
      });
      assert.equal(
        await statusLine(driver),
        'Import terminé : 1 profil ajouté, 3 relevés ajoutés.',
      );
      assert.ok(await press(driver, 'Enregistrer'));
      await waitFor(async () => (await dashboard(driver)) === shown, {
        what: 'the same dashboard',
      });
      assert.equal(await snapshotCount(driver), 3);
    } finally {
      await driver?.stop();
      for (const app of running) await app.stop();
      source.remove();
      target.remove();
      rmSync(files, { recursive: true, force: true });
    }
  });
});
