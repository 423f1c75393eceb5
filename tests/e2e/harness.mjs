// Runs the real Velkor host under Xvfb and drives it through WebKit's WebDriver.
//
// Every run gets its own X display, its own data folders and its own ports, and takes all of
// it down again, so the tests can run side by side with anything else.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

export const velkorBinary = process.env.VELKOR_BINARY ?? 'build-test/src/app/velkor';
export const distDir = process.env.VELKOR_DIST_DIR ?? 'dist';
export const artifactsDir = process.env.VELKOR_ARTIFACTS_DIR ?? 'artifacts';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(
  condition,
  { timeout = 20_000, interval = 50, what = 'condition' } = {},
) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

function killGroup(child, signal = 'SIGTERM') {
  if (child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(child.pid, signal);
    } catch {
      // gone already
    }
  }
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

async function stop(child, timeout = 5_000) {
  if (!child) return;
  killGroup(child, 'SIGTERM');
  const done = await Promise.race([exited(child), sleep(timeout).then(() => null)]);
  if (!done) {
    killGroup(child, 'SIGKILL');
    await exited(child);
  }
}

// An Xvfb server on a display it picks itself (-displayfd), optionally with openbox on it.
export async function startDisplay({ windowManager = false } = {}) {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  const display = `:${number}`;
  let wm = null;
  if (windowManager) {
    wm = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: display },
      stdio: 'ignore',
    });
    await waitFor(() => rootProperty(display, '_NET_SUPPORTING_WM_CHECK').includes('window id'), {
      what: 'openbox',
    });
  }
  return {
    display,
    async stop() {
      await stop(wm);
      await stop(xvfb);
    },
  };
}

function rootProperty(display, name) {
  const result = spawnSync('xprop', ['-root', name], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  });
  return result.stdout ?? '';
}

// Properties of the X window whose WM_NAME is `title`.
export function windowProperties(display, title, names) {
  const env = { ...process.env, DISPLAY: display };
  const info = spawnSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' }).stdout;
  const line = info.split('\n').find((entry) => entry.trim().split(/\s+/)[1] === `"${title}":`);
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  const props = spawnSync('xprop', ['-id', id, ...names], { env, encoding: 'utf8' }).stdout;
  const geometry = spawnSync('xwininfo', ['-id', id], { env, encoding: 'utf8' }).stdout;
  return { id, props, geometry };
}

// A private session bus for the run, as dbus-run-session would give.
export async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let text = '';
  daemon.stdout.on('data', (chunk) => (text += chunk));
  await waitFor(() => text.includes('\n'), { what: 'the session bus' });
  return {
    address: text.trim(),
    stop: () => daemon.kill('SIGTERM'),
  };
}

// A fresh home for one run: data and cache folders the program makes its own inside.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'velkor-e2e-'));
  return {
    path: home,
    env: {
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
    },
    remove() {
      // WebKit's helper processes of a run that just ended may still be finishing their writes,
      // for seconds on a busy machine.
      rmSync(home, { recursive: true, force: true, maxRetries: 40, retryDelay: 200 });
    },
  };
}

// What the program says on the error stream when it runs without a session bus (as under the
// tests, unless one is started for them): it then cannot tell that it already runs.
export const NO_SESSION_BUS_NOTICE =
  'Velkor: no D-Bus session bus, so a second start cannot be detected; starting anyway\n';

// Starts velkor itself (so that its exit status can be read) with automation on.
export async function startVelkor({ display, env = {}, automation = true, args = [] }) {
  const inspectorPort = automation ? await freePort() : null;
  const childEnv = {
    ...process.env,
    DISPLAY: display,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...env,
  };
  if (display === null) delete childEnv.DISPLAY;
  if (automation) childEnv.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
  const child = spawn(velkorBinary, [...(automation ? ['--automation'] : []), ...args], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return {
    child,
    inspectorPort,
    // The output, less the notice of a missing session bus.
    output: () => ({ stdout, stderr: stderr.replace(NO_SESSION_BUS_NOTICE, '') }),
    rawOutput: () => ({ stdout, stderr }),
    // Resolves to {code, signal} once the program has ended; fails if it has not in time.
    exited: async (timeout = 20_000) => {
      const done = await Promise.race([exited(child), sleep(timeout).then(() => null)]);
      if (!done) throw new Error(`velkor did not exit within ${timeout} ms`);
      return done;
    },
    stop: () => stop(child),
  };
}

// WebKitWebDriver attached to a running velkor through its inspector port.
export async function attachDriver(inspectorPort) {
  const port = await freePort();
  const driver = spawn(
    'WebKitWebDriver',
    [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`],
    {
      stdio: 'ignore',
    },
  );
  const base = `http://127.0.0.1:${port}`;
  let session;
  const request = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(answer.value)}`);
    }
    return answer.value;
  };
  try {
    await waitFor(
      async () => {
        try {
          const response = await fetch(`${base}/status`);
          return response.ok;
        } catch {
          return false;
        }
      },
      { what: 'WebKitWebDriver' },
    );
    session = await waitFor(
      async () => {
        try {
          return await request('POST', '/session', {
            capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { args: [] } } },
          });
        } catch {
          return null;
        }
      },
      { what: 'a WebDriver session', interval: 250 },
    );
  } catch (error) {
    await stop(driver);
    throw error;
  }
  const id = session.sessionId;
  return {
    request,
    session: (method, path, body) => request(method, `/session/${id}${path}`, body),
    async stop() {
      try {
        await request('DELETE', `/session/${id}`);
      } catch {
        // the program may have ended already
      }
      await stop(driver);
    },
  };
}

// Runs `body` in the page as an async function and returns its result.
export function execute(driver, body, args = []) {
  return driver.session('POST', '/execute/sync', { script: body, args });
}

// Calls the bridge from the page; resolves to {ok, value} or {ok: false, error, kind}.
export function invoke(driver, command, args) {
  const script = `
    const [command, args, done] = arguments;
    globalThis.__VELKOR__.invoke(command, args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error, kind: typeof error }));`;
  return driver.session('POST', '/execute/async', { script, args: [command, args] });
}

// Whether the packed page announces that its root view has rendered.
export function pageSetsReadyFlag() {
  const assets = join(distDir, 'assets');
  return readdirSync(assets)
    .filter((name) => name.endsWith('.js'))
    .some((name) => readFileSync(join(assets, name), 'utf8').includes('dataset.ready'));
}

// Waits until the page has rendered: the ready flag when the page sets one, the loaded
// document otherwise.
export async function waitForPage(driver) {
  const flag = pageSetsReadyFlag();
  await waitFor(
    () =>
      execute(
        driver,
        `return document.readyState === 'complete' &&
                (!arguments[0] || document.documentElement.dataset.ready === 'true');`,
        [flag],
      ).catch(() => false),
    { what: 'the page to be ready' },
  );
}

// A driver on a started program's page, once the page has rendered.
export async function drivePage(app) {
  const driver = await attachDriver(app.inspectorPort);
  try {
    await waitForPage(driver);
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return driver;
}

// Velkor with automation on, in a home of its own unless one is given, and a driver on its
// rendered page. stop() ends both and removes the home it made; a failed start leaves nothing
// running.
export async function openVelkor({ display, env = {}, home } = {}) {
  const ownHome = home === undefined;
  const used = home ?? makeHome();
  let app;
  let driver;
  try {
    app = await startVelkor({ display, env: { ...used.env, ...env } });
    driver = await drivePage(app);
  } catch (error) {
    await app?.stop();
    if (ownHome) used.remove();
    throw error;
  }
  return {
    app,
    driver,
    home: used,
    async stop() {
      await driver.stop();
      await app.stop();
      if (ownHome) used.remove();
    },
  };
}

// Registers, in the suite it is called in, the stage most suites stand on: a display of its own
// (with openbox when `windowManager`), the statistics backend `backend()` starts, if any, and,
// unless `velkor` is false, Velkor on that display with a driver on its page, `env(backend)`
// added to its environment. `ready(stage)` hands the suite what it uses once all is up. After
// the suite's tests all is taken down, the last started first, after a failed start too.
export function useStage(
  { windowManager = false, backend, velkor = true, env = () => ({}) },
  ready,
) {
  const stage = {};
  before(async () => {
    stage.display = await startDisplay({ windowManager });
    if (backend) stage.backend = await backend();
    if (velkor) {
      stage.velkor = await openVelkor({
        display: stage.display.display,
        env: env(stage.backend),
      });
    }
    ready(stage);
  });
  after(async () => {
    await stage.velkor?.stop();
    await stage.backend?.close();
    await stage.display?.stop();
  });
}

// Stores `value` under `key` in the page's local storage and waits until the page, reloaded
// on it, has rendered again.
export async function reloadWithStored(driver, key, value) {
  await execute(
    driver,
    `localStorage.setItem(arguments[0], arguments[1]); location.reload(); return null;`,
    [key, value],
  );
  await waitFor(() => execute(driver, `return !document.documentElement.dataset.ready;`), {
    what: 'the reload to begin',
  }).catch(() => null);
  await waitForPage(driver);
}

// Runs `body` as the body of an async function in the page and returns what it returns.
export async function evaluate(driver, body, args = []) {
  const script = `
    const done = arguments[arguments.length - 1];
    (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
      (value) => done({ value }),
      (error) => done({ thrown: String(error) }));`;
  const result = await driver.session('POST', '/execute/async', { script, args });
  if (result && 'thrown' in result) throw new Error(`page script failed: ${result.thrown}`);
  return result?.value;
}

// A PNG of the page. WebKit takes it from the next frame it draws, and an idle page under Xvfb
// draws none: a one-pixel element that flickers for a moment makes sure there is one.
export async function screenshot(driver) {
  await execute(
    driver,
    `const dot = document.createElement('div');
     dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
     document.body.append(dot);
     let frames = 0;
     const tick = () => {
       dot.style.opacity = String((frames++ % 2) * 0.01);
       if (frames < 120) requestAnimationFrame(tick);
       else dot.remove();
     };
     requestAnimationFrame(tick);
     return null;`,
  );
  return Buffer.from(await driver.session('GET', '/screenshot'), 'base64');
}

function openssl(args, cwd) {
  const result = spawnSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  if (result.status !== 0) throw new Error(`openssl ${args[0]} failed: ${result.stderr}`);
}

// A test CA and a certificate for 127.0.0.1 that it signed, made for this run only.
export function makeCertificates(dir) {
  writeFileSync(
    join(dir, 'server.ext'),
    'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n',
  );
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    [
      'req',
      '-x509',
      ...ec,
      '-keyout',
      'ca.key',
      '-out',
      'ca.pem',
      '-days',
      '1',
      '-subj',
      '/CN=Velkor e2e test CA',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-addext',
      'keyUsage=critical,keyCertSign,cRLSign',
    ],
    dir,
  );
  openssl(
    ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'],
    dir,
  );
  openssl(
    [
      'x509',
      '-req',
      '-in',
      'server.csr',
      '-CA',
      'ca.pem',
      '-CAkey',
      'ca.key',
      '-CAcreateserial',
      '-days',
      '1',
      '-out',
      'server.pem',
      '-extfile',
      'server.ext',
    ],
    dir,
  );
  return { ca: join(dir, 'ca.pem'), key: join(dir, 'server.key'), cert: join(dir, 'server.pem') };
}
