import { describe, expect, it } from 'vitest';
import {
  bestPositions,
  chosenProfiles,
  comparedCurves,
  comparedLines,
  toggleChoice,
  type ComparedFigure,
} from '../../../page/logic/compare.ts';
import type { StatLine } from '../../../page/logic/types.ts';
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

  it('places each profile’s K/D points at their capture times', () => {
    const [a, b] = comparedCurves(snapshots, ['a', 'b'], 'solo', 'week', now);
    expect(a?.map((point) => [point.time, point.kd])).toEqual([
      [now - 2 * DAY, 2.4],
      [now - DAY / 2, 2.6],
    ]);
    expect(b?.map((point) => point.kd)).toEqual([1.1]);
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
