/**
 * Making room under the snapshot cap without losing the history's span. Cutting the oldest
 * snapshots would take months off a long history in one evening of play; instead the snapshots
 * that go are those whose loss changes least:
 * 1. snapshots that repeat the one before them (nothing is lost);
 * 2. old ones, spaced out in steps: beyond 90 days one a day and beyond a year one a week, then
 *    coarser steps when that is not enough;
 * 3. only then the oldest of what is left.
 * Each profile's first and latest snapshots always stay, so every profile keeps its whole span
 * and its current figures. Snapshots that came from a file (an import or a restored backup) go
 * before the user's own at every step but the first: what comes from outside never pushes the
 * user's own history out.
 */
import { timeOf } from './history.ts';
import type { Snapshot } from './types.ts';

export const DAY_MS = 86_400_000;

/** Beyond `afterDays` of age, one snapshot is kept per profile and window of `everyDays`. */
interface Spacing {
  afterDays: number;
  everyDays: number;
}

/**
 * The steps, gentlest first. Within a window the last snapshot is the one kept, so a period
 * whose start falls in a thinned window loses at most that window's play from its figures.
 */
export const SPACING_STEPS: readonly (readonly Spacing[])[] = [
  [
    { afterDays: 365, everyDays: 7 },
    { afterDays: 90, everyDays: 1 },
  ],
  [
    { afterDays: 365, everyDays: 30 },
    { afterDays: 92, everyDays: 7 },
    { afterDays: 31, everyDays: 1 },
  ],
  [
    { afterDays: 92, everyDays: 30 },
    { afterDays: 31, everyDays: 7 },
    { afterDays: 7, everyDays: 1 },
  ],
];

/**
 * Each snapshot's figures as one text, made once: snapshots never change, and a full history
 * is thinned again at every refresh. Figures written in another member order only compare as
 * different, which costs a repeat its early turn, never a wrong removal.
 */
const modesTexts = new WeakMap<Snapshot, string>();

function modesText(snapshot: Snapshot): string {
  let text = modesTexts.get(snapshot);
  if (text === undefined) {
    text = JSON.stringify(snapshot.modes) ?? '';
    modesTexts.set(snapshot, text);
  }
  return text;
}

function sameFigures(a: Snapshot | undefined, b: Snapshot | undefined): boolean {
  return a !== undefined && b !== undefined && modesText(a) === modesText(b);
}

interface Entry {
  index: number;
  time: number;
  profileId: string;
  imported: boolean;
}

function oldestFirst(a: Entry, b: Entry): number {
  return a.time === b.time ? a.index - b.index : a.time - b.time;
}

/** The snapshots of each profile in capture order (those of unreadable times are never listed). */
function byProfile(snapshots: readonly Snapshot[]): Map<string, Entry[]> {
  const profiles = new Map<string, Entry[]>();
  snapshots.forEach((snapshot, index) => {
    const entry: Entry = {
      index,
      time: timeOf(snapshot),
      profileId: snapshot.profileId,
      imported: snapshot.imported === true,
    };
    const list = profiles.get(snapshot.profileId);
    if (list) list.push(entry);
    else profiles.set(snapshot.profileId, [entry]);
  });
  for (const list of profiles.values()) list.sort(oldestFirst);
  return profiles;
}

/** Which window of the spacing a snapshot of this age falls in, or -1 for none. */
function spacedWindow(steps: readonly Spacing[], time: number, now: number): number {
  const age = now - time;
  for (const { afterDays, everyDays } of steps) {
    if (age > afterDays * DAY_MS) {
      // Fixed windows counted from the epoch: the same snapshot falls in the same window
      // whatever the time of day the thinning ran, so later runs never undo earlier choices.
      return everyDays * 1e7 + Math.floor(time / (everyDays * DAY_MS));
    }
  }
  return -1;
}

/** Snapshots that are not the last of their profile's window under this spacing. */
function spacedOut(list: readonly Entry[], steps: readonly Spacing[], now: number): Entry[] {
  const out: Entry[] = [];
  let next = list.length > 0 ? spacedWindow(steps, (list.at(-1) as Entry).time, now) : -1;
  for (let i = list.length - 2; i >= 0; i--) {
    const entry = list[i] as Entry;
    const window = spacedWindow(steps, entry.time, now);
    if (window !== -1 && window === next) out.push(entry);
    next = window;
  }
  return out;
}

/**
 * The order in which snapshots may go, as positions in `snapshots`: the first ones listed go
 * first, and the first `repeats` of them only repeat the snapshot before them. Protected
 * snapshots (each profile's first and latest, and any whose time cannot be read) are never
 * listed. With `importedOnly`, the user's own snapshots are not listed at all.
 */
export interface RemovalPlan {
  order: number[];
  repeats: number;
}

export function removalPlan(
  snapshots: readonly Snapshot[],
  now: number,
  importedOnly = false,
): RemovalPlan {
  const profiles = byProfile(snapshots);
  const listed = new Set<number>();
  const order: number[] = [];
  const take = (entries: Entry[]) => {
    entries.sort(oldestFirst);
    for (const entry of entries) {
      if (listed.has(entry.index)) continue;
      listed.add(entry.index);
      order.push(entry.index);
    }
  };
  const candidates: Entry[][] = [];
  const repeats: Entry[] = [];
  for (const list of profiles.values()) {
    const timed = list.filter((entry) => !Number.isNaN(entry.time));
    // The first and the latest are the span and the current figures: they always stay.
    candidates.push(timed.slice(1, -1));
    // Repeats first: a snapshot equal to the one before it adds no figure to any period.
    for (let i = 1; i < timed.length - 1; i++) {
      const entry = timed[i] as Entry;
      const previous = timed[i - 1] as Entry;
      if (importedOnly && !entry.imported) continue;
      if (sameFigures(snapshots[entry.index], snapshots[previous.index])) {
        repeats.push(entry);
      }
    }
  }
  take(repeats);
  const repeated = order.length;

  // The file's snapshots before the user's own, each through every spacing, then oldest first.
  for (const imported of importedOnly ? [true] : [true, false]) {
    const allowed = new Set(candidates.flat().filter((entry) => entry.imported === imported));
    for (const steps of SPACING_STEPS) {
      const step: Entry[] = [];
      for (const list of profiles.values()) {
        const left = list.filter((entry) => !listed.has(entry.index) && !Number.isNaN(entry.time));
        step.push(...spacedOut(left, steps, now).filter((entry) => allowed.has(entry)));
      }
      take(step);
    }
    take([...allowed]);
  }
  return { order, repeats: repeated };
}

/** The plan's order alone. */
export function removalOrder(
  snapshots: readonly Snapshot[],
  now: number,
  importedOnly = false,
): number[] {
  return removalPlan(snapshots, now, importedOnly).order;
}

export interface Thinned {
  snapshots: Snapshot[];
  /** How many snapshots were taken out. */
  removed: number;
  /** Whether any of them carried figures of its own (more than a repeat). */
  lostDetail: boolean;
}

/** The snapshots without the first `count` of the order, the rest in their order. */
export function withoutFirst(
  snapshots: readonly Snapshot[],
  { order, repeats }: RemovalPlan,
  count: number,
): Thinned {
  const going = new Set(order.slice(0, Math.max(0, count)));
  return {
    snapshots: snapshots.filter((_, index) => !going.has(index)),
    removed: going.size,
    lostDetail: going.size > repeats,
  };
}

/** The capture time of the newest snapshot, the history's own "now"; the clock without one. */
export function newestCapture(snapshots: readonly Snapshot[]): number {
  let newest = -Infinity;
  for (const snapshot of snapshots) {
    const time = timeOf(snapshot);
    if (time > newest) newest = time;
  }
  return Number.isFinite(newest) ? newest : Date.now();
}

/** The snapshots brought under `cap` by the same order; fewer go when fewer may. */
export function thinToCap(
  snapshots: readonly Snapshot[],
  cap: number,
  now: number,
  importedOnly = false,
): Thinned {
  const count = snapshots.length - cap;
  if (count <= 0) return { snapshots: [...snapshots], removed: 0, lostDetail: false };
  return withoutFirst(snapshots, removalPlan(snapshots, now, importedOnly), count);
}
