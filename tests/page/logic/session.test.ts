import { describe, expect, it } from 'vitest';
import {
  bestRefresh,
  journalRefreshes,
  latestAddedMatches,
  playSessions,
  sessionSummary,
  winStreak,
  type JournalRefresh,
} from '../../../page/logic/session.ts';
import type { ModeLines, Snapshot } from '../../../page/logic/types.ts';
import { line, snapshot } from './fixtures.ts';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const start = Date.UTC(2026, 11, 15, 18, 0, 0);

/** A profile's history from (minutes after start, modes) pairs. */
function history(steps: [number, ModeLines][]): Snapshot[] {
  return steps.map(([minutes, modes]) => snapshot('a', start + minutes * MINUTE, modes));
}

const solo = (matches: number, wins: number, kills: number, minutesPlayed = matches * 20) => ({
  solo: line({ matches, wins, kills, minutesPlayed }),
});

/** The journal as (minutes after start, mode, matches, wins, kills, minutes played). */
function rowsOf(snapshots: Snapshot[]) {
  return journalRefreshes(snapshots).flatMap((refresh) =>
    refresh.rows.map((row) => [
      (row.time - start) / MINUTE,
      row.mode,
      row.matches,
      row.wins,
      row.kills,
      row.minutesPlayed,
    ]),
  );
}

describe('the journal', () => {
  it.each<[string, [number, ModeLines][], (string | number)[][]]>([
    ['a first snapshot only starts the counting', [[0, solo(100, 5, 200)]], []],
    [
      'unchanged runs add no row, and the next change counts from the last one that did',
      [
        [0, solo(100, 5, 200)],
        [15, solo(100, 5, 200)],
        [30, solo(100, 5, 200)],
        [45, solo(102, 6, 205)],
        [60, solo(102, 6, 205)],
      ],
      [[45, 'solo', 2, 1, 5, 40]],
    ],
    [
      'a refresh that spans two modes gives a row for each, newest refresh first',
      [
        [0, { ...solo(100, 5, 200), zeroBuild: line({ matches: 40, wins: 2, kills: 60 }) }],
        [20, { ...solo(101, 5, 203), zeroBuild: line({ matches: 40, wins: 2, kills: 60 }) }],
        [
          50,
          {
            ...solo(103, 6, 210),
            zeroBuild: line({ matches: 42, wins: 2, kills: 64, minutesPlayed: 30 }),
          },
        ],
      ],
      [
        [50, 'solo', 2, 1, 7, 40],
        [50, 'zeroBuild', 2, 0, 4, 30],
        [20, 'solo', 1, 0, 3, 20],
      ],
    ],
    [
      'a snapshot with the mode missing neither hides the matches nor counts lifetime figures',
      [
        [0, solo(100, 5, 200)],
        [15, {}],
        [30, { duo: line({ matches: 10, kills: 4 }) }],
        [45, { ...solo(103, 5, 209), duo: line({ matches: 11, kills: 6, minutesPlayed: 5 }) }],
      ],
      [
        [45, 'solo', 3, 0, 9, 60],
        [45, 'duo', 1, 0, 2, 5],
      ],
    ],
    [
      'a reset that lasts is no row, and counting restarts from its first answer',
      [
        [0, solo(100, 5, 200)],
        [15, solo(3, 0, 4)],
        [30, solo(5, 1, 9)],
        [400, solo(6, 1, 10)],
      ],
      [
        [400, 'solo', 1, 0, 1, 20],
        [30, 'solo', 2, 1, 5, 40],
      ],
    ],
    [
      'one counter going back for good is a reset too, never a negative figure',
      [
        [0, solo(100, 5, 200)],
        [15, solo(101, 5, 190)],
        [30, solo(102, 5, 192)],
        [400, solo(102, 5, 192)],
      ],
      [[30, 'solo', 1, 0, 2, 20]],
    ],
    [
      'a dip and a return to figures already seen is no play',
      [
        [0, solo(5000, 100, 9000)],
        [2, solo(4980, 99, 8950)],
        [4, solo(5000, 100, 9000)],
        [6, solo(4980, 99, 8950)],
        [8, solo(5000, 100, 9000)],
        [10, solo(4980, 99, 8950)],
        [12, solo(5002, 100, 9004)],
        [14, solo(4980, 99, 8950)],
      ],
      [[12, 'solo', 2, 0, 4, 40]],
    ],
    [
      'eliminations that arrive before their match count with it',
      [
        [0, solo(100, 5, 200)],
        [5, solo(100, 5, 204)],
        [10, solo(101, 5, 204)],
      ],
      [[10, 'solo', 1, 0, 4, 20]],
    ],
    [
      'more wins than matches is not play',
      [
        [0, solo(100, 5, 200)],
        [5, solo(101, 7, 201)],
      ],
      [],
    ],
  ])('%s', (_, steps, expected) => {
    const rows = rowsOf(history(steps));
    expect(rows).toEqual(expected);
    for (const row of rows)
      for (const value of row.slice(2)) expect(value).toBeGreaterThanOrEqual(0);
  });

  it('gives each refresh its K/D and totals, and tells whether the latest added a match', () => {
    const snapshots = history([
      [0, { ...solo(100, 5, 200), duo: line({ matches: 10, wins: 1, kills: 10 }) }],
      [20, { ...solo(103, 1 + 5, 209), duo: line({ matches: 12, wins: 1, kills: 13 }) }],
    ]);
    const [refresh] = journalRefreshes(snapshots);
    expect(refresh).toMatchObject({ matches: 5, wins: 1, kills: 12 });
    expect(refresh?.rows.map((row) => row.kd)).toEqual([9 / 2, 3 / 2]);
    expect(latestAddedMatches(snapshots)).toBe(true);
    expect(latestAddedMatches([...snapshots, snapshot('a', start + 40 * MINUTE, {})])).toBe(false);
    expect(latestAddedMatches([])).toBe(false);
  });
});

/** Refreshes, newest first, from (minutes after start, matches, wins, kills). */
function refreshes(steps: [number, number, number, number][]): JournalRefresh[] {
  return steps.map(([minutes, matches, wins, kills], i) => ({
    snapshotId: `s${i}`,
    time: start + minutes * MINUTE,
    rows: [],
    matches,
    wins,
    kills,
    minutesPlayed: 0,
  }));
}

describe('sessions', () => {
  it('starts a new session after more than two hours without a match', () => {
    // 300 to 180 minutes is exactly two hours: still the same evening.
    expect(
      playSessions(
        refreshes([
          [300, 1, 0, 0],
          [180, 1, 0, 0],
        ]),
      ),
    ).toHaveLength(1);
    const sessions = playSessions(
      refreshes([
        [400, 1, 0, 2],
        [300, 2, 1, 3],
        [179, 1, 0, 1],
        [60, 3, 0, 5],
        [0, 1, 0, 0],
      ]),
    );
    expect(sessions.map((session) => session.refreshes.map((r) => r.snapshotId))).toEqual([
      ['s0', 's1'],
      ['s2', 's3', 's4'],
    ]);
    expect(sessions[0]).toMatchObject({ matches: 3, wins: 1, kills: 5 });
    expect(sessions[1]).toMatchObject({ start, end: start + 179 * MINUTE, matches: 5 });
  });

  it.each<[string, [number, number, number, number][], number | null]>([
    [
      'one match, one win, twice',
      [
        [30, 1, 1, 3],
        [20, 1, 1, 2],
        [10, 1, 0, 1],
      ],
      2,
    ],
    [
      'a refresh of only wins counts all of them',
      [
        [30, 2, 2, 3],
        [10, 2, 0, 1],
      ],
      2,
    ],
    [
      'a loss last',
      [
        [30, 1, 0, 3],
        [20, 1, 1, 2],
      ],
      0,
    ],
    [
      'wins mixed with losses leave the order unknown',
      [
        [30, 1, 1, 3],
        [20, 3, 1, 2],
      ],
      null,
    ],
    ['a run back to the start of the history is not certain', [[30, 1, 1, 3]], null],
  ])('win streak: %s', (_, steps, expected) => {
    expect(winStreak(refreshes(steps))).toBe(expected);
  });

  it('takes as best the most eliminations per match, then the most eliminations', () => {
    const list = refreshes([
      [30, 2, 0, 8],
      [20, 1, 0, 4],
      [10, 3, 0, 9],
    ]);
    expect(bestRefresh(list)?.snapshotId).toBe('s0');
    expect(bestRefresh([])).toBeNull();
  });

  it('sums up the newest session against the lifetime K/D', () => {
    const snapshots = history([
      [0, { ...solo(100, 5, 200), all: line({ matches: 100, wins: 5, kills: 200, kd: 2.1 }) }],
      [20, { ...solo(101, 6, 203), all: line({ matches: 101, wins: 6, kills: 203, kd: 2.13 }) }],
      [40, { ...solo(104, 6, 215), all: line({ matches: 104, wins: 6, kills: 215, kd: 2.19 }) }],
    ]);
    const sessions = playSessions(journalRefreshes(snapshots));
    const summary = sessionSummary(snapshots, sessions, start + 2 * HOUR);
    expect(summary).toMatchObject({
      matches: 4,
      wins: 1,
      kills: 15,
      kd: 5,
      winRate: 25,
      current: true,
      lifetimeKd: 2.19,
      streak: 0,
    });
    expect(summary?.best?.time).toBe(start + 40 * MINUTE);
    expect(sessionSummary(snapshots, sessions, start + 40 * MINUTE + 2 * HOUR + 1)?.current).toBe(
      false,
    );
    expect(sessionSummary(snapshots.slice(0, 1), [], start)).toBeNull();
  });
});
