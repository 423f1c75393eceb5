// The Session, Comparer and Partager views of the built page in Debian's Chromium, driven by
// keyboard where a user would, against the loopback statistics backend.
/* global document, Image -- callbacks run in the page */
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { ROOT } from './support/build.mjs';
import { BRAKKO_ANSWER, PROFILE_ID, line } from './support/fixtures.mjs';
import { servePage } from './support/served.mjs';

const MINUTE = 60_000;
const DAY_MS = 86_400_000;
/** The share card as it must look; written anew only when VELKOR_UPDATE_REFERENCE=1. */
const REFERENCE = join(ROOT, 'tests', 'browser', 'reference', 'share-card.png');
const ARTIFACTS = join(ROOT, 'artifacts', 'screenshots');

const served = servePage(new Map([['Brakko', [200, BRAKKO_ANSWER]]]));

before(() => mkdirSync(ARTIFACTS, { recursive: true }));

const openApp = (record) => served.open({ record });

const profile = (id, epicName) => ({ id, epicName, createdAt: '2026-12-01T10:00:00.000Z' });

function snapshot(n, profileId, capturedAt, modes) {
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    profileId,
    capturedAt: new Date(capturedAt).toISOString(),
    modes,
  };
}

/** Presses Tab until the named control has the focus, as a keyboard user would reach it. */
async function tabTo(page, role, name) {
  const target = page.getByRole(role, { name, exact: true });
  for (let i = 0; i < 80; i++) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${role} "${name}"`);
}

describe('Velkor views in Chromium', () => {
  test('Session: rows of tonight’s refreshes newest first, and the summary card', async () => {
    const now = Date.now();
    // "Joueur" is unknown to the backend: the refresh at start fails and adds nothing.
    const record = {
      profiles: [profile(PROFILE_ID, 'Joueur')],
      snapshots: [
        snapshot(1, PROFILE_ID, now - 50 * MINUTE, {
          solo: line(200, 5, 100, 2000),
          duo: line(0, 0, 0, 0),
          all: line(200, 5, 100, 2000),
        }),
        snapshot(2, PROFILE_ID, now - 30 * MINUTE, {
          solo: line(206, 5, 102, 2045),
          duo: line(0, 0, 0, 0),
          all: line(206, 5, 102, 2045),
        }),
        snapshot(3, PROFILE_ID, now - 10 * MINUTE, {
          solo: line(211, 6, 103, 2065),
          duo: line(3, 1, 1, 22),
          all: line(214, 7, 104, 2087),
        }),
      ],
      autoRefreshMinutes: 15,
    };
    const { context, page, errors } = await openApp(record);
    await tabTo(page, 'button', 'Session');
    await page.keyboard.press('Enter');
    await page.locator('.session-view').waitFor();
    assert.equal(await page.locator('.welcome h1').textContent(), 'Joueur · Session');
    const summary = page.locator('.session-summary');
    assert.equal(await summary.locator('.eyebrow').textContent(), 'SESSION EN COURS');
    const figures = await summary.locator('.session-figures dd').evaluateAll((cells) =>
      cells.map((cell) =>
        [...cell.childNodes]
          .filter((node) => node.nodeName !== 'SMALL')
          .map((node) => node.textContent)
          .join(''),
      ),
    );
    assert.deepEqual(figures, ['4', '2', '14', '7.00', '50.0%', '1h 27m']);
    assert.match(await summary.textContent(), /Série de victoires en cours : 2/);
    const rows = await page
      .locator('.journal tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1).map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ['Solo', '1', '1', '5', '5.00', '20 min'],
      ['Duos', '1', '1', '3', '3.00', '22 min'],
      ['Solo', '2', '0', '6', '3.00', '45 min'],
    ]);
    // The refresh that failed at start says so here too.
    assert.equal(await page.locator('.alert').count(), 1);
    await page.screenshot({ path: join(ARTIFACTS, 'session.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Comparer: chosen by keyboard, best values marked, one curve each, refreshed one by one', async () => {
    const now = Date.now();
    const ids = ['a', 'b', 'c'].map((c) => `${c}0000000-0000-4000-8000-000000000000`);
    const names = ['Alpha', 'Bravo', 'Charlie'];
    const snapshots = [];
    names.forEach((_, i) => {
      snapshots.push(
        snapshot(10 + i, ids[i], now - 3 * DAY_MS + i * MINUTE, {
          all: line(100 * (i + 1), 5 + i, 100, 1000, { avgPlacement: 20 - i }),
        }),
        snapshot(20 + i, ids[i], now - DAY_MS + i * MINUTE, {
          all: line(150 * (i + 1), 8 + 2 * i, 120, 1300, { avgPlacement: 18 - 3 * i }),
        }),
      );
    });
    const record = {
      profiles: ids.map((id, i) => profile(id, names[i])),
      snapshots,
      autoRefreshMinutes: 15,
    };
    const { context, page, requests, errors } = await openApp(record);
    await tabTo(page, 'button', 'Comparer');
    await page.keyboard.press('Enter');
    await page.locator('.compare-view').waitFor();
    // The first two are chosen to begin with; Space adds the third.
    assert.equal(await page.locator('.compare-table thead th').count(), 2);
    await tabTo(page, 'checkbox', 'Charlie');
    await page.keyboard.press('Space');
    const heads = await page.locator('.compare-table thead th').allTextContents();
    assert.deepEqual(heads, names);
    const best = await page
      .locator('.compare-table tbody tr')
      .evaluateAll((trs) =>
        trs.map((tr) => [
          tr.cells[0].textContent,
          [...tr.querySelectorAll('td.best')].map((td) => td.cellIndex),
        ]),
      );
    assert.deepEqual(best, [
      ['K/D', [3]],
      ['Victoires', [3]],
      ['Taux de victoire', [3]],
      ['Éliminations', [3]],
      ['Parties', []],
      ['Temps de jeu', []],
      ['Placement moyen', [3]],
    ]);
    assert.equal(await page.locator('path.compare-curve').count(), 3);
    const strokes = await page
      .locator('path.compare-curve')
      .evaluateAll((paths) => paths.map((path) => path.getAttribute('stroke')));
    assert.equal(new Set(strokes).size, 3);

    const asked = () => requests.filter((url) => url.includes('/v1/stats/')).length;
    const before = asked();
    await tabTo(page, 'button', 'Actualiser ces profils');
    await page.keyboard.press('Enter');
    for (let i = 0; i < 100 && asked() - before < 3; i++) await page.waitForTimeout(50);
    await page.waitForFunction(() => !document.querySelector('.compare-choice .spin'));
    assert.equal(asked() - before, 3);
    await page.screenshot({ path: join(ARTIFACTS, 'compare.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Comparer: over a week, two profiles of one dot each both stay in sight; an unticked box is in the theme', async () => {
    const now = Date.now();
    const ids = ['a', 'b', 'c'].map((c) => `${c}0000000-0000-4000-8000-000000000000`);
    const names = ['Alpha', 'Bravo', 'Charlie'];
    // The same figures, refreshed at the same moments: one point each, at the same place.
    const snapshots = ids.flatMap((id, i) => [
      snapshot(30 + i, id, now - 9 * DAY_MS, { all: line(290, 0, 100, 900) }),
      snapshot(40 + i, id, now - DAY_MS, { all: line(300, 0, 105, 950) }),
    ]);
    const record = {
      profiles: ids.map((id, i) => profile(id, names[i])),
      snapshots,
      autoRefreshMinutes: 15,
    };
    const { context, page, errors } = await openApp(record);
    // A user whose system is in dark mode, as the window follows the system's theme.
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.getByRole('button', { name: 'Comparer', exact: true }).click();
    await page.getByRole('button', { name: 'Semaine', exact: true }).click();
    const marks = page.locator('svg.compare-chart :is(circle, rect, path:not(.compare-curve))');
    await marks.first().waitFor();
    assert.equal(await marks.count(), 2);
    for (let i = 0; i < 2; i++) {
      const seen = await marks.nth(i).evaluate((mark) => {
        const { x, y, width, height } = mark.getBoundingClientRect();
        return document.elementFromPoint(x + width / 2, y + height / 2) === mark;
      });
      assert.equal(seen, true, `the mark of ${names[i]} is covered`);
    }

    const unticked = page.getByRole('checkbox', { name: 'Charlie' });
    assert.equal(await unticked.isChecked(), false);
    const box = await unticked.boundingBox();
    const png = await page.screenshot({ clip: box });
    const [inside, edge] = await pixelsAt(png, [
      [box.width / 2, box.height / 2],
      [1, box.height / 2],
    ]);
    // The page's background inside, the theme's line colour around.
    assertNear(inside, [16, 23, 47], 'inside of the unticked box');
    assertNear(edge, [111, 130, 173], 'edge of the unticked box');
    await page.locator('svg.compare-chart').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(ARTIFACTS, 'compare-week.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Partager: the card matches its reference picture, downloads as PNG and copies', async () => {
    const now = Date.now();
    const record = {
      profiles: [profile(PROFILE_ID, 'Brakko')],
      snapshots: [
        snapshot(1, PROFILE_ID, now - 5 * DAY_MS, { all: line(900, 40, 600, 3000) }),
        snapshot(2, PROFILE_ID, now - 3 * DAY_MS, { all: line(1100, 52, 700, 3500) }),
        snapshot(3, PROFILE_ID, now - 2 * DAY_MS, { all: line(1400, 62, 850, 4000) }),
      ],
      autoRefreshMinutes: 15,
    };
    const { context, page, errors } = await openApp(record);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: served.site.url,
    });
    await page.locator('.stat-card').first().waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.stat-card').length === 4);
    await tabTo(page, 'button', 'Partager');
    await page.keyboard.press('Enter');
    const save = page.getByRole('button', { name: 'Enregistrer l’image' });
    await page.waitForFunction(
      () => !document.querySelector('.share-dialog .primary-btn')?.hasAttribute('disabled'),
    );
    // Focus stays in the dialog, on its first control.
    assert.equal(
      await page.evaluate(() => document.activeElement?.closest('.share-dialog') !== null),
      true,
    );
    const dataUrl = await page
      .locator('canvas.share-preview')
      .evaluate((canvas) => canvas.toDataURL('image/png'));
    const png = Buffer.from(dataUrl.split(',')[1], 'base64');
    writeFileSync(join(ARTIFACTS, 'share-card.png'), png);
    assert.deepEqual([...png.subarray(16, 24)], [0, 0, 4, 176, 0, 0, 2, 118]); // 1200 × 630

    if (process.env.VELKOR_UPDATE_REFERENCE === '1' || !existsSync(REFERENCE)) {
      assert.equal(
        process.env.VELKOR_UPDATE_REFERENCE,
        '1',
        `no reference picture at ${REFERENCE}`,
      );
      mkdirSync(join(REFERENCE, '..'), { recursive: true });
      writeFileSync(REFERENCE, png);
    }
    const difference = await comparePictures(png, readFileSync(REFERENCE));
    // Font hinting and anti-aliasing may differ a little from one machine to the next.
    assert.ok(difference.mean < 2, `mean difference ${difference.mean}`);
    assert.ok(difference.share < 0.01, `share of differing pixels ${difference.share}`);

    const download = page.waitForEvent('download');
    await save.click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^velkor-brakko-\d{4}-\d{2}-\d{2}\.png$/);
    const saved = readFileSync(await file.path());
    assert.deepEqual([...saved.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    assert.equal(await page.getByRole('status').textContent(), 'Image enregistrée.');

    await page.getByRole('button', { name: 'Copier l’image' }).click();
    await page.getByText('Image copiée dans le presse-papiers.').waitFor();
    const types = await page.evaluate(async () =>
      (await navigator.clipboard.read()).flatMap((item) => item.types),
    );
    assert.deepEqual(types, ['image/png']);
    await page.keyboard.press('Tab');
    assert.equal(
      await page.evaluate(() => document.activeElement?.closest('.share-dialog') !== null),
      true,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

/** Each colour channel within 24 of the expected one. */
function assertNear(pixel, expected, what) {
  const far = expected.some((value, channel) => Math.abs(pixel[channel] - value) > 24);
  assert.ok(!far, `${what}: rgb(${pixel.slice(0, 3).join(', ')}), not rgb(${expected.join(', ')})`);
}

/** Decodes PNG pictures in a page of their own and hands each one's pixels to `read`. */
async function withPixels(pictures, read, argument) {
  const page = await served.browser.newPage();
  try {
    return await page.evaluate(
      async ([bases, readText, arg]) => {
        const pixels = async (base64) => {
          const image = new Image();
          image.src = `data:image/png;base64,${base64}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const pen = canvas.getContext('2d');
          pen.drawImage(image, 0, 0);
          return pen.getImageData(0, 0, image.width, image.height);
        };
        const decoded = [];
        for (const base64 of bases) decoded.push(await pixels(base64));
        return new Function(`return ${readText}`)()(decoded, arg);
      },
      [pictures.map((picture) => picture.toString('base64')), read.toString(), argument],
    );
  } finally {
    await page.close();
  }
}

/** The RGBA values of the picture at the points, in CSS pixels of a picture taken at scale 1. */
function pixelsAt(png, points) {
  return withPixels(
    [png],
    ([picture], places) =>
      places.map(([x, y]) => {
        const at = (Math.floor(y) * picture.width + Math.floor(x)) * 4;
        return [...picture.data.slice(at, at + 4)];
      }),
    points,
  );
}

/**
 * How far two pictures of the same size are apart: the mean absolute difference per channel
 * (0 to 255), and the share of pixels where some channel differs by more than 48.
 */
function comparePictures(actual, expected) {
  return withPixels([actual, expected], ([first, second]) => {
    if (first.width !== second.width || first.height !== second.height) {
      return { mean: Infinity, share: 1 };
    }
    let total = 0;
    let differing = 0;
    for (let i = 0; i < first.data.length; i += 4) {
      let most = 0;
      for (let c = 0; c < 4; c++) {
        const d = Math.abs(first.data[i + c] - second.data[i + c]);
        total += d;
        most = Math.max(most, d);
      }
      if (most > 48) differing++;
    }
    return { mean: total / first.data.length, share: differing / (first.data.length / 4) };
  });
}
