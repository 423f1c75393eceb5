import { describe, expect, it } from 'vitest';
import {
  chartPoints,
  dashboardFigures,
  historyBeingBuilt,
  historyFigures,
  periodDifference,
  profileHistory,
  roundKd,
  shownStatLine,
} from '../../../page/logic/history.ts';
import { ZERO_LINE } from '../../../page/logic/normalize.ts';
import type { ModeKey, PeriodKey, Snapshot } from '../../../page/logic/types.ts';
import { line, snapshot } from './fixtures.ts';

// Labels are in local time; pin the zone so that the day boundary below is known.
process.env.TZ = 'Europe/Paris';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const now = Date.UTC(2026, 11, 15, 12, 0, 0);
const ago = (ms: number) => now - ms;

function figures(snapshots: Snapshot[], mode: ModeKey, period: PeriodKey) {
  return dashboardFigures({ snapshots, profileId: 'a', mode, period, now });
}

describe('profileHistory', () => {
  it('keeps the profile, oldest first, equal times in stored order, unreadable times out', () => {
    const late = snapshot('a', ago(HOUR), {});
    const tieFirst = snapshot('a', ago(DAY), {});
    const tieSecond = snapshot('a', ago(DAY), {});
    const other = snapshot('b', ago(2 * DAY), {});
    const broken = { ...snapshot('a', ago(3 * DAY), {}), capturedAt: 'hier' };
    expect(profileHistory([late, tieFirst, other, broken, tieSecond], 'a')).toEqual([
      tieFirst,
      tieSecond,
      late,
    ]);
    expect(profileHistory([late], null)).toEqual([]);
  });
});

describe('the shown stat line', () => {
  const week = [
    snapshot('a', ago(10 * DAY), {
      solo: line({ kills: 100, matches: 50, wins: 5, minutesPlayed: 600, kd: 2.2 }),
    }),
    snapshot('a', ago(8 * DAY), {
      solo: line({ kills: 120, matches: 60, wins: 6, minutesPlayed: 700 }),
    }),
    snapshot('a', ago(HOUR), {
      solo: line({
        kills: 150,
        matches: 72,
        wins: 8,
        minutesPlayed: 820,
        kd: 9.9,
        avgPlacement: 14,
        rank: 'x',
      }),
    }),
  ];

  it('shows lifetime figures for all and the difference from the baseline otherwise', () => {
    expect(figures(week, 'solo', 'all').line).toEqual(week[2]?.modes.solo);
    expect(figures(week, 'solo', 'week').line).toEqual(
      line({
        kills: 30,
        matches: 12,
        wins: 2,
        kd: 3,
        winRate: (2 / 12) * 100,
        minutesPlayed: 120,
        avgPlacement: 14,
        rank: 'x',
      }),
    );
  });

  it('ignores the K/D the backend gave when taking differences', () => {
    const current = line({ kills: 10, matches: 4, wins: 1, kd: 7 });
    expect(periodDifference(current, line()).kd).toBe(10 / 3);
  });

  it('shows nothing and a history being built when no snapshot is old enough', () => {
    const recent = [snapshot('a', ago(HOUR), { solo: line({ kills: 3 }) })];
    expect(figures(recent, 'solo', 'today')).toMatchObject({ line: null, buildingHistory: true });
    expect(figures(recent, 'ranked', 'today')).toMatchObject({
      line: { ...ZERO_LINE, rank: 'Mode non classé' },
      buildingHistory: true,
    });
    expect(figures(recent, 'solo', 'all').buildingHistory).toBe(false);
  });

  it('compares a lone old snapshot with itself: zeros, and a chart of its one point', () => {
    const old = [snapshot('a', ago(2 * DAY), { solo: line({ kills: 40, matches: 20, kd: 2 }) })];
    expect(figures(old, 'solo', 'today')).toEqual({
      line: line(),
      points: [{ label: expect.any(String), kd: 2 }],
      buildingHistory: false,
    });
  });

  it('counts a snapshot exactly at the cut-off as baseline and as inside the period', () => {
    const atCut = snapshot('a', ago(7 * DAY), { solo: line({ kills: 10, kd: 1 }) });
    const latest = snapshot('a', ago(HOUR), { solo: line({ kills: 25, kd: 1.5 }) });
    const result = figures([atCut, latest], 'solo', 'week');
    expect(result.line?.kills).toBe(15);
    expect(result.points.map((p) => p.kd)).toEqual([1, 1.5]);
    expect(result.buildingHistory).toBe(false);
  });

  it.each([
    ['month', 31],
    ['quarter', 92],
    ['year', 366],
  ] as const)('reaches back exactly %s = %d days', (period, days) => {
    const inside = [snapshot('a', ago(days * DAY), {}), snapshot('a', ago(HOUR), {})];
    const outside = [snapshot('a', ago(days * DAY - 1), {}), snapshot('a', ago(HOUR), {})];
    expect(historyBeingBuilt(profileHistory(inside, 'a'), period, now)).toBe(false);
    expect(historyBeingBuilt(profileHistory(outside, 'a'), period, now)).toBe(true);
  });

  it('gives 0, never a negative figure, for counters that went down', () => {
    const reset = [
      snapshot('a', ago(3 * DAY), {
        solo: line({ kills: 500, matches: 200, wins: 20, minutesPlayed: 900 }),
      }),
      snapshot('a', ago(HOUR), {
        solo: line({ kills: 12, matches: 4, wins: 1, minutesPlayed: 30 }),
      }),
    ];
    expect(figures(reset, 'solo', 'today').line).toEqual(line());
  });

  it('shows nothing when the latest snapshot lacks the mode, the unranked line for ranked', () => {
    const emptied = [
      snapshot('a', ago(3 * DAY), { solo: line({ kills: 5 }), ranked: line({ rank: 'Or 1' }) }),
      snapshot('a', ago(HOUR), {}),
    ];
    expect(figures(emptied, 'solo', 'all').line).toBeNull();
    expect(figures(emptied, 'ranked', 'week').line).toEqual({
      ...ZERO_LINE,
      rank: 'Mode non classé',
    });
  });

  it('shows nothing when the baseline lacks the mode, without claiming history is missing', () => {
    const newMode = [
      snapshot('a', ago(3 * DAY), { solo: line({ kills: 5 }) }),
      snapshot('a', ago(HOUR), { solo: line({ kills: 9 }), reload: line({ kills: 4 }) }),
    ];
    expect(figures(newMode, 'reload', 'today')).toMatchObject({
      line: null,
      buildingHistory: false,
    });
  });

  it('keeps figures finite when stored counters overflow or are not numbers', () => {
    const odd = [
      snapshot('a', ago(3 * DAY), { solo: line({ kills: -1.7e308 }) }),
      {
        ...snapshot('a', ago(HOUR), {}),
        modes: { solo: { kills: 1.7e308, matches: '4' } },
      } as unknown as Snapshot,
    ];
    expect(figures(odd, 'solo', 'today').line).toEqual(line());
    expect(figures(odd, 'solo', 'all').line).toEqual(line({ kills: 1.7e308 }));
  });
});

describe('the chart', () => {
  it('labels each point with the local French day and month and rounds the K/D', () => {
    const history = [
      snapshot('a', Date.UTC(2026, 0, 4, 23, 30), { duo: line({ kd: 1.005 }) }),
      snapshot('a', Date.UTC(2026, 1, 28, 12), { duo: line({ kd: 16 / 19 }) }),
      snapshot('a', Date.UTC(2026, 5, 1, 12), {}),
      snapshot('a', Date.UTC(2026, 7, 9, 12), { duo: line({ kd: 2.675 }) }),
    ];
    expect(chartPoints(history, 'duo', 'all', now)).toEqual([
      { label: '05 janv.', kd: 1.01 },
      { label: '28 févr.', kd: 0.84 },
      { label: '01 juin', kd: 0 },
      { label: '09 août', kd: 2.68 },
    ]);
  });

  it.each([
    [0.125, 0.13],
    [-0.125, -0.13],
    [1 / 3, 0.33],
    [2.5, 2.5],
    [1e-9, 0],
    [12345.6789, 12345.68],
  ])('rounds %d to %d, a half going away from zero', (kd, rounded) => {
    expect(roundKd(kd)).toBe(rounded);
  });

  it('falls back to the whole history when the period holds no snapshot', () => {
    const history = [snapshot('a', ago(20 * DAY), {}), snapshot('a', ago(10 * DAY), {})];
    expect(chartPoints(history, 'all', 'week', now)).toHaveLength(2);
    expect(
      chartPoints([...history, snapshot('a', ago(HOUR), {})], 'all', 'week', now),
    ).toHaveLength(1);
  });

  it('draws absolute values, never differences', () => {
    const history = [
      snapshot('a', ago(8 * DAY), { solo: line({ kills: 10, matches: 10, kd: 1.2 }) }),
      snapshot('a', ago(2 * DAY), { solo: line({ kills: 14, matches: 12, kd: 1.4 }) }),
      snapshot('a', ago(HOUR), { solo: line({ kills: 16, matches: 13, kd: 1.6 }) }),
    ];
    expect(chartPoints(history, 'solo', 'week', now).map((p) => p.kd)).toEqual([1.4, 1.6]);
    expect(shownStatLine(history, 'solo', 'week', now)?.kd).toBe(2);
  });
});

describe('figures kept per history', () => {
  // A baseline and points on both sides of the week's cut-off, which the clock moves across.
  const history = profileHistory(
    [
      snapshot('a', ago(9 * DAY), { solo: line({ kills: 10, kd: 1 }) }),
      snapshot('a', ago(7 * DAY), { solo: line({ kills: 20, kd: 2 }) }),
      snapshot('a', ago(7 * DAY), { solo: line({ kills: 25, kd: 2.5 }) }),
      snapshot('a', ago(3 * DAY), { solo: line({ kills: 30, kd: 3 }), duo: line({ kd: 4 }) }),
      snapshot('a', ago(HOUR), { solo: line({ kills: 40, kd: 4 }), duo: line({ kd: 5 }) }),
    ],
    'a',
  );

  it.each([
    ['just before the cut-off reaches the tied pair', now - 1],
    ['with the tied pair exactly at the cut-off', now],
    ['once the tied pair is older than the cut-off', now + 1],
    ['a day later', now + DAY],
  ])('match the uncached figures %s', (_case, at) => {
    for (const mode of ['solo', 'duo', 'trio'] as const) {
      for (const period of ['week', 'all'] as const) {
        expect(historyFigures(history, mode, period, at)).toEqual({
          line: shownStatLine(history, mode, period, at),
          points: chartPoints(history, mode, period, at),
        });
      }
    }
  });

  it('hand back the same objects until the cut-off passes a snapshot or the history changes', () => {
    const first = historyFigures(history, 'solo', 'week', now + 1);
    historyFigures(history, 'duo', 'week', now + 1);
    expect(historyFigures(history, 'solo', 'week', now + HOUR)).toBe(first);
    expect(historyFigures(history, 'solo', 'week', now)).not.toBe(first);
    expect(historyFigures([...history], 'solo', 'week', now + 1)).not.toBe(first);
    expect(historyFigures([...history], 'solo', 'week', now + 1)).toEqual(first);
  });
});
