/**
 * The dashboard's figures for one profile, mode and period, computed from stored snapshots. A
 * snapshot holds lifetime counters, so a period's figures are the latest snapshot minus the last
 * one taken before the period began.
 */
import { finite, isPlainObject, memberOf } from './json.ts';
import { kdOf, winRateOf, ZERO_LINE } from './normalize.ts';
import {
  DAY_MS,
  PERIOD_DAYS,
  type ChartPoint,
  type ModeKey,
  type PeriodKey,
  type Snapshot,
  type StatLine,
} from './types.ts';

export const UNRANKED_TEXT = 'Mode non classé';

type Clock = number | Date;

function millis(now: Clock): number {
  return typeof now === 'number' ? now : now.getTime();
}

/** Parsed capture times; snapshots never change, and the dashboard reads each time many times. */
const captureTimes = new WeakMap<Snapshot, number>();

function timeOf(snapshot: Snapshot): number {
  let time = captureTimes.get(snapshot);
  if (time === undefined) {
    time = Date.parse(snapshot.capturedAt);
    captureTimes.set(snapshot, time);
  }
  return time;
}

/**
 * The profile's snapshots, oldest first; equal times keep their stored order. A snapshot whose
 * time cannot be read has no place in time and is left out.
 */
export function profileHistory(
  snapshots: readonly Snapshot[],
  profileId: string | null,
): Snapshot[] {
  if (profileId === null) return [];
  const timed: { snapshot: Snapshot; time: number; index: number }[] = [];
  snapshots.forEach((snapshot, index) => {
    if (snapshot.profileId !== profileId) return;
    const time = timeOf(snapshot);
    if (!Number.isNaN(time)) timed.push({ snapshot, time, index });
  });
  timed.sort((a, b) => a.time - b.time || a.index - b.index);
  return timed.map((entry) => entry.snapshot);
}

/** Start of the rolling period, or null for `all`, which has none. */
export function cutOff(period: PeriodKey, now: Clock): number | null {
  const days = PERIOD_DAYS[period];
  return days === null ? null : millis(now) - days * DAY_MS;
}

function count(value: unknown): number {
  return typeof value === 'number' ? finite(value) : 0;
}

/** The snapshot's line for the mode, with every figure a finite number whatever was stored. */
function lineOf(snapshot: Snapshot | undefined, mode: ModeKey): StatLine | undefined {
  const line = memberOf(snapshot?.modes, mode);
  if (!isPlainObject(line)) return undefined;
  const clean: StatLine = {
    kills: count(line.kills),
    wins: count(line.wins),
    matches: count(line.matches),
    kd: count(line.kd),
    winRate: count(line.winRate),
    minutesPlayed: count(line.minutesPlayed),
    avgPlacement: count(line.avgPlacement),
    avgDamage: count(line.avgDamage),
  };
  if (typeof line.rank === 'string') clean.rank = line.rank;
  return clean;
}

function baselineOf(history: readonly Snapshot[], cut: number): Snapshot | undefined {
  for (let i = history.length - 1; i >= 0; i--) {
    const snapshot = history[i] as Snapshot;
    if (timeOf(snapshot) <= cut) return snapshot;
  }
  return undefined;
}

/** Growth from baseline to current; counters that went down (a backend reset) count as 0. */
export function periodDifference(current: StatLine, baseline: StatLine): StatLine {
  const kills = Math.max(finite(current.kills - baseline.kills), 0);
  const wins = Math.max(finite(current.wins - baseline.wins), 0);
  const matches = Math.max(finite(current.matches - baseline.matches), 0);
  const line: StatLine = {
    kills,
    wins,
    matches,
    kd: kdOf(kills, matches - wins),
    winRate: winRateOf(wins, matches),
    minutesPlayed: Math.max(finite(current.minutesPlayed - baseline.minutesPlayed), 0),
    avgPlacement: current.avgPlacement,
    avgDamage: current.avgDamage,
  };
  if (current.rank !== undefined) line.rank = current.rank;
  return line;
}

/** The figures the stat cards show, or null when there is nothing to show. */
export function shownStatLine(
  history: readonly Snapshot[],
  mode: ModeKey,
  period: PeriodKey,
  now: Clock,
): StatLine | null {
  const latest = history[history.length - 1];
  const current = lineOf(latest, mode);
  if (!current) {
    return mode === 'ranked' && latest ? { ...ZERO_LINE, rank: UNRANKED_TEXT } : null;
  }
  const cut = cutOff(period, now);
  if (cut === null) return current;
  const baseline = lineOf(baselineOf(history, cut), mode);
  return baseline ? periodDifference(current, baseline) : null;
}

/** True while no snapshot is old enough to compare the period against. */
export function historyBeingBuilt(
  history: readonly Snapshot[],
  period: PeriodKey,
  now: Clock,
): boolean {
  const cut = cutOff(period, now);
  const oldest = history[0];
  return cut !== null && oldest !== undefined && !(timeOf(oldest) <= cut);
}

/** Two decimals, a half going away from zero, read on the number's shortest decimal form. */
export function roundKd(value: number): number {
  if (!Number.isFinite(value)) return 0;
  const magnitude = Math.abs(value);
  // Exponent notation only appears far from two decimals: tiny values round to 0, huge ones
  // have no fraction left.
  if (magnitude < 1e-6) return 0;
  if (magnitude >= 1e21) return value;
  const rounded = Number(`${Math.round(Number(`${magnitude}e2`))}e-2`);
  return value < 0 ? -rounded : rounded;
}

let labelFormat: Intl.DateTimeFormat | undefined;
/** Labels by local day: a day's many snapshots share one, and formatting is the costly part. */
const labelsByDay = new Map<number, string>();

/** "05 janv.": the capture day in local time, as the French locale abbreviates it. */
export function chartLabel(time: number): string {
  const date = new Date(time);
  const day = date.getFullYear() * 10_000 + date.getMonth() * 100 + date.getDate();
  let label = labelsByDay.get(day);
  if (label === undefined) {
    labelFormat ??= new Intl.DateTimeFormat('fr-FR', { day: '2-digit', month: 'short' });
    label = labelFormat.format(date);
    if (labelsByDay.size >= 4096) labelsByDay.clear();
    labelsByDay.set(day, label);
  }
  return label;
}

/** Absolute K/D per snapshot of the period, or of the whole history when the period has none. */
export function chartPoints(
  history: readonly Snapshot[],
  mode: ModeKey,
  period: PeriodKey,
  now: Clock,
): ChartPoint[] {
  const cut = cutOff(period, now);
  let source: readonly Snapshot[] = history;
  if (cut !== null) {
    const inPeriod = history.filter((snapshot) => timeOf(snapshot) >= cut);
    if (inPeriod.length > 0) source = inPeriod;
  }
  return source.map((snapshot) => ({
    label: chartLabel(timeOf(snapshot)),
    kd: roundKd(lineOf(snapshot, mode)?.kd ?? 0),
  }));
}

export interface HistoryFigures {
  line: StatLine | null;
  points: ChartPoint[];
}

/** Counts of snapshots taken at or before the cut-off, and strictly before it. */
function countsAround(history: readonly Snapshot[], cut: number): [number, number] {
  let atOrBefore = 0;
  let before = 0;
  for (const snapshot of history) {
    const time = timeOf(snapshot);
    if (time <= cut) atOrBefore++;
    if (time < cut) before++;
  }
  return [atOrBefore, before];
}

/**
 * Figures already computed per history, by mode and by what the period's cut-off separates.
 * Switching back and forth between modes then costs neither the work nor new chart points.
 */
const figuresByHistory = new WeakMap<readonly Snapshot[], Map<string, HistoryFigures>>();
/** The cut-off moves with the clock, so keys accumulate while a history stays on screen. */
const MAX_FIGURES_PER_HISTORY = 64;

/**
 * The stat line and chart points of one history, mode and period: the same values as
 * shownStatLine and chartPoints, and the same objects while nothing they depend on changes.
 * The snapshots at or before the cut-off, and those before it, grow with the cut-off, so
 * their counts tell exactly when the baseline or the period's points differ.
 */
export function historyFigures(
  history: readonly Snapshot[],
  mode: ModeKey,
  period: PeriodKey,
  now: Clock,
): HistoryFigures {
  const cut = cutOff(period, now);
  const key = cut === null ? `${mode} all` : `${mode} ${countsAround(history, cut).join(' ')}`;
  let known = figuresByHistory.get(history);
  if (!known) {
    known = new Map();
    figuresByHistory.set(history, known);
  }
  let figures = known.get(key);
  if (!figures) {
    figures = {
      line: shownStatLine(history, mode, period, now),
      points: chartPoints(history, mode, period, now),
    };
    if (known.size >= MAX_FIGURES_PER_HISTORY) known.clear();
    known.set(key, figures);
  }
  return figures;
}

export interface DashboardInput {
  snapshots: readonly Snapshot[];
  profileId: string | null;
  mode: ModeKey;
  period: PeriodKey;
  now: Clock;
}

export interface DashboardFigures extends HistoryFigures {
  buildingHistory: boolean;
}

export function dashboardFigures(input: DashboardInput): DashboardFigures {
  const history = profileHistory(input.snapshots, input.profileId);
  return {
    ...historyFigures(history, input.mode, input.period, input.now),
    buildingHistory: historyBeingBuilt(history, input.period, input.now),
  };
}
