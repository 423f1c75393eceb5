// The statistics source in Debian's Chromium: the first start's steps to the player's own key and
// the settings' section, against a host bridge that speaks the source commands in the page.
/* global window -- callbacks of page.evaluate and init scripts run in the page */
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { ROOT } from './support/build.mjs';
import { BRAKKO_ANSWER, storedRecord } from './support/fixtures.mjs';
import { servePage } from './support/served.mjs';

const SCREENSHOTS = join(ROOT, 'artifacts', 'screenshots');
const KEY = 'f0e1d2c3-b4a5-4697-8877-665544332211';
const served = servePage(new Map());

before(() => mkdirSync(SCREENSHOTS, { recursive: true }));

/**
 * Installs, before the page runs, a host that keeps the source and the key the way the native
 * one does; every call is recorded in `window.__calls`, and the key only in `window.__keptKey`.
 */
function installHost({ options, answer, goodKey }) {
  const state = {
    source: options.source ?? 'none',
    serviceUrl: 'https://api.velkor.app',
    keyring: options.keyring ?? 'available',
    environmentOverride: false,
  };
  window.__keptKey = options.keptKey ?? null;
  window.__keptIn = window.__keptKey ? 'keyring' : null;
  window.__calls = [];
  const view = () => ({
    ...state,
    defaultServiceUrl: 'https://api.velkor.app',
    key: {
      kept: window.__keptKey !== null,
      place: window.__keptIn,
      lastFour: window.__keptKey ? window.__keptKey.slice(-4) : null,
    },
  });
  const handlers = {
    stats_source_state: () => view(),
    set_stats_source: ({ source, serviceUrl }) => {
      state.source = source;
      if (serviceUrl) state.serviceUrl = serviceUrl;
      return view();
    },
    store_provider_key: ({ key, allowPrivateFile }) => {
      if (state.keyring === 'unavailable' && !allowPrivateFile) {
        throw 'Aucun trousseau n’est disponible dans cette session.';
      }
      window.__keptKey = key;
      window.__keptIn = state.keyring === 'unavailable' ? 'private-file' : 'keyring';
      return view();
    },
    forget_provider_key: () => {
      window.__keptKey = null;
      window.__keptIn = null;
      return view();
    },
    test_provider_key: ({ key }) =>
      (key ?? window.__keptKey) === goodKey
        ? { outcome: 'accepted', message: 'Clé acceptée par fortnite-api.com.' }
        : {
            outcome: 'refused',
            message:
              'Clé API invalide ou non autorisée. Ouvrez Réglages et vérifiez votre clé fortnite-api.com.',
          },
    fetch_stats: () => {
      if (state.source === 'provider' && window.__keptKey === null) {
        throw 'Aucune clé fortnite-api.com n’est enregistrée. Ouvrez Réglages pour en ajouter une.';
      }
      return answer;
    },
  };
  window.__VELKOR__ = {
    invoke(command, args = {}) {
      window.__calls.push([command, args]);
      const handler = handlers[command];
      try {
        return Promise.resolve(handler ? handler(args) : null);
      } catch (text) {
        return Promise.reject(text);
      }
    },
  };
}

function openWithHost(options = {}, record = undefined) {
  return served.open({
    record,
    prepare: (context) =>
      context.addInitScript(installHost, { options, answer: BRAKKO_ANSWER, goodKey: KEY }),
  });
}

const calls = (page, command) =>
  page.evaluate((name) => window.__calls.filter(([c]) => c === name).map(([, a]) => a), command);

async function screenshot(page, name) {
  await page.evaluate(() => window.document.fonts.ready);
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

/** Everything the page keeps in its own storage, as one text. */
const pageStorage = (page) =>
  page.evaluate(() =>
    Object.keys(localStorage)
      .map((name) => `${name}=${localStorage.getItem(name)}`)
      .join('\n'),
  );

describe('the statistics source in Chromium', () => {
  test('first start: three steps; a refused key says so; an accepted key lets a profile fill in', async () => {
    const { context, page, errors } = await openWithHost();
    const card = page.locator('.setup-card');
    await card.waitFor();
    assert.deepEqual(await card.locator('h3').allTextContents(), [
      'Obtenez une clé gratuite',
      'Collez-la ici',
      'Testez-la',
    ]);
    assert.equal(await page.locator('.empty-state').count(), 0);
    await screenshot(page, 'setup-card');

    const field = card.getByLabel('Clé fortnite-api.com');
    await field.fill('wrong-key-0000');
    await card.getByRole('button', { name: 'Tester la clé' }).click();
    await card.locator('.key-result.bad').waitFor();
    assert.match(
      await card.locator('.key-result').textContent(),
      /^Clé refusée · Clé API invalide/,
    );
    await screenshot(page, 'setup-card-refused');

    await field.fill(KEY);
    await card.getByRole('button', { name: 'Tester la clé' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'fetch_stats'), []);

    await page.getByRole('button', { name: 'Ajouter', exact: true }).click();
    await page.getByPlaceholder('Ex. Brakko').fill('Brakko');
    await page.getByPlaceholder('Ex. Brakko').press('Enter');
    await page.locator('.stat-grid').waitFor();
    assert.deepEqual(await calls(page, 'fetch_stats'), [{ username: 'Brakko' }]);
    assert.equal(await page.evaluate(() => window.__keptKey), KEY);
    assert.ok(!(await pageStorage(page)).includes(KEY), 'the key is in the page’s storage');
    assert.ok(!(await page.content()).includes(KEY), 'the key is still in the page');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Réglages: the key kept in the keyring, shown by its end, and the marked modes', async () => {
    const { context, page, errors } = await openWithHost({ source: 'provider', keptKey: KEY });
    await page.getByRole('button', { name: 'Zéro construction' }).click();
    await page.getByRole('button', { name: 'Classé' }).click();
    assert.equal(
      await page.locator('.sidebar .mode-note').first().textContent(),
      'Non fourni par votre clé',
    );
    assert.equal(
      await page.locator('.sidebar .mode-button.not-given').count(),
      6,
      'the zero build lines and the ranked mode are marked',
    );
    await screenshot(page, 'sidebar-not-given');

    await page.getByRole('button', { name: 'Réglages' }).click();
    const section = page.getByRole('group', { name: 'Source des statistiques' });
    await section.waitFor();
    assert.equal(
      await section.locator('.kept-key').textContent(),
      'Clé enregistrée dans le trousseau de votre session · se termine par 2211',
    );
    assert.ok(!(await page.getByRole('dialog').textContent()).includes('backend privé'));
    await section.scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-source-key');

    await section.getByRole('radio', { name: 'Un service Velkor' }).check();
    await section.getByLabel('Adresse du service').waitFor();
    assert.match(
      await page.getByRole('dialog').textContent(),
      /Les clés API sont sécurisées sur le backend privé\./,
    );
    await screenshot(page, 'settings-source-service');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a key forgotten: the steps come back above the figures kept, and no refresh is tried', async () => {
    const { context, page, errors } = await openWithHost(
      { source: 'provider', keptKey: KEY },
      storedRecord({ count: 3 }),
    );
    await page.locator('.stat-grid').waitFor();
    await page.getByRole('button', { name: 'Réglages' }).click();
    const section = page.getByRole('group', { name: 'Source des statistiques' });
    await section.getByRole('button', { name: 'Oublier' }).click();
    await section.getByText('Aucune clé enregistrée.').waitFor();
    await page.getByRole('button', { name: 'Enregistrer' }).click();
    const asked = (await calls(page, 'fetch_stats')).length;

    await page.locator('.setup-card').waitFor();
    assert.equal(await page.locator('.stat-grid').count(), 1, 'the figures kept are still shown');
    await page.getByRole('button', { name: 'Rafraîchir' }).click();
    assert.equal((await calls(page, 'fetch_stats')).length, asked);
    assert.equal(await page.locator('.alert').count(), 0);
    await screenshot(page, 'setup-card-over-figures');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no keyring: the private file is offered in words and used only once ticked', async () => {
    const { context, page, errors } = await openWithHost({
      source: 'provider',
      keyring: 'unavailable',
    });
    await page.getByRole('button', { name: 'Réglages' }).click();
    const section = page.getByRole('group', { name: 'Source des statistiques' });
    await section.getByLabel('Clé fortnite-api.com', { exact: true }).fill(KEY);
    const offer = section.getByRole('checkbox', {
      name: 'Garder la clé dans un fichier privé de votre dossier Velkor, lisible par vous seul',
    });
    assert.equal(await offer.isChecked(), false);
    await section.getByRole('button', { name: 'Tester', exact: true }).click();
    await section.locator('.key-result').filter({ hasText: 'Aucun trousseau' }).waitFor();
    assert.equal(await page.evaluate(() => window.__keptKey), null);
    await screenshot(page, 'settings-source-no-keyring');

    await offer.check();
    await section.getByRole('button', { name: 'Tester', exact: true }).click();
    await section.locator('.kept-key').filter({ hasText: 'se termine par' }).waitFor();
    assert.equal(
      await section.locator('.kept-key').textContent(),
      'Clé enregistrée dans un fichier privé de votre dossier Velkor · se termine par 2211',
    );
    assert.ok(!(await pageStorage(page)).includes(KEY));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
