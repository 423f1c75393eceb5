// The update at start, end to end: the real host (0.1.4) under Xvfb finds 0.1.5 on a loopback
// HTTPS update server, downloads, verifies and installs it, and restarts into it.
//
// VELKOR_BINARY: the 0.1.4 test build. VELKOR_NEXT_BUILD_DIR: a test build configured with
// -DVELKOR_VERSION_OVERRIDE=0.1.5, which scripts/release.sh turns into the signed update.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';

const repo = resolve(import.meta.dirname, '../../..');
const running = resolve(process.env.VELKOR_BINARY ?? join(repo, 'build-test/src/app/velkor'));
const nextBuild = resolve(
  process.env.VELKOR_NEXT_BUILD_DIR ?? join(repo, 'build-test/tests/updater/next'),
);

const work = mkdtempSync(join(tmpdir(), 'velkor-update-e2e-'));
const installed = join(work, 'install', 'velkor');
const run = (program, args, options = {}) =>
  execFileSync(program, args, { stdio: 'pipe', ...options });

// A certificate authority for this run and a certificate it issued for 127.0.0.1.
function makeCertificates() {
  const file = (name) => join(work, name);
  writeFileSync(
    file('server.ext'),
    'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n',
  );
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', [
    'req',
    '-x509',
    ...ec,
    '-keyout',
    file('ca.key'),
    '-out',
    file('ca.pem'),
    '-days',
    '2',
    '-subj',
    '/CN=Velkor e2e test CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign',
  ]);
  run('openssl', [
    'req',
    ...ec,
    '-keyout',
    file('server.key'),
    '-out',
    file('server.csr'),
    '-subj',
    '/CN=127.0.0.1',
  ]);
  run('openssl', [
    'x509',
    '-req',
    '-in',
    file('server.csr'),
    '-CA',
    file('ca.pem'),
    '-CAkey',
    file('ca.key'),
    '-CAcreateserial',
    '-days',
    '2',
    '-out',
    file('server.pem'),
    '-extfile',
    file('server.ext'),
  ]);
  return {
    ca: file('ca.pem'),
    cert: readFileSync(file('server.pem')),
    key: readFileSync(file('server.key')),
  };
}

// The update server: the files set in `files`, with a log of what was asked and when.
async function startUpdateServer({ cert, key }) {
  const served = [];
  const files = new Map();
  const server = createServer({ cert, key }, (request, response) => {
    served.push({ url: request.url, at: Date.now() });
    const body = files.get(request.url);
    if (body === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'application/octet-stream' }).end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: (path) => `https://127.0.0.1:${server.address().port}${path}`,
    files,
    served,
    close: () => new Promise((done) => server.close(done)),
  };
}

// Processes whose executable is exactly `path`; the install folder belongs to this run alone.
function processesRunning(path) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === path;
      } catch {
        return false;
      }
    })
    .map(Number);
}

async function endProcess(pid) {
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (!alive()) return;
  process.kill(pid, 'SIGTERM');
  for (let i = 0; i < 50 && alive(); i += 1) await sleep(100);
  if (alive()) process.kill(pid, 'SIGKILL');
}

let harness;
let display;
let server;
const cleanups = [];

before(async () => {
  // The harness starts whatever VELKOR_BINARY names: here the copy the update replaces.
  process.env.VELKOR_BINARY = installed;
  harness = await import('../../e2e/harness.mjs');
  display = await harness.startDisplay();
});

after(async () => {
  for (const cleanup of cleanups.reverse()) {
    await cleanup().catch(() => {});
  }
  await server?.close();
  await display?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('2.5 s after start the page installs 0.1.5 and the program restarts into it', async () => {
  const { attachDriver, invoke, makeHome, startVelkor, waitFor, waitForPage } = harness;

  // The program as a user has it: 0.1.4, in a folder it may write to.
  mkdirSync(join(work, 'install'));
  copyFileSync(running, installed);
  chmodSync(installed, 0o755);

  // The signed 0.1.5 release, made by the release tool with a key pair made for this run.
  const certificates = makeCertificates();
  run('minisign', ['-G', '-W', '-p', join(work, 'test.pub'), '-s', join(work, 'test.key')]);
  server = await startUpdateServer(certificates);
  const out = join(work, 'release');
  run(
    join(repo, 'scripts/release.sh'),
    [
      '--build-dir',
      nextBuild,
      '--base-url',
      server.url('/0.1.5'),
      '--notes',
      'Corrections',
      '--out',
      out,
      // The program under test needs its test hooks to reach this loopback server.
      '--allow-test-build',
    ],
    {
      env: {
        ...process.env,
        VELKOR_UPDATER_SECRET_KEY: join(work, 'test.key'),
        VELKOR_UPDATER_PUBLIC_KEY: join(work, 'test.pub'),
      },
    },
  );
  const packageBytes = readFileSync(join(out, 'velkor-0.1.5-linux-x86_64'));
  server.files.set('/latest.json', readFileSync(join(out, 'latest.json')));
  server.files.set('/0.1.5/velkor-0.1.5-linux-x86_64', packageBytes);

  const home = makeHome();
  cleanups.push(async () => home.remove());
  const startedAt = Date.now();
  const app = await startVelkor({
    display: display.display,
    env: {
      ...home.env,
      VELKOR_BACKEND_URL: 'http://127.0.0.1:9',
      VELKOR_TEST_UPDATER_ENDPOINT: server.url('/latest.json'),
      VELKOR_TEST_UPDATER_CA: certificates.ca,
      VELKOR_TEST_UPDATER_PUBKEY: readFileSync(join(work, 'test.pub')).toString('base64'),
    },
  });
  cleanups.push(() => app.stop());
  const first = await attachDriver(app.inspectorPort);
  cleanups.push(() => first.stop());
  await waitForPage(first);
  assert.deepEqual(await invoke(first, 'plugin:app|version', {}), { ok: true, value: '0.1.4' });

  // The page checks 2.5 s after start, installs, then asks for the restart: this instance ends.
  assert.deepEqual(await app.exited(), { code: 0, signal: null });
  assert.deepEqual(
    server.served.map(({ url }) => url),
    ['/latest.json', '/0.1.5/velkor-0.1.5-linux-x86_64'],
  );
  assert.ok(
    server.served[0].at - startedAt >= 2_500,
    'the check comes 2.5 s after start, not before',
  );
  assert.deepEqual(
    readFileSync(installed),
    packageBytes,
    'the installed bytes are the verified package',
  );
  assert.deepEqual(
    readFileSync(`${installed}.previous`),
    readFileSync(running),
    'the previous version is kept',
  );
  await first.stop();

  // The next instance runs from the same path, with the same arguments.
  const [restarted] = await waitFor(
    () => {
      const found = processesRunning(installed);
      return found.length > 0 ? found : null;
    },
    { what: 'the restarted program' },
  );
  cleanups.push(() => endProcess(restarted));
  const args = readFileSync(`/proc/${restarted}/cmdline`, 'utf8').split('\0').slice(1, -1);
  assert.deepEqual(args, ['--automation'], 'the restart keeps the program’s arguments');

  // Its page answers as 0.1.5, and finds nothing newer than itself 2.5 s later.
  const second = await attachDriver(app.inspectorPort);
  cleanups.push(() => second.stop());
  await waitForPage(second);
  assert.deepEqual(await invoke(second, 'plugin:app|version', {}), { ok: true, value: '0.1.5' });
  await waitFor(() => server.served.length === 3, {
    what: 'the new version’s own check',
    timeout: 10_000,
  });
  assert.equal(server.served[2].url, '/latest.json');
  assert.ok(processesRunning(installed).includes(restarted), 'no update is installed over 0.1.5');
});
