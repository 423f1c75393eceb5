import { describe, expect, it } from 'vitest';
import { cutOff, profileHistory, shownStatLine } from '../../../page/logic/history.ts';
import { appendSnapshot, MAX_SNAPSHOTS } from '../../../page/logic/store.ts';
import { DAY_MS, removalOrder } from '../../../page/logic/thinning.ts';
import { type PeriodKey, type Snapshot, type StoreRecord } from '../../../page/logic/types.ts';
import { line } from './fixtures.ts';

const START = Date.UTC(2025, 6, 1, 18);

function snapshot(id: string, time: number, matches: number, imported = false): Snapshot {
  const solo = line({ matches, kills: matches * 2, wins: Math.floor(matches / 10) });
  return {
    id,
    profileId: 'a',
    capturedAt: new Date(time).toISOString(),
    modes: { solo, all: solo },
    ...(imported ? { imported: true as const } : {}),
  };
}

/**
 * 1,990 snapshots over 500 evenings, four refreshes a night, each adding matches; with
 * `repeats`, the last one of the night repeats the third (the app left open after playing).
 */
function longHistory(repeats: boolean): Snapshot[] {
  const snapshots: Snapshot[] = [];
  let matches = 100;
  for (let i = 0; snapshots.length < MAX_SNAPSHOTS - 10; i++) {
    const day = Math.floor(i / 4);
    const at = START + day * DAY_MS + (i % 4) * 40 * 60_000;
    if (!repeats || i % 4 !== 3) matches += 1 + (day % 3);
    snapshots.push(snapshot(`h${i}`, at, matches));
  }
  return snapshots;
}

function matchesIn(history: readonly Snapshot[], from: number, to: number): number {
  const at = (time: number) =>
    history.filter((s) => Date.parse(s.capturedAt) <= time).at(-1)?.modes.solo?.matches ?? 0;
  return at(to) - at(from);
}

describe.each([
  ['with repeated refreshes', true],
  ['where every refresh added matches', false],
])('a full history %s', (_, repeats) => {
  // An evening at the two-minute pace against a 1,990-snapshot history of 500 days.
  const before = longHistory(repeats);
  let record: StoreRecord = { profiles: [], snapshots: before, autoRefreshMinutes: 15 };
  const evening: Snapshot[] = [];
  const eveningStart = Date.parse((before.at(-1) as Snapshot).capturedAt) + DAY_MS;
  let matches = before.at(-1)?.modes.solo?.matches ?? 0;
  for (let i = 0; i < 100; i++) {
    const added = snapshot(`e${i}`, eveningStart + i * 120_000, (matches += 1));
    evening.push(added);
    record = appendSnapshot(record, added);
  }
  const everything = [...before, ...evening];
  const now = Date.parse((evening.at(-1) as Snapshot).capturedAt);
  const kept = profileHistory(record.snapshots, 'a');

  it('keeps its whole span and every snapshot of the last 90 days', () => {
    expect(record.snapshots).toHaveLength(MAX_SNAPSHOTS);
    expect(kept[0]).toBe(before[0]);
    expect(kept.at(-1)).toBe(evening.at(-1));
    // What went from the last 90 days only repeated the refresh before it.
    const recentGone = everything.filter(
      (s) => now - Date.parse(s.capturedAt) <= 90 * DAY_MS && !kept.includes(s),
    );
    for (const gone of recentGone) {
      const previous = everything[everything.indexOf(gone) - 1];
      expect(gone.modes).toEqual(previous?.modes);
    }
    expect(evening.every((s) => kept.includes(s))).toBe(true);
  });

  // The figures each period shows, compared with the history had nothing been taken out: the
  // recent periods are exact; a period whose start falls where one snapshot a day (or a week)
  // is kept may lose at most that day's (or week's) play before its start.
  it.each<[PeriodKey, number]>([
    ['today', 0],
    ['week', 0],
    ['month', 0],
    ['quarter', 1],
    ['year', 7],
    ['all', 0],
  ])('keeps the %s figures within %d days of play at the period’s start', (period, days) => {
    const exact = shownStatLine(everything, 'solo', period, now);
    const thinned = shownStatLine(kept, 'solo', period, now);
    const cut = cutOff(period, now);
    const allowed = cut === null ? 0 : matchesIn(everything, cut - days * DAY_MS, cut);
    expect(thinned).not.toBeNull();
    expect(Math.abs((thinned?.matches ?? 0) - (exact?.matches ?? 0))).toBeLessThanOrEqual(allowed);
    if (days === 0) expect(thinned).toEqual(exact);
  });

  it('never lists a profile’s first or latest snapshot among those that may go', () => {
    const order = new Set(removalOrder(record.snapshots, now));
    const firstAndLatest = [kept[0], kept.at(-1)].map((s) =>
      record.snapshots.indexOf(s as Snapshot),
    );
    expect(firstAndLatest.some((index) => order.has(index))).toBe(false);
  });

  it('spaces out only what is older than 90 days, unless it repeated', () => {
    const gone = everything.filter((s) => !kept.includes(s));
    expect(gone).toHaveLength(90);
    const repeated = gone.filter(
      (s) =>
        JSON.stringify(s.modes) === JSON.stringify(everything[everything.indexOf(s) - 1]?.modes),
    );
    const old = gone.filter((s) => now - Date.parse(s.capturedAt) > 90 * DAY_MS);
    // Repeats lose nothing and go first; without any, old snapshots are spaced out.
    expect(repeated.length).toBe(repeats ? 90 : 0);
    expect(old.length).toBe(90);
  });
});

describe('the order in which snapshots go', () => {
  it('takes repeats first, then the file’s snapshots, then the user’s own', () => {
    const day = (n: number) => START + n * DAY_MS;
    const snapshots = [
      snapshot('first', day(0), 1),
      snapshot('own-old', day(1), 2),
      snapshot('own-old-same-day', day(1) + 3_600_000, 3),
      snapshot('file-old', day(2), 4, true),
      snapshot('file-old-same-day', day(2) + 3_600_000, 5, true),
      snapshot('repeat', day(300), 5),
      snapshot('latest', day(400), 6),
    ];
    const order = removalOrder(snapshots, day(400)).map((i) => snapshots[i]?.id);
    expect(order).toEqual([
      'repeat',
      'file-old',
      'file-old-same-day',
      'own-old',
      'own-old-same-day',
    ]);
    const filesOnly = removalOrder(snapshots, day(400), true).map((i) => snapshots[i]?.id);
    // For a file, none of the user's own goes, not even a repeat.
    expect(filesOnly).toEqual(['file-old', 'file-old-same-day']);
  });
});
