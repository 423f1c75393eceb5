// The real app, the real statistics backend and a fake of Epic's services on loopback HTTPS:
// adding a profile shows figures for zero build, Reload, Fortnite OG and ranked with the rank.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  evaluate,
  execute,
  makeCertificates,
  openVelkor,
  startDisplay,
  waitFor,
} from './harness.mjs';

const backendBinary = process.env.VELKOR_BACKEND_BINARY ?? 'build-test/src/backend/velkor-backend';
const fixtures = 'tests/fixtures/backend';
const fixture = (name) => readFileSync(join(fixtures, name), 'utf8');
const NNBSP = '\u202f';

const account = {
  accountId: '9e9e9e9e9e9e4e9e9e9e9e9e9e9e9e9e',
  deviceId: 'd3v1ced3v1ce4d3v1ced3v1ced3v1ce0',
  secret: 'device-secret-for-tests',
  clientId: '3f69e56c7649492c8cc29f1af08a8a12',
  clientSecret: 'client-secret-for-tests',
};

// Epic's token, account, statsv2 and ranked endpoints, answering from the committed fixtures.
async function startFakeEpic(certificates) {
  const calls = [];
  const corbeau = '5b0e7c2a91d44f3c8a6e2d1f0b9c7a34';
  const server = createServer(
    { key: readFileSync(certificates.key), cert: readFileSync(certificates.cert) },
    (request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'https://x').pathname);
      calls.push(path);
      const send = (status, body) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(typeof body === 'string' ? body : JSON.stringify(body));
      };
      if (path === '/account/api/oauth/token') {
        return send(200, {
          access_token: 'eg1~e2e',
          expires_in: 7200,
          refresh_token: 'eg1~r',
          refresh_expires: 28800,
          token_type: 'bearer',
          account_id: account.accountId,
        });
      }
      if (request.headers.authorization !== 'bearer eg1~e2e')
        return send(401, { numericErrorCode: 1014 });
      if (path.startsWith('/account/api/public/account/displayName/')) {
        return send(200, { id: corbeau, displayName: 'Corbeau Rouge', externalAuths: {} });
      }
      if (path === `/statsproxy/api/statsv2/account/${corbeau}`)
        return send(200, fixture('epic-stats.json'));
      if (path === `/api/v1/games/fortnite/trackprogress/${corbeau}`) {
        return send(200, fixture('epic-trackprogress.json'));
      }
      if (path.startsWith('/api/v1/games/fortnite/tracks/activeBy/'))
        return send(200, fixture('epic-tracks.json'));
      return send(404, { errorCode: 'errors.com.epicgames.common.not_found' });
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}`,
    calls,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

async function startService(env) {
  const child = spawn(backendBinary, [], {
    env: { ...process.env, ...env, VELKOR_BACKEND_LISTEN: '127.0.0.1:0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const port = await waitFor(() => /"event":"listening".*"port":(\d+)/.exec(output)?.[1], {
    what: 'velkor-backend to listen',
  });
  return {
    url: `http://127.0.0.1:${port}`,
    output: () => output,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) =>
        child.exitCode !== null ? resolve() : child.once('exit', resolve),
      );
    },
  };
}

// Clicks the last button whose text is `label` (inside `scope` when given).
function click(driver, label, scope = null) {
  return execute(
    driver,
    `const [label, scope] = arguments;
     const roots = scope ? [...document.querySelectorAll(scope)] : [document];
     const buttons = roots.flatMap((root) => [...root.querySelectorAll('button')]);
     const button = buttons.filter((b) => b.textContent.trim() === label).pop();
     if (!button) return false;
     button.click();
     return true;`,
    [label, scope],
  );
}

const cards = (driver) =>
  execute(
    driver,
    `return [...document.querySelectorAll('.stat-card strong')].map((e) => e.textContent);`,
  );

let work;
let display;
let epic;
let service;
let velkor;
let driver;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'velkor-backend-e2e-'));
  const certificates = makeCertificates(work);
  const credentials = join(work, 'epic-device-auth.json');
  writeFileSync(credentials, JSON.stringify(account));
  chmodSync(credentials, 0o600);
  epic = await startFakeEpic(certificates);
  service = await startService({
    VELKOR_BACKEND_EPIC_CREDENTIALS_FILE: credentials,
    VELKOR_BACKEND_TEST_EPIC_URL: epic.url,
    VELKOR_BACKEND_TEST_CA_FILE: certificates.ca,
    XDG_CONFIG_HOME: join(work, 'config'),
  });
  display = await startDisplay();
  velkor = await openVelkor({
    display: display.display,
    env: { VELKOR_BACKEND_URL: service.url },
  });
  driver = velkor.driver;
});

after(async () => {
  await velkor?.stop();
  await display?.stop();
  await service?.stop();
  await epic?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a new profile shows zero build, Reload, OG and ranked figures from Epic', async () => {
  assert.ok(await click(driver, 'Ajouter'), 'the add button');
  await evaluate(
    driver,
    `const input = await (async () => {
       for (let i = 0; i < 100; i++) {
         const found = document.querySelector('input[placeholder="Ex. Brakko"]');
         if (found) return found;
         await new Promise((r) => setTimeout(r, 50));
       }
       throw new Error('no name field');
     })();
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     setValue.call(input, 'Corbeau Rouge');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  assert.ok(await click(driver, 'Créer le profil'), 'the create button');
  await waitFor(async () => (await cards(driver)).length === 4, { what: 'the stat cards' });

  const cases = [
    // group, child, K/D, wins, kills, play time
    ['Zéro construction', 'Vue d’ensemble', ['1.44', '105', `2${NNBSP}177`, '297h 30m']],
    ['Reload', 'Vue d’ensemble', ['2.53', '87', `1${NNBSP}500`, '108h 40m']],
    ['Fortnite OG', 'Vue d’ensemble', ['1.95', '26', '514', '53h 10m']],
    ['Classé', 'Classement', ['1.16', '9', '402', '68h 40m']],
  ];
  for (const [group, child, values] of cases) {
    assert.ok(await click(driver, group), group);
    await sleep(100);
    assert.ok(await click(driver, child, '.mode-children'), `${group} › ${child}`);
    await waitFor(async () => JSON.stringify(await cards(driver)) === JSON.stringify(values), {
      what: `${group} figures ${values.join(', ')} (shown: ${(await cards(driver)).join(', ')})`,
      timeout: 5_000,
    });
  }
  const rank = await execute(
    driver,
    `return document.querySelector('.performance .rank')?.textContent;`,
  );
  assert.equal(rank, 'Or II · 45 %');
  assert.equal(epic.calls.filter((path) => path.startsWith('/statsproxy/')).length, 1);
  assert.doesNotMatch(service.output(), /Corbeau/);
});
