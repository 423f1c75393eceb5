// The share card in the real program: drawn by the web view's own canvas, saved through the
// host's save_image and the save dialog (answered by the test hook), and refused when the page
// sends anything but a PNG.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BRAKKO_ANSWER, STORE_KEY, storedRecord } from '../browser/support/fixtures.mjs';
import { startFakeBackend } from '../browser/support/servers.mjs';
import { evaluate, execute, openVelkor, reloadWithStored, useStage, waitFor } from './harness.mjs';

/** Presses the button of that text once it is there and enabled. */
function pressWhenReady(driver, text) {
  return waitFor(
    () =>
      execute(
        driver,
        `const button = [...document.querySelectorAll('button')].find(
           (b) => b.textContent.trim() === arguments[0] && !b.disabled);
         if (!button) return false;
         button.click();
         return true;`,
        [text],
      ),
    { what: `the button "${text}"` },
  );
}

describe('the share card in the real program', () => {
  let display;
  let backend;
  let files;

  useStage(
    {
      backend: () => startFakeBackend(new Map([['Brakko', [200, BRAKKO_ANSWER]]])),
      velkor: false,
    },
    (stage) => ({ display, backend } = stage),
  );

  before(() => {
    files = mkdtempSync(join(tmpdir(), 'velkor-share-'));
  });

  after(() => {
    if (files) rmSync(files, { recursive: true, force: true });
  });

  test('"Partager" saves a 1200×630 PNG where the user chose; anything else is refused', async () => {
    const picture = join(files, 'carte.png');
    const run = await openVelkor({
      display: display.display,
      env: { VELKOR_BACKEND_URL: `${backend.url}/`, VELKOR_TEST_SAVE_PATH: picture },
    });
    try {
      await reloadWithStored(run.driver, STORE_KEY, JSON.stringify(storedRecord({ count: 3 })));
      await pressWhenReady(run.driver, 'Partager');
      await pressWhenReady(run.driver, 'Enregistrer l’image');
      await waitFor(
        () =>
          execute(
            run.driver,
            `return document.querySelector('.share-dialog [role=status]')?.textContent ?? '';`,
          ).then((text) => text === 'Image enregistrée.'),
        { what: 'the saved picture' },
      );
      const bytes = readFileSync(picture);
      assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
      assert.equal(bytes.readUInt32BE(16), 1200);
      assert.equal(bytes.readUInt32BE(20), 630);
      // Drawn, not blank: the card's background and its text and curve differ.
      assert.ok(bytes.length > 20_000, `${bytes.length} bytes`);

      rmSync(picture);
      const refused = await evaluate(
        run.driver,
        `try { await globalThis.__VELKOR__.invoke('save_image', { name: 'x.png', data: 'e30=' }); return 'saved'; }
         catch (error) { return String(error); }`,
      );
      assert.equal(
        refused,
        'Ce n’est pas une image PNG de taille raisonnable : rien n’a été écrit.',
      );
      assert.equal(existsSync(picture), false);
    } finally {
      await run.stop();
    }
  });
});
