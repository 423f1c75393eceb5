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
 * A drop in a mode's counters is a real reset (the provider starting them again) only once it
 * lasts: this many answers in a row below the highest line, over at least this long. Anything
 * shorter is a provider flapping between two sets of figures, which is no play either way.
 */
export const LASTING_DROP_ANSWERS = 3;
export const LASTING_DROP_MS = 6 * 3_600_000;

/** Whether a drop seen on `answers` answers in a row since `since` has lasted long enough. */
function dropLasted(answers: number, since: number, time: number): boolean {
  return answers >= LASTING_DROP_ANSWERS && time - since >= LASTING_DROP_MS;
}

const COUNTERS = Object.keys(ZERO_TALLY) as (keyof Tally)[];

function belowIn(line: StatLine, high: StatLine): boolean {
  return COUNTERS.some((name) => line[name] < high[name]);
}

/** One mode's counting: the highest line since the last real reset, and the drop under way. */
interface ModeCount {
  high: StatLine;
  /** Answers below the high line since it was last reached, oldest first. */
  dipped: { snapshot: Snapshot; time: number; line: StatLine }[];
}

/**
 * Every refresh that added matches, newest first. Each mode is compared with the highest line
 * seen for it since its last real reset, so an answer that lacked the mode (an empty one, say)
 * neither hides the matches played around it nor makes the lifetime figures look like one
 * evening's. A mode's first line is where its counting starts. A line below the highest one is
 * no play, and a return to figures already seen is none either: only what goes past the highest
 * counts. A drop that lasts is a reset: counting starts again from its first line, and the play
 * since then counts at the refreshes that brought it. A line that only gained eliminations or
 * minutes, without a match (the provider updating in two steps), keeps the highest one, so those
 * count with the next match.
 */
export function journalRefreshes(history: readonly Snapshot[]): JournalRefresh[] {
  const counts = new Map<BaseMode, ModeCount>();
  const rowsOf = new Map<Snapshot, JournalRow[]>();
  const addRow = (snapshot: Snapshot, time: number, mode: BaseMode, growth: Tally) => {
    const rows = rowsOf.get(snapshot) ?? [];
    rows.push({ key: `${snapshot.id} ${mode}`, time, mode, ...growth, kd: tallyKd(growth) });
    rowsOf.set(snapshot, rows);
  };
  /** Counts one line against the mode's highest; false when it is below it. */
  const climb = (
    count: ModeCount,
    snapshot: Snapshot,
    time: number,
    mode: BaseMode,
    line: StatLine,
  ) => {
    if (belowIn(line, count.high)) return false;
    const growth = lineGrowth(count.high, line);
    if (growth) {
      addRow(snapshot, time, mode, growth);
      count.high = line;
    }
    return true;
  };
  for (const snapshot of history) {
    const time = timeOf(snapshot);
    for (const mode of BASE_MODES) {
      const line = lineOf(snapshot, mode);
      if (!line) continue;
      const count = counts.get(mode);
      if (!count) {
        counts.set(mode, { high: line, dipped: [] });
        continue;
      }
      if (climb(count, snapshot, time, mode, line)) {
        count.dipped = [];
        continue;
      }
      count.dipped.push({ snapshot, time, line });
      const first = count.dipped[0] as ModeCount['dipped'][number];
      if (!dropLasted(count.dipped.length, first.time, time)) continue;
      // The drop lasted: a reset. The answers since its start are counted from there.
      const since = count.dipped.slice(1);
      count.high = first.line;
      count.dipped = [];
      for (const later of since) {
        if (!climb(count, later.snapshot, later.time, mode, later.line)) {
          count.dipped.push(later);
        }
      }
    }
  }
  const refreshes: JournalRefresh[] = [];
  for (const snapshot of history) {
    const rows = rowsOf.get(snapshot);
    if (!rows) continue;
    // The catalogue's order, whatever order the counting reached the modes in.
    rows.sort((a, b) => BASE_MODES.indexOf(a.mode) - BASE_MODES.indexOf(b.mode));
    refreshes.push({
      snapshotId: snapshot.id,
      time: timeOf(snapshot),
      rows,
      ...rows.reduce(add, ZERO_TALLY),
    });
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

/**
 * The snapshots since the figures last moved on: since the last answer whose counters rose past
 * the highest seen in some mode, none going below it. The returns and dips of a provider flapping
 * between two sets of figures, or a division coming and going without play, do not end it; a
 * drop that lasts (a reset, as the journal decides) starts the counting again. The new snapshot
 * is weighed too: when it moved the figures on, the run is empty. Otherwise the run starts with
 * the answer that last moved them.
 */
export function runWithoutPlay(history: readonly Snapshot[], next: Snapshot): Snapshot[] {
  const all = [...history, next];
  const highs = new Map<BaseMode, StatLine>();
  const dips = new Map<BaseMode, { count: number; since: number }>();
  let lastMove = 0;
  all.forEach((snapshot, index) => {
    const time = timeOf(snapshot);
    let rose = false;
    let below = false;
    for (const mode of BASE_MODES) {
      const line = lineOf(snapshot, mode);
      if (!line) continue;
      const high = highs.get(mode);
      if (high === undefined) {
        highs.set(mode, line);
        rose = true;
        continue;
      }
      if (belowIn(line, high)) {
        const dip = dips.get(mode) ?? { count: 0, since: time };
        dip.count++;
        dips.set(mode, dip);
        if (!dropLasted(dip.count, dip.since, time)) {
          below = true;
          continue;
        }
        highs.set(mode, line);
        rose = true;
      } else if (COUNTERS.some((name) => line[name] > high[name])) {
        highs.set(mode, line);
        rose = true;
      }
      dips.delete(mode);
    }
    if (rose && !below) lastMove = index;
  });
  return lastMove === all.length - 1 ? [] : all.slice(lastMove, -1);
}
