/**
 * The contract between velkor-backend and the page: the backend's own tests check that it
 * writes exactly these answers (tests/fixtures/backend), and here the page's own normalisation
 * reads them. A change on either side that moves a figure fails one of the two.
 */
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildSnapshot } from '../../../page/logic/normalize.ts';
import { MODE_KEYS } from '../../../page/logic/types.ts';
import type { ModeKey, StatLine } from '../../../page/logic/types.ts';
import { line } from '../../browser/support/statLine.mjs';

function answerFile(name: string): unknown {
  const url = new URL(`../../fixtures/backend/${name}`, import.meta.url);
  return JSON.parse(readFileSync(url, 'utf8')) as unknown;
}

/** The answer as the host hands it on: every object's members sorted by name. */
function sortedMembers(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedMembers);
  if (value !== null && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) =>
      a < b ? -1 : a > b ? 1 : 0,
    );
    return Object.fromEntries(entries.map(([key, item]) => [key, sortedMembers(item)]));
  }
  return value;
}

const epicLines: Record<ModeKey, StatLine> = {
  all: line(12233, 595, 8741, 93950),
  solo: line(1240, 38, 1410, 15230),
  duo: line(2215, 97, 1650, 17840),
  trio: line(310, 12, 260, 2790),
  squad: line(3875, 221, 2480, 26410),
  zeroBuild: line(2177, 105, 1615, 17850),
  zeroBuildSolo: line(512, 14, 480, 5360),
  zeroBuildDuo: line(640, 25, 455, 5010),
  zeroBuildTrio: line(120, 5, 90, 1000),
  zeroBuildSquad: line(905, 61, 590, 6480),
  reload: line(1500, 87, 681, 6520),
  reloadSolo: line(44, 1, 30, 300),
  reloadDuo: line(210, 9, 96, 870),
  reloadTrio: line(66, 3, 40, 400),
  reloadSquad: line(1180, 74, 515, 4950),
  fortniteOg: line(514, 26, 290, 3190),
  fortniteOgSolo: line(96, 2, 88, 940),
  fortniteOgDuo: line(55, 4, 37, 380),
  fortniteOgTrio: line(33, 1, 25, 260),
  fortniteOgSquad: line(330, 19, 140, 1610),
  ranked: { ...line(402, 9, 355, 4120), rank: 'Or II · 45 %' },
};

const fortniteApiLines: Partial<Record<ModeKey, StatLine>> = {
  all: line(2070, 120, 1500, 16000),
  solo: line(610, 20, 480, 5100),
  duo: line(860, 55, 550, 6000),
  squad: line(600, 45, 470, 4900),
};

const sources = { now: () => Date.UTC(2026, 8, 14, 18, 2, 11, 417), randomUUID: () => 'snap' };

describe.each([
  ['epic-answer.json', epicLines],
  ['fortnite-api-answer.json', fortniteApiLines],
])('the page reads the backend answer %s', (file, expected) => {
  const answer = answerFile(file);

  it.each([
    ['as the backend writes it', answer],
    ['through the host, members sorted', sortedMembers(answer)],
  ])('%s: every one of the 21 modes has its line or none', (_how, received) => {
    const { modes } = buildSnapshot('profile', received, sources);
    for (const key of MODE_KEYS) {
      const want = expected[key];
      if (want === undefined) {
        expect(modes[key], key).toBeUndefined();
        continue;
      }
      const got = modes[key];
      expect(got, key).toBeDefined();
      expect({ ...got, kd: 0, winRate: 0 }, key).toEqual({ ...want, kd: 0, winRate: 0 });
      expect(got?.kd, `${key} kd`).toBeCloseTo(want.kd, 9);
      expect(got?.winRate, `${key} winRate`).toBeCloseTo(want.winRate, 9);
    }
  });
});

describe('the ranked text', () => {
  it('comes from the combined ladder even when another ladder is listed first', () => {
    const answer = answerFile('epic-answer.json') as { ranked: { modes: unknown[] } };
    const modes = [...answer.ranked.modes].reverse();
    const reordered = { ...answer, ranked: { modes } };
    expect(buildSnapshot('profile', reordered, sources).modes.ranked?.rank).toBe('Or II · 45 %');
  });
});
