/**
 * The play-session journal: what each refresh added, mode by mode, read from consecutive
 * snapshots of one profile, and the evenings those refreshes make. Nothing here is stored; it is
 * all computed again from the snapshots the history already keeps.
 */
import { lineOf, timeOf } from './history.ts';
import { kdOf, winRateOf } from './normalize.ts';
import { BASE_MODES, type Snapshot, type StatLine } from './types.ts';

export type BaseMode = (typeof BASE_MODES)[number];

/** A longer pause between two refreshes that added matches starts a new session. */
export const SESSION_GAP_MS = 2 * 3_600_000;

/** Counters added over some matches. */
export interface Tally {
  matches: number;
  wins: number;
  kills: number;
  minutesPlayed: number;
}

/** What one refresh added in one mode. */
export interface JournalRow extends Tally {
  /** Unique in the journal: the snapshot's id and the mode. */
  key: string;
  /** Capture time of the refresh, milliseconds since the epoch. */
  time: number;
  mode: BaseMode;
  /** Eliminations per death over these matches (a win is a match without a death). */
  kd: number;
}

/** One refresh that added matches, in one mode or several. */
export interface JournalRefresh extends Tally {
  snapshotId: string;
  time: number;
  /** Its modes, in the catalogue's order. */
  rows: JournalRow[];
}

/** Refreshes no more than the gap apart, newest first. */
export interface PlaySession extends Tally {
  /** Time of its first and last refresh. */
  start: number;
  end: number;
  refreshes: JournalRefresh[];
}

const ZERO_TALLY: Tally = { matches: 0, wins: 0, kills: 0, minutesPlayed: 0 };

function add(a: Tally, b: Tally): Tally {
  return {
    matches: a.matches + b.matches,
    wins: a.wins + b.wins,
    kills: a.kills + b.kills,
    minutesPlayed: a.minutesPlayed + b.minutesPlayed,
  };
}

/** K/D of some matches: eliminations over the matches that ended in a death. */
export function tallyKd({ kills, matches, wins }: Tally): number {
  return kdOf(kills, matches - wins);
}

export function tallyWinRate({ wins, matches }: Tally): number {
  return winRateOf(wins, matches);
}

/**
 * What the later line adds to the earlier one, or null when it cannot be read as play: no new
 * match, or a counter that went down (the provider reset or mixed up its figures), which is
 * never shown as negative play.
 */
export function lineGrowth(before: StatLine, after: StatLine): Tally | null {
  const growth: Tally = {
    matches: after.matches - before.matches,
    wins: after.wins - before.wins,
    kills: after.kills - before.kills,
    minutesPlayed: after.minutesPlayed - before.minutesPlayed,
  };
  if (Object.values(growth).some((value) => value < 0)) return null;
  // More wins than matches cannot be play either.
  if (growth.matches === 0 || growth.wins > growth.matches) return null;
  return growth;
}

/**
 * Every refresh that added matches, newest first. Each mode is compared with the last earlier
 * snapshot that had a line for it, so an answer that lacked the mode (an empty one, say) neither
 * hides the matches played around it nor makes the lifetime figures look like one evening's. A
 * mode's first line is where its counting starts. A line that went backwards starts the counting
 * afresh from itself; a line that only gained eliminations or minutes, without a match (the
 * provider updating in two steps), keeps the earlier one, so those count with the next match.
 */
export function journalRefreshes(history: readonly Snapshot[]): JournalRefresh[] {
  const baselines = new Map<BaseMode, StatLine>();
  const refreshes: JournalRefresh[] = [];
  for (const snapshot of history) {
    const time = timeOf(snapshot);
    const rows: JournalRow[] = [];
    for (const mode of BASE_MODES) {
      const line = lineOf(snapshot, mode);
      if (!line) continue;
      const before = baselines.get(mode);
      if (!before) {
        baselines.set(mode, line);
        continue;
      }
      const growth = lineGrowth(before, line);
      const wentBack = (Object.keys(ZERO_TALLY) as (keyof Tally)[]).some(
        (name) => line[name] < before[name],
      );
      if (growth || wentBack) baselines.set(mode, line);
      if (growth) {
        rows.push({ key: `${snapshot.id} ${mode}`, time, mode, ...growth, kd: tallyKd(growth) });
      }
    }
    if (rows.length > 0) {
      refreshes.push({ snapshotId: snapshot.id, time, rows, ...rows.reduce(add, ZERO_TALLY) });
    }
  }
  return refreshes.reverse();
}

/** The refreshes (newest first) grouped into sessions, newest first. */
export function playSessions(
  refreshes: readonly JournalRefresh[],
  gap = SESSION_GAP_MS,
): PlaySession[] {
  const sessions: PlaySession[] = [];
  let current: PlaySession | undefined;
  for (const refresh of refreshes) {
    if (current && current.start - refresh.time <= gap) {
      current.refreshes.push(refresh);
      current.start = refresh.time;
      Object.assign(current, add(current, refresh));
      continue;
    }
    current = {
      ...add(ZERO_TALLY, refresh),
      start: refresh.time,
      end: refresh.time,
      refreshes: [refresh],
    };
    sessions.push(current);
  }
  return sessions;
}

/**
 * The current run of wins, read from the newest refresh back. A refresh whose matches were all
 * won adds them; one with no win ends the run where it stands. A refresh with some wins among
 * its matches, or the start of the history, leaves the order of wins unknown: then the run is
 * not certain and there is none to show (null).
 */
export function winStreak(refreshes: readonly JournalRefresh[]): number | null {
  let streak = 0;
  for (const refresh of refreshes) {
    if (refresh.wins === refresh.matches) {
      streak += refresh.wins;
      continue;
    }
    return refresh.wins === 0 ? streak : null;
  }
  return null;
}

/** The refresh with the most eliminations per match; on a tie, the most eliminations. */
export function bestRefresh(refreshes: readonly JournalRefresh[]): JournalRefresh | null {
  let best: JournalRefresh | null = null;
  for (const refresh of refreshes) {
    if (!best) {
      best = refresh;
      continue;
    }
    const perMatch = refresh.kills / refresh.matches;
    const bestPerMatch = best.kills / best.matches;
    if (perMatch > bestPerMatch || (perMatch === bestPerMatch && refresh.kills > best.kills)) {
      best = refresh;
    }
  }
  return best;
}

export interface SessionSummary extends Tally {
  kd: number;
  winRate: number;
  /** The session is still going: its last refresh is no more than the gap ago. */
  current: boolean;
  start: number;
  end: number;
  /** The profile's lifetime K/D over all modes, from its latest snapshot; null without one. */
  lifetimeKd: number | null;
  best: JournalRefresh | null;
  /** Null where the differences cannot tell it. */
  streak: number | null;
}

/** The newest session's figures against the lifetime ones; null before any match was added. */
export function sessionSummary(
  history: readonly Snapshot[],
  sessions: readonly PlaySession[],
  now: number,
): SessionSummary | null {
  const session = sessions[0];
  if (!session) return null;
  const lifetime = lineOf(history.at(-1), 'all');
  return {
    matches: session.matches,
    wins: session.wins,
    kills: session.kills,
    minutesPlayed: session.minutesPlayed,
    kd: tallyKd(session),
    winRate: tallyWinRate(session),
    current: now - session.end <= SESSION_GAP_MS,
    start: session.start,
    end: session.end,
    lifetimeKd: lifetime ? lifetime.kd : null,
    best: bestRefresh(session.refreshes),
    // Wins of an earlier session still belong to a run that nothing has broken since.
    streak: winStreak(sessions.flatMap((each) => each.refreshes)),
  };
}

/** Whether the profile's latest snapshot added a match, in any mode. */
export function latestAddedMatches(history: readonly Snapshot[]): boolean {
  const latest = history.at(-1);
  return latest !== undefined && journalRefreshes(history)[0]?.snapshotId === latest.id;
}
