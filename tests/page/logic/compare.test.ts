import { describe, expect, it } from 'vitest';
import {
  bestPositions,
  chosenProfiles,
  comparedCurves,
  comparedLines,
  toggleChoice,
  type ComparedFigure,
} from '../../../page/logic/compare.ts';
import { roundKd } from '../../../page/logic/history.ts';
import type { PeriodKey, StatLine } from '../../../page/logic/types.ts';
import { line, snapshot } from './fixtures.ts';

const DAY = 86_400_000;
const now = Date.UTC(2026, 11, 15, 12, 0, 0);

describe('the best value of each compared figure', () => {
  const lines = (...values: Partial<StatLine>[]) => values.map((value) => line(value));
  it.each<[string, ComparedFigure, (StatLine | null)[], number[]]>([
    ['the highest K/D', 'kd', lines({ kd: 1.2 }, { kd: 3.4 }, { kd: 2 }), [1]],
    ['every one that ties', 'wins', lines({ wins: 9 }, { wins: 4 }, { wins: 9 }), [0, 2]],
    ['none when all are equal', 'kills', lines({ kills: 5 }, { kills: 5 }), []],
    ['the lowest placement', 'avgPlacement', lines({ avgPlacement: 12 }, { avgPlacement: 8 }), [1]],
    [
      'a placement the provider did not give is no placement',
      'avgPlacement',
      lines({ avgPlacement: 0 }, { avgPlacement: 30 }, { avgPlacement: 20 }),
      [2],
    ],
    ['a profile without figures is left out', 'matches', [null, line({ matches: 3 })], []],
    [
      'among those with figures',
      'matches',
      [line({ matches: 3 }), null, line({ matches: 7 })],
      [2],
    ],
  ])('%s', (_, figure, values, expected) => {
    expect(bestPositions(figure, values)).toEqual(expected);
  });
});

describe('the compared profiles', () => {
  const snapshots = [
    snapshot('a', now - 10 * DAY, { solo: line({ kills: 100, matches: 50, wins: 5, kd: 2.2 }) }),
    snapshot('b', now - 9 * DAY, { solo: line({ kills: 10, matches: 20, wins: 0, kd: 0.5 }) }),
    snapshot('a', now - 2 * DAY, { solo: line({ kills: 130, matches: 60, wins: 6, kd: 2.4 }) }),
    snapshot('a', now - DAY / 2, { solo: line({ kills: 150, matches: 70, wins: 8, kd: 2.6 }) }),
    snapshot('b', now - DAY / 3, { solo: line({ kills: 40, matches: 30, wins: 1, kd: 1.1 }) }),
  ];

  it('gives each profile the figures its dashboard would show for the mode and period', () => {
    const [a, b, c] = comparedLines(snapshots, ['a', 'b', 'c'], 'solo', 'week', now);
    expect(a).toMatchObject({ kills: 50, matches: 20, wins: 3 });
    expect(b).toMatchObject({ kills: 30, matches: 10, wins: 1, kd: 30 / 9 });
    expect(c).toBeNull();
  });

  it('places each profile’s K/D within the period at its capture time, ending on its column’s K/D', () => {
    const ids = ['a', 'b', 'c'];
    const [a, b, c] = comparedCurves(snapshots, ids, 'solo', 'week', now);
    // Since the snapshot ten days ago: 30 kills in 10 matches, 1 won; then 50 in 20, 3 won.
    expect(a?.map((point) => [point.time, point.kd])).toEqual([
      [now - 2 * DAY, 3.33],
      [now - DAY / 2, 2.94],
    ]);
    expect(b?.map((point) => point.kd)).toEqual([3.33]);
    expect(c).toEqual([]);
    const lines = comparedLines(snapshots, ids, 'solo', 'week', now);
    expect([a, b].map((curve) => curve?.at(-1)?.kd)).toEqual(
      lines.slice(0, 2).map((shown) => shown && roundKd(shown.kd)),
    );
  });

  it.each<[string, PeriodKey, string, (number | undefined)[]]>([
    ['the lifetime K/D of each snapshot, without a period', 'all', 'a', [2.2, 2.4, 2.6]],
    ['only what the last day added', 'today', 'a', [2.5]],
    ['nothing while the history does not reach the period’s start', 'month', 'b', []],
  ])('plots %s', (_, period, id, kds) => {
    const [curve] = comparedCurves(snapshots, [id], 'solo', period, now);
    expect(curve?.map((point) => point.kd)).toEqual(kds);
  });

  it('plots no K/D before the period’s first match', () => {
    const idle = [
      snapshot('a', now - 9 * DAY, { solo: line({ kills: 10, matches: 5 }) }),
      snapshot('a', now - 3 * DAY, { solo: line({ kills: 10, matches: 5 }) }),
      snapshot('a', now - DAY, { solo: line({ kills: 14, matches: 7, wins: 1 }) }),
    ];
    const [curve] = comparedCurves(idle, ['a'], 'solo', 'week', now);
    expect(curve?.map((point) => [point.time, point.kd])).toEqual([[now - DAY, 4]]);
  });

  it('keeps two to four chosen profiles in the list’s order, forgetting deleted ones', () => {
    expect(toggleChoice(['a', 'b', 'c', 'd'], 'e')).toEqual(['a', 'b', 'c', 'd']);
    expect(toggleChoice(['a', 'b'], 'a')).toEqual(['b']);
    expect(toggleChoice(['b'], 'a')).toEqual(['b', 'a']);
    expect(chosenProfiles(['c', 'a', 'x'], [{ id: 'a' }, { id: 'b' }, { id: 'c' }])).toEqual([
      'a',
      'c',
    ]);
  });
});
