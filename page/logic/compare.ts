/**
 * Profiles side by side: each one's figures for the same mode and period, computed exactly as
 * the dashboard computes them, and which of them is best at what.
 */
import {
  chartLabel,
  cutOff,
  historyFigures,
  lineOf,
  periodDifference,
  profileHistory,
  roundKd,
  timeOf,
} from './history.ts';
import type { ModeKey, PeriodKey, Snapshot, StatLine } from './types.ts';

export const MIN_COMPARED = 2;
export const MAX_COMPARED = 4;

/** The figures the comparison shows, in the order of its rows. */
export const COMPARED_FIGURES = [
  'kd',
  'wins',
  'winRate',
  'kills',
  'matches',
  'minutesPlayed',
  'avgPlacement',
] as const satisfies readonly (keyof StatLine)[];

export type ComparedFigure = (typeof COMPARED_FIGURES)[number];

/** Lower is better only for the placement; 0 there means the provider gave none. */
function better(figure: ComparedFigure, a: number, b: number): boolean {
  return figure === 'avgPlacement' ? a < b : a > b;
}

function counts(figure: ComparedFigure, value: number): boolean {
  return Number.isFinite(value) && !(figure === 'avgPlacement' && value === 0);
}

/**
 * The positions of the best value of the figure among the lines; every one that ties for it.
 * Nothing is best when fewer than two lines have the figure, or when they all have the same.
 */
export function bestPositions(
  figure: ComparedFigure,
  lines: readonly (StatLine | null)[],
): number[] {
  const present = lines.flatMap((line, index) =>
    line && counts(figure, line[figure]) ? [{ index, value: line[figure] }] : [],
  );
  if (present.length < 2) return [];
  let best = present[0]?.value ?? 0;
  for (const { value } of present) if (better(figure, value, best)) best = value;
  const winners = present.filter(({ value }) => value === best).map(({ index }) => index);
  return winners.length === present.length ? [] : winners;
}

/** Each profile's shown line for the mode and period: null where the dashboard shows none. */
export function comparedLines(
  snapshots: readonly Snapshot[],
  profileIds: readonly string[],
  mode: ModeKey,
  period: PeriodKey,
  now: number,
): (StatLine | null)[] {
  return profileIds.map(
    (id) => historyFigures(profileHistory(snapshots, id), mode, period, now).line,
  );
}

/** One profile's K/D over time, points at their capture times. */
export interface TimedPoint {
  time: number;
  kd: number;
  label: string;
}

/**
 * The K/D a profile's table column shows for the period, as it stood at each snapshot of the
 * period: what the period had added by then, from the same baseline as the table's figures, so
 * that the last point is the table's K/D. Without a period, the lifetime K/D of each snapshot.
 * No point stands before the period's first match (a K/D of nothing played), and none at all
 * while the history does not reach back to the period's start, as the table then shows none.
 */
export function periodKdPoints(
  history: readonly Snapshot[],
  mode: ModeKey,
  period: PeriodKey,
  now: number,
): TimedPoint[] {
  const pointAt = (snapshot: Snapshot, kd: number): TimedPoint => {
    const time = timeOf(snapshot);
    return { time, kd: roundKd(kd), label: chartLabel(time) };
  };
  const cut = cutOff(period, now);
  if (cut === null) {
    return history.flatMap((snapshot) => {
      const line = lineOf(snapshot, mode);
      return line ? [pointAt(snapshot, line.kd)] : [];
    });
  }
  const start = history.findLastIndex((snapshot) => timeOf(snapshot) <= cut);
  const baseline = lineOf(history[start], mode);
  if (start < 0 || !baseline) return [];
  return history.slice(start + 1).flatMap((snapshot) => {
    const current = lineOf(snapshot, mode);
    if (!current) return [];
    const added = periodDifference(current, baseline);
    return added.matches > 0 ? [pointAt(snapshot, added.kd)] : [];
  });
}

/**
 * Each profile's K/D points for the mode and period, with their times: the profiles were not
 * refreshed at the same moments, so the comparison's chart places points by time rather than
 * one step apart.
 */
export function comparedCurves(
  snapshots: readonly Snapshot[],
  profileIds: readonly string[],
  mode: ModeKey,
  period: PeriodKey,
  now: number,
): TimedPoint[][] {
  return profileIds.map((id) => periodKdPoints(profileHistory(snapshots, id), mode, period, now));
}

/** The chosen profiles as the list of followed ones orders them, without any that is gone. */
export function chosenProfiles(
  chosen: readonly string[],
  profiles: readonly { id: string }[],
): string[] {
  return profiles.map((profile) => profile.id).filter((id) => chosen.includes(id));
}

/** Adds or removes a profile from the choice; never more than four. */
export function toggleChoice(chosen: readonly string[], id: string): string[] {
  if (chosen.includes(id)) return chosen.filter((each) => each !== id);
  return chosen.length >= MAX_COMPARED ? [...chosen] : [...chosen, id];
}
