// `cmake --install` of the build into a staging folder: every file where desktops and
// distributions look for it, nothing else, and the pieces agree with one another.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

const buildDir = process.env.VELKOR_BUILD_DIR ?? 'build-test';
const version = process.env.VELKOR_VERSION;
const backendBuilt = process.env.VELKOR_BACKEND_BUILT === '1';
const appId = 'com.velkor.app';
const iconSizes = [16, 24, 32, 48, 64, 128, 256, 512];

function cacheValue(name) {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
  return cache.match(new RegExp(`^${name}:[A-Z]*=(.*)$`, 'm'))?.[1];
}

function listFiles(root) {
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else files.push(relative(root, path));
    }
  };
  walk(root);
  return files.sort();
}

// The keys of a desktop entry's main group.
function desktopEntry(text) {
  return Object.fromEntries(
    text
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
}

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('cmake --install', () => {
  let stage;
  let prefix;
  let root;
  let etc;
  const at = (path) => readFileSync(join(root, path));

  before(() => {
    assert.ok(version, 'VELKOR_VERSION must name the project version');
    stage = mkdtempSync(join(tmpdir(), 'velkor-install-'));
    prefix = cacheValue('CMAKE_INSTALL_PREFIX');
    // GNU's rule: the prefix /usr keeps its settings in /etc, any other prefix in its own etc/.
    etc = prefix === '/usr' ? '/etc' : `${prefix}/etc`;
    const result = spawnSync('cmake', ['--install', buildDir], {
      env: { ...process.env, DESTDIR: stage },
      encoding: 'utf8',
    });
    assert.equal(result.status, 0, result.stderr);
    root = join(stage, prefix);
  });

  after(() => rmSync(stage, { recursive: true, force: true }));

  test('puts every file in its place, and nothing else', () => {
    const expected = [
      'bin/velkor',
      `share/applications/${appId}.desktop`,
      ...iconSizes.map((size) => `share/icons/hicolor/${size}x${size}/apps/${appId}.png`),
      `share/icons/hicolor/scalable/apps/${appId}.svg`,
      `share/metainfo/${appId}.metainfo.xml`,
      'share/doc/velkor/README.md',
      'share/doc/velkor/changelog.gz',
      'share/doc/velkor/copyright',
      'share/man/man1/velkor.1.gz',
    ];
    if (backendBuilt) {
      expected.push(
        'bin/velkor-backend',
        'lib/systemd/system/velkor-backend.service',
        'share/doc/velkor-backend/README.md',
        'share/doc/velkor-backend/changelog.gz',
        'share/doc/velkor-backend/copyright',
      );
    }
    const installed = listFiles(stage).map((path) => `/${path}`);
    const expectedPaths = expected.map((path) => join(prefix, path));
    if (backendBuilt) expectedPaths.push(join(etc, 'default/velkor-backend'));
    assert.deepEqual(installed, expectedPaths.sort());
    assert.ok(statSync(join(root, 'bin/velkor')).mode & 0o111, 'velkor is executable');
  });

  test('the desktop entry starts velkor, shows its icon and claims its window', () => {
    const entry = desktopEntry(at(`share/applications/${appId}.desktop`).toString());
    assert.equal(entry.Exec, 'velkor');
    assert.equal(entry.Icon, appId);
    assert.equal(entry.Categories, 'Game;Utility;');
    assert.equal(entry.Name, 'Velkor');
    assert.ok(entry.Comment && entry['Comment[fr]'], 'an English and a French comment');
    // The window's class is the program's identifier (checked on the window in e2e_window).
    assert.equal(entry.StartupWMClass, appId);
    const identity = readFileSync('src/core/app_context.cpp', 'utf8');
    assert.match(identity, new RegExp(`"${appId.replaceAll('.', '\\.')}"`));
  });

  test('every icon size is rendered at that size, and the scalable one is the logo', () => {
    for (const size of iconSizes) {
      const icon = at(`share/icons/hicolor/${size}x${size}/apps/${appId}.png`);
      assert.deepEqual(pngSize(icon), [size, size], `${size}x${size}`);
    }
    assert.deepEqual(
      at(`share/icons/hicolor/scalable/apps/${appId}.svg`),
      readFileSync('page/assets/velkor-logo.svg'),
    );
  });

  test('the AppStream data names this version, the desktop entry and the browser screenshots', () => {
    const metainfo = at(`share/metainfo/${appId}.metainfo.xml`).toString();
    assert.match(metainfo, new RegExp(`<release version="${version}" date="\\d{4}-\\d\\d-\\d\\d"`));
    assert.match(metainfo, new RegExp(`<launchable type="desktop-id">${appId}.desktop<`));
    assert.match(metainfo, /<summary xml:lang="fr">/);
    const written = [
      ...readFileSync('tests/browser/page.test.mjs', 'utf8').matchAll(
        /screenshot\(page, '([^']+)'\)/g,
      ),
    ].map((match) => `${match[1]}.png`);
    const named = [...metainfo.matchAll(/<image[^>]*>[^<]*\/([^/<]+)<\/image>/g)].map((m) => m[1]);
    assert.ok(named.length >= 1, 'at least one screenshot');
    for (const name of named) {
      assert.ok(written.includes(name), `${name} is one the browser tests write`);
    }
  });

  test('the manual page is the packaged one, compressed', () => {
    assert.deepEqual(
      gunzipSync(at('share/man/man1/velkor.1.gz')),
      readFileSync('packaging/velkor.1'),
    );
  });

  test('the changelog names this version', () => {
    const changelog = gunzipSync(at('share/doc/velkor/changelog.gz')).toString();
    assert.match(changelog, new RegExp(`^velkor \\(${version.replaceAll('.', '\\.')}\\) `));
    assert.equal(at('share/doc/velkor/copyright').toString(), readFileSync('LICENSE', 'utf8'));
  });

  test(
    'the backend’s unit runs the installed program with the installed defaults',
    {
      skip: !backendBuilt && 'velkor-backend is not part of this build',
    },
    () => {
      const unit = at('lib/systemd/system/velkor-backend.service').toString();
      assert.match(unit, new RegExp(`^ExecStart=${join(prefix, 'bin/velkor-backend')}$`, 'm'));
      assert.match(
        unit,
        new RegExp(`^EnvironmentFile=-${join(etc, 'default/velkor-backend')}$`, 'm'),
      );
      assert.match(unit, /^User=velkor-backend$/m);
      assert.match(unit, /^NoNewPrivileges=yes$/m);
    },
  );
});
