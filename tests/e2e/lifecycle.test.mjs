// Start-up and exit of the real program: start-up failures, the window manager's close, and
// the page's local storage kept from one run to the next.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBackend } from './backend.mjs';
import {
  evaluate,
  execute,
  makeHome,
  openVelkor,
  startDisplay,
  startVelkor,
  waitFor,
  windowProperties,
} from './harness.mjs';

// The pid of a velkor process (other than `except`) whose environment names this data folder.
function findVelkor(dataHome, except) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).endsWith('/velkor')) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`XDG_DATA_HOME=${dataHome}`)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

// Has the page end the program through the bridge, whose answer never comes; resolves to how
// the program ended.
async function endFromPage({ app, driver }, command, args) {
  await execute(
    driver,
    `const [command, args] = arguments;
     globalThis.__VELKOR__.invoke(command, ...(args ? [args] : []));
     return null;`,
    [command, args ?? null],
  ).catch(() => null);
  const ended = await app.exited();
  await driver.stop();
  return ended;
}

describe('start-up and exit', () => {
  let display;

  before(async () => {
    display = await startDisplay({ windowManager: true });
  });

  after(async () => {
    await display?.stop();
  });

  test('without a display it fails with status 101 and says why', async () => {
    const home = makeHome();
    try {
      const app = await startVelkor({ display: null, env: home.env, automation: false });
      assert.deepEqual(await app.exited(), { code: 101, signal: null });
      assert.deepEqual(app.output(), {
        stdout: '',
        stderr: 'failed to run Velkor: cannot open a display: DISPLAY is not set\n',
      });
    } finally {
      home.remove();
    }
  });

  test('a data folder that cannot be made fails with status 101', async () => {
    const home = makeHome();
    try {
      mkdirSync(home.env.XDG_DATA_HOME, { recursive: true });
      writeFileSync(join(home.env.XDG_DATA_HOME, 'com.velkor.app'), 'not a folder');
      const app = await startVelkor({ display: display.display, env: home.env, automation: false });
      assert.deepEqual(await app.exited(), { code: 101, signal: null });
      const { stdout, stderr } = app.output();
      assert.equal(stdout, '');
      assert.match(
        stderr,
        /^failed to run Velkor: cannot create the data folder .*com\.velkor\.app: .+\n$/,
      );
    } finally {
      home.remove();
    }
  });

  test('the window manager’s close ends the program with status 0', async () => {
    const home = makeHome();
    try {
      const app = await startVelkor({ display: display.display, env: home.env, automation: false });
      await waitFor(
        () => windowProperties(display.display, 'Velkor', ['WM_STATE'])?.props.includes('Normal'),
        {
          what: 'the window',
        },
      );
      spawnSync('wmctrl', ['-c', 'Velkor'], { env: { ...process.env, DISPLAY: display.display } });
      assert.deepEqual(await app.exited(), { code: 0, signal: null });
      assert.deepEqual(app.output(), { stdout: '', stderr: '' });
      assert.ok(existsSync(join(home.env.XDG_DATA_HOME, 'com.velkor.app')));
    } finally {
      home.remove();
    }
  });

  test('the process component exits with the given status, and restart starts the program anew', async () => {
    const home = makeHome();
    try {
      const first = await openVelkor({ display: display.display, home });
      assert.deepEqual(await endFromPage(first, 'plugin:process|exit', { code: 3 }), {
        code: 3,
        signal: null,
      });

      const second = await openVelkor({ display: display.display, home });
      assert.deepEqual(await endFromPage(second, 'plugin:process|restart'), {
        code: 0,
        signal: null,
      });
      // The new instance is the same program with the same data folder: find it by both.
      const successor = await waitFor(
        () => findVelkor(home.env.XDG_DATA_HOME, second.app.child.pid),
        {
          what: 'the restarted program',
        },
      );
      try {
        await waitFor(
          () => windowProperties(display.display, 'Velkor', ['WM_STATE'])?.props.includes('Normal'),
          {
            what: 'the restarted window',
          },
        );
      } finally {
        process.kill(successor, 'SIGTERM');
        await waitFor(() => !existsSync(`/proc/${successor}`), {
          what: 'the restarted program to end',
        });
      }
    } finally {
      home.remove();
    }
  });

  test('local storage written in one run is read in the next, and the page uses the bridge', async () => {
    const home = makeHome();
    const backend = await startBackend();
    const record = {
      profiles: [
        {
          id: '5b0e8c1e-3c0a-4e8e-9a43-0c6f1f6f6a11',
          epicName: 'E2E Player',
          createdAt: '2026-12-15T10:00:00.000Z',
        },
      ],
      snapshots: [],
      autoRefreshMinutes: 0,
    };
    const run = () =>
      openVelkor({ display: display.display, home, env: { VELKOR_BACKEND_URL: backend.url } });
    const close = async (run) =>
      assert.deepEqual(await endFromPage(run, 'plugin:window|close'), { code: 0, signal: null });
    try {
      const first = await run();
      await execute(
        first.driver,
        `localStorage.setItem('velkor:data:v1', arguments[0]); return null;`,
        [JSON.stringify(record)],
      );
      await close(first);

      const second = await run();
      const stored = JSON.parse(
        await execute(second.driver, `return localStorage.getItem('velkor:data:v1');`),
      );
      assert.deepEqual(
        stored.profiles.map((profile) => profile.epicName),
        ['E2E Player'],
      );
      // The page refreshes its selected profile at start. It asked the host (no Origin header,
      // the request comes from the host's own HTTP client), so its script saw the bridge's
      // marker from its very first line.
      await waitFor(
        () => backend.requests.find((request) => request.url === '/v1/stats/E2E%20Player'),
        {
          what: 'the refresh at start',
        },
      );
      const refresh = backend.requests.find((request) => request.url === '/v1/stats/E2E%20Player');
      assert.equal(refresh.headers.origin, undefined);
      assert.equal(
        await evaluate(second.driver, `return typeof globalThis.__VELKOR__.invoke;`),
        'function',
      );
      await close(second);
    } finally {
      await backend.close();
      home.remove();
    }
  });
});
