// The .deb packages on this very machine: apt-get installs them, the packaged Velkor opens its
// window and paints the page, the packaged backend answers with its packaged defaults, and
// apt-get purge takes everything away again but the user's own data.
//
// Run by run_deb_test.sh, which builds the packages into VELKOR_DEB_DIR.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';

import { makeHome, startDisplay, waitFor, windowProperties } from '../e2e/harness.mjs';

const debDir = process.env.VELKOR_DEB_DIR;
const debs = readdirSync(debDir).filter((name) => name.endsWith('.deb'));
const appDeb = debs.find((name) => name.startsWith('velkor_'));
const backendDeb = debs.find((name) => name.startsWith('velkor-backend_'));
// A built backend must be packaged: only its absence from the build skips its test.
const backendSkip =
  process.env.VELKOR_BACKEND_BUILT !== '1' &&
  'velkor-backend is not part of this build, so there is no velkor-backend package';
const packages = backendDeb ? ['velkor', 'velkor-backend'] : ['velkor'];
const backendAddress = { host: '127.0.0.1', port: 8787 }; // the backend's default

function run(command, args, options = {}) {
  const result = spawnSync(command, args, {
    encoding: 'utf8',
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive', ...options.env },
    maxBuffer: 64 << 20,
  });
  if (options.check !== false) {
    assert.equal(
      result.status,
      0,
      `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`,
    );
  }
  return result;
}

const apt = (...args) => run('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300', ...args]);
const installed = (name) =>
  run('dpkg-query', ['-W', '-f=${Status}', name], { check: false }).stdout.includes(
    'install ok installed',
  );

// Every path on this system whose name mentions velkor, outside the users' homes, the temporary
// folder and the sources. What the packages leave behind after a purge shows up here.
function velkorPaths() {
  const pruned = ['/proc', '/sys', '/dev', '/tmp', '/run/user', '/root', '/home', '/work'];
  const prune = pruned.flatMap((path, index) => [...(index ? ['-o'] : []), '-path', path]);
  const result = run(
    'find',
    ['/', '-xdev', '(', ...prune, ')', '-prune', '-o', '-iname', '*velkor*', '-print'],
    { check: false },
  );
  return result.stdout
    .split('\n')
    .filter((path) => path && !path.startsWith(process.cwd()))
    .sort();
}

// The number of distinct colours in the window's image now: a window whose page is painted holds
// the logo, the text and the theme; an unpainted one holds one or two.
function windowColours(display, id) {
  const result = spawnSync(
    'import',
    ['-display', display, '-window', id, '-format', '%k', 'info:-'],
    {
      encoding: 'utf8',
    },
  );
  return result.status === 0 ? Number(result.stdout.trim()) : 0;
}

async function accepts({ host, port }) {
  try {
    await fetch(`http://${host}:${port}/`, { signal: AbortSignal.timeout(1_000) });
    return true;
  } catch {
    return false;
  }
}

function processUser(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const uid = status.match(/^Uid:\s+(\d+)/m)[1];
  return run('getent', ['passwd', uid]).stdout.split(':')[0];
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await Promise.race([ended, sleep(5_000).then(() => child.kill('SIGKILL'))]);
  await ended;
}

describe('the Debian packages', () => {
  const figures = {};
  let before_;
  let fileLists = {};
  let display;
  let home;
  let app;
  let backend;

  before(() => {
    assert.ok(appDeb, `no velkor package in ${debDir}`);
    for (const name of packages) assert.ok(!installed(name), `${name} is installed already`);
    before_ = velkorPaths();
  });

  after(async () => {
    await stopProcess(app);
    await stopProcess(backend);
    await display?.stop();
    // Whatever failed above, the machine is left as it was found.
    const left = packages.filter(installed);
    if (left.length) apt('purge', ...left);
    home?.remove();
  });

  test('apt-get installs both, with dependencies computed from the programs', () => {
    figures.installStart = performance.now();
    apt('install', ...[appDeb, backendDeb].filter(Boolean).map((name) => join(debDir, name)));
    figures.installed = performance.now();
    for (const name of packages) {
      assert.ok(installed(name), `${name} is installed`);
      fileLists[name] = run('dpkg-query', ['-L', name]).stdout.split('\n').filter(Boolean);
    }
    const depends = run('dpkg-query', ['-W', '-f=${Depends}', 'velkor']).stdout;
    assert.match(depends, /libwebkit2gtk-4\.1-0/);
    assert.match(depends, /libgtk-3-0/);
    for (const path of [
      '/usr/bin/velkor',
      '/usr/share/applications/com.velkor.app.desktop',
      '/usr/share/icons/hicolor/512x512/apps/com.velkor.app.png',
      '/usr/share/icons/hicolor/scalable/apps/com.velkor.app.svg',
      '/usr/share/metainfo/com.velkor.app.metainfo.xml',
      '/usr/share/doc/velkor/copyright',
    ]) {
      assert.ok(fileLists.velkor.includes(path), `velkor installs ${path}`);
      assert.ok(existsSync(path), `${path} exists`);
    }
  });

  test('/usr/bin/velkor opens its window, titled Velkor, of class com.velkor.app, and paints the page', async () => {
    display = await startDisplay();
    home = makeHome();
    const started = performance.now();
    app = spawn('/usr/bin/velkor', [], {
      env: {
        ...process.env,
        ...home.env,
        DISPLAY: display.display,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
        // Nothing leaves this machine: an empty store asks nothing, and this would refuse.
        VELKOR_BACKEND_URL: 'http://127.0.0.1:9',
      },
      stdio: 'ignore',
    });
    const window = await waitFor(() => windowProperties(display.display, 'Velkor', ['WM_CLASS']), {
      what: 'the window titled Velkor',
      timeout: 30_000,
    });
    assert.match(window.props, /WM_CLASS\(STRING\) = "com\.velkor\.app", "com\.velkor\.app"/);
    const colours = await waitFor(
      () => {
        const count = windowColours(display.display, window.id);
        return count >= 256 ? count : 0;
      },
      { what: 'the page to be painted', timeout: 30_000, interval: 100 },
    );
    figures.painted = performance.now();
    figures.execToPaint = figures.painted - started;
    assert.ok(colours >= 256);
    assert.equal(app.exitCode, null, 'velkor is still running');
    // The page made its data folder in the user's own place.
    assert.ok(existsSync(join(home.env.XDG_DATA_HOME, 'com.velkor.app')));
    await stopProcess(app);
  });

  test(
    'the backend runs under its own user with the packaged defaults',
    { skip: backendSkip },
    async () => {
      assert.ok(backendDeb, 'velkor-backend is built, so it must be packaged');
      const user = run('getent', ['passwd', 'velkor-backend']).stdout.split(':');
      assert.equal(user[6].trim(), '/usr/sbin/nologin', 'a system user that cannot log in');
      const credentials = statSync('/etc/velkor-backend');
      assert.equal(credentials.mode & 0o777, 0o750);
      assert.ok(fileLists['velkor-backend'].includes('/lib/systemd/system/velkor-backend.service'));
      const verify = run(
        'systemd-analyze',
        ['verify', '/lib/systemd/system/velkor-backend.service'],
        {
          check: false,
        },
      );
      assert.equal(verify.status, 0, verify.stderr);

      assert.ok(!(await accepts(backendAddress)), 'something else listens on 127.0.0.1:8787');
      let pid;
      if (existsSync('/run/systemd/system')) {
        run('systemctl', ['start', 'velkor-backend.service']);
        pid = run('systemctl', ['show', '-P', 'MainPID', 'velkor-backend.service']).stdout.trim();
      } else {
        // No systemd here: what the unit does, by hand.
        backend = spawn(
          'bash',
          [
            '-c',
            'set -a; . /etc/default/velkor-backend; set +a; exec setpriv --reuid=velkor-backend ' +
              '--regid=velkor-backend --init-groups --no-new-privs /usr/bin/velkor-backend',
          ],
          { env: { PATH: process.env.PATH }, stdio: 'ignore' },
        );
        pid = backend.pid;
      }
      await waitFor(() => accepts(backendAddress), {
        what: 'the backend to listen',
        timeout: 20_000,
      });
      assert.equal(processUser(pid), 'velkor-backend');
      // No provider credentials are configured: the service says so, in JSON.
      const answer = await fetch(`http://127.0.0.1:${backendAddress.port}/v1/stats/Ninja`);
      assert.equal(answer.status, 401);
      assert.match(answer.headers.get('content-type'), /^application\/json/);
      assert.equal(typeof (await answer.json()).error, 'string');
      if (existsSync('/run/systemd/system')) run('systemctl', ['stop', 'velkor-backend.service']);
      await stopProcess(backend);
    },
  );

  test('apt-get purge leaves nothing behind but the user’s own data', () => {
    apt('purge', ...packages);
    figures.purged = true;
    for (const name of packages) assert.ok(!installed(name), `${name} is gone`);
    const leftovers = Object.values(fileLists)
      .flat()
      .filter((path) => existsSync(path) && !statSync(path).isDirectory());
    assert.deepEqual(leftovers, [], 'every installed file is removed');
    assert.deepEqual(velkorPaths(), before_, 'no path mentioning velkor is left outside homes');
    for (const database of ['passwd', 'group']) {
      const entry = run('getent', [database, 'velkor-backend'], { check: false });
      assert.equal(entry.stdout, '', `no velkor-backend entry in ${database}`);
    }
    assert.ok(
      existsSync(join(home.env.XDG_DATA_HOME, 'com.velkor.app')),
      'the user’s data stays where it was',
    );
    console.log(
      `# apt-get install: ${Math.round(figures.installed - figures.installStart)} ms; ` +
        `apt-get install → page painted: ${Math.round(figures.painted - figures.installStart)} ms; ` +
        `exec → page painted: ${Math.round(figures.execToPaint)} ms`,
    );
  });
});
