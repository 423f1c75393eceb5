// The real app on its own: no service, no VELKOR_BACKEND_URL, no keyring in the session, and a
// fake fortnite-api.com over TLS on loopback (a test CA made for the run). First start leads to
// the setup card; a key pasted and tested is kept (in the private file, with consent) and a new
// profile shows the fake's figures; a key the provider stops taking gives the key's text;
// forgetting it brings the card back. The key is then looked for in everything the run left.

import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  evaluate,
  execute,
  makeCertificates,
  openVelkor,
  startDisplay,
  waitFor,
} from './harness.mjs';

const NNBSP = '\u202f';
const goodKey = 'e2e-player-key-Q4T8';
const keyText =
  'Clé API invalide ou non autorisée. Ouvrez Réglages et vérifiez votre clé fortnite-api.com.';
const statsFixture = readFileSync('tests/fixtures/backend/fortnite-api-stats.json', 'utf8');

// fortnite-api.com's BR stats by name: Corbeau Rouge exists, nobody else does; a request
// without the accepted key gets the provider's 401.
async function startFakeProvider(certificates) {
  const fake = { accepted: goodKey, calls: [] };
  const server = createServer(
    { key: readFileSync(certificates.key), cert: readFileSync(certificates.cert) },
    (request, response) => {
      const url = new URL(request.url, 'https://x');
      fake.calls.push({ name: url.searchParams.get('name'), key: request.headers.authorization });
      const send = (status, body) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(typeof body === 'string' ? body : JSON.stringify(body));
      };
      if (request.headers.authorization !== fake.accepted) {
        return send(401, { status: 401, error: 'Invalid API key' });
      }
      if (url.pathname === '/v2/stats/br/v2' && url.searchParams.get('name') === 'Corbeau Rouge') {
        return send(200, statsFixture);
      }
      return send(404, { status: 404, error: 'the requested account does not exist' });
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `https://127.0.0.1:${server.address().port}`;
  fake.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return fake;
}

// Clicks the last button whose text or label is `label`.
function click(driver, label) {
  return execute(
    driver,
    `const [label] = arguments;
     const button = [...document.querySelectorAll('button')]
       .filter((b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label)
       .pop();
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
    [label],
  );
}

// Types into the last field with `placeholder`, as React sees typing.
function type(driver, placeholder, text) {
  return evaluate(
    driver,
    `const [placeholder, text] = args;
     let input = null;
     for (let i = 0; i < 100 && !input; i++) {
       input = [...document.querySelectorAll('input')].filter((e) => e.placeholder === placeholder).pop();
       if (!input) await new Promise((r) => setTimeout(r, 50));
     }
     if (!input) throw new Error('no field ' + placeholder);
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     setValue.call(input, text);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [placeholder, text],
  );
}

const bodyText = (driver) => execute(driver, `return document.body.innerText;`);
const setupShown = (driver) =>
  execute(driver, `return document.querySelector('.setup-card') !== null;`);
const cards = (driver) =>
  execute(
    driver,
    `return [...document.querySelectorAll('.stat-card strong')].map((e) => e.textContent);`,
  );

// Every file under `folder`, with its bytes.
function filesUnder(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if (entry.isFile()) found.push({ path, bytes: readFileSync(path) });
  }
  return found;
}

let work;
let display;
let provider;
let velkor;
let driver;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'velkor-own-source-e2e-'));
  const certificates = makeCertificates(work);
  provider = await startFakeProvider(certificates);
  display = await startDisplay();
  const env = {
    VELKOR_TEST_PROVIDER_URL: provider.url,
    VELKOR_TEST_PROVIDER_CA: certificates.ca,
    // A session without a Secret Service: the key may go only to the private file.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(work, 'no-bus')}`,
  };
  delete process.env.VELKOR_BACKEND_URL;
  velkor = await openVelkor({ display: display.display, env });
  driver = velkor.driver;
});

after(async () => {
  await velkor?.stop();
  await display?.stop();
  await provider?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('from the setup card to a profile with the fake figures, a refused key and back', async () => {
  // First start: nothing chosen, the card leads; no refresh was tried.
  await waitFor(() => setupShown(driver), { what: 'the setup card' });
  assert.equal(provider.calls.length, 0);

  // The key pasted, the private file agreed to, the key tested: kept, and the card goes.
  await type(driver, 'Collez votre clé ici', goodKey);
  const consented = await execute(
    driver,
    `const box = document.querySelector('.setup-card input[type="checkbox"]');
     if (!box) return false;
     box.click();
     return box.checked;`,
  );
  assert.equal(consented, true, 'the private file offered and agreed to');
  assert.ok(await click(driver, 'Tester la clé'), 'the test button');
  await waitFor(async () => !(await setupShown(driver)), { what: 'the card to go' });
  const keyFile = join(velkor.home.env.XDG_DATA_HOME, 'com.velkor.app', 'fortnite-api.key');
  assert.equal(readFileSync(keyFile, 'utf8'), goodKey);
  assert.equal(statSync(keyFile).mode & 0o777, 0o600);
  assert.equal(statSync(join(velkor.home.env.XDG_DATA_HOME, 'com.velkor.app')).mode & 0o777, 0o700);

  // A new profile shows the provider's figures (Battle Royale, all team modes).
  assert.ok(await click(driver, 'Ajouter'), 'the add button');
  await type(driver, 'Ex. Brakko', 'Corbeau Rouge');
  assert.ok(await click(driver, 'Créer le profil'), 'the create button');
  const expected = ['1.50', '120', `2${NNBSP}070`, '266h 40m'];
  await waitFor(async () => JSON.stringify(await cards(driver)) === JSON.stringify(expected), {
    what: `the figures ${expected.join(', ')} (shown: ${(await cards(driver)).join(', ')})`,
  });
  assert.ok(provider.calls.every((call) => call.key === goodKey));

  // The provider no longer takes the key: a new profile says what to do about it.
  provider.accepted = 'a-key-issued-later';
  assert.ok(await click(driver, 'Ajouter'), 'the add button');
  await type(driver, 'Ex. Brakko', 'Autre Joueur');
  assert.ok(await click(driver, 'Créer le profil'), 'the create button');
  await waitFor(async () => (await bodyText(driver)).includes(keyText), { what: 'the key text' });

  // Forgotten in Réglages: the key file goes and the card comes back.
  await execute(driver, `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));`);
  assert.ok(await click(driver, 'Réglages'), 'the settings button');
  await waitFor(() => click(driver, 'Oublier'), { what: 'the forget button' });
  await waitFor(() => setupShown(driver), { what: 'the setup card again' });
  assert.throws(() => statSync(keyFile), /ENOENT/);

  // The key is in nothing the run left: the page's storage, the backups, the settings, logs.
  const { stdout, stderr } = velkor.app.output();
  assert.ok(!stdout.includes(goodKey) && !stderr.includes(goodKey), 'the run logs');
  for (const { path, bytes } of filesUnder(velkor.home.path)) {
    assert.equal(bytes.includes(goodKey), false, path);
  }
});
