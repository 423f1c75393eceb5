/**
 * The ranked division over time, read back from the rank texts the snapshots keep ("Or II · 45 %",
 * "Gold 2 · 45 %", "Élite", "Irréel #12"): the points of a chart, the season's best division and
 * the current run of promotions or demotions.
 */
import { PERIOD_DAYS, DAY_MS, type PeriodKey, type Snapshot } from './types.ts';

/** The ladder's tiers, lowest first, under the names the backend and older answers use. */
const TIERS: readonly (readonly string[])[] = [
  ['bronze'],
  ['argent', 'silver'],
  ['or', 'gold'],
  ['platine', 'platinum'],
  ['diamant', 'diamond'],
  ['élite', 'elite'],
  ['champion'],
  ['irréel', 'unreal'],
];

/** The French name of each tier, for the chart's axis. */
export const TIER_LABELS: readonly string[] = [
  'Bronze',
  'Argent',
  'Or',
  'Platine',
  'Diamant',
  'Élite',
  'Champion',
  'Irréel',
];

export const DIVISIONS_PER_TIER = 3;

const STEPS: Readonly<Record<string, number>> = { i: 1, ii: 2, iii: 3, '1': 1, '2': 2, '3': 3 };

/**
 * A drop of at least a whole tier between two refreshes is taken for the ladder's reset at a new
 * season: play moves a player one division at a time.
 */
const SEASON_RESET_DROP = DIVISIONS_PER_TIER;

export interface Division {
  /** Position on the ladder: tier × 3 + step − 1 (Bronze I is 0, Irréel 21). */
  index: number;
  /** The division as the answer named it, without the progress. */
  name: string;
  /** Progress towards the next division, 0 to 100, when the answer gave it. */
  progress?: number;
}

/** The division a rank text names, or undefined for one that names none. */
export function parseDivision(rank: string | undefined): Division | undefined {
  if (rank === undefined) return undefined;
  const [head = '', tail] = rank.split('\u00b7');
  const name = head.trim();
  const match = /^(\p{L}+)(?:\s+([IV]+|\d))?(?:\s*#\d+)?$/iu.exec(name);
  if (!match) return undefined;
  const word = (match[1] ?? '').toLocaleLowerCase('fr-FR');
  const tier = TIERS.findIndex((names) => names.includes(word));
  if (tier < 0) return undefined;
  const stepText = (match[2] ?? '1').toLowerCase();
  const step = STEPS[stepText];
  if (step === undefined) return undefined;
  const division: Division = { index: tier * DIVISIONS_PER_TIER + step - 1, name };
  const progress = tail === undefined ? undefined : /^\s*(\d+(?:[.,]\d+)?)\s*%\s*$/.exec(tail);
  if (progress) {
    const value = Number((progress[1] ?? '').replace(',', '.'));
    if (Number.isFinite(value)) division.progress = Math.min(100, Math.max(0, value));
  }
  return division;
}

export interface RankPoint {
  capturedAt: string;
  time: number;
  division: Division;
  /** Where the chart draws the point: the division's index plus its progress as a fraction. */
  level: number;
}

/** The profile's ranked points, oldest first, from every snapshot whose rank names a division. */
export function rankPoints(snapshots: readonly Snapshot[], profileId: string): RankPoint[] {
  const points: RankPoint[] = [];
  for (const snapshot of snapshots) {
    if (snapshot.profileId !== profileId) continue;
    const time = Date.parse(snapshot.capturedAt);
    const division = parseDivision(snapshot.modes.ranked?.rank);
    if (Number.isNaN(time) || division === undefined) continue;
    points.push({
      capturedAt: snapshot.capturedAt,
      time,
      division,
      level: division.index + (division.progress ?? 0) / 100,
    });
  }
  // Stable: refreshes of the same instant keep the order they were stored in.
  return points.sort((a, b) => a.time - b.time);
}

export type RankMove = 'promotion' | 'demotion';

export interface RankStreak {
  move: RankMove;
  /** How many of that move in a row, ending with the latest change. */
  count: number;
}

export interface RankHistory {
  /** The points of the period, oldest first. */
  points: RankPoint[];
  /** The highest division since the season began, or undefined without a point. */
  seasonBest?: Division;
  /** The current run of promotions or of demotions, or undefined when the division never moved. */
  streak?: RankStreak;
}

function moveBetween(before: RankPoint, after: RankPoint): RankMove | undefined {
  if (after.division.index > before.division.index) return 'promotion';
  if (after.division.index < before.division.index) return 'demotion';
  return undefined;
}

/** Where the current season's points begin: after the latest drop of a whole tier or more. */
function seasonStart(points: readonly RankPoint[]): number {
  for (let i = points.length - 1; i > 0; i--) {
    const drop =
      (points[i - 1] as RankPoint).division.index - (points[i] as RankPoint).division.index;
    if (drop >= SEASON_RESET_DROP) return i;
  }
  return 0;
}

function highest(points: readonly RankPoint[]): Division | undefined {
  let best: RankPoint | undefined;
  for (const point of points) if (best === undefined || point.level > best.level) best = point;
  return best?.division;
}

/** The current run: consecutive moves of one kind, counted back from the latest change. */
export function currentStreak(points: readonly RankPoint[]): RankStreak | undefined {
  let streak: RankStreak | undefined;
  for (let i = points.length - 1; i > 0; i--) {
    const move = moveBetween(points[i - 1] as RankPoint, points[i] as RankPoint);
    if (move === undefined) continue;
    if (streak === undefined) streak = { move, count: 1 };
    else if (move === streak.move) streak.count++;
    else break;
  }
  return streak;
}

/**
 * The rank's way over the period for one profile. The season's best and the streak look at the
 * whole season, whatever the period shown; a season reset ends both.
 */
export function rankHistory(
  snapshots: readonly Snapshot[],
  profileId: string,
  period: PeriodKey,
  now: number,
): RankHistory {
  const all = rankPoints(snapshots, profileId);
  const days = PERIOD_DAYS[period];
  const since = days === null ? -Infinity : now - days * DAY_MS;
  const season = all.slice(seasonStart(all));
  const history: RankHistory = { points: all.filter((point) => point.time >= since) };
  const best = highest(season);
  if (best !== undefined) history.seasonBest = best;
  const streak = currentStreak(season);
  if (streak !== undefined) history.streak = streak;
  return history;
}

export interface RankChange {
  move?: RankMove;
  /** The new division is above every earlier one of the season. */
  newBest: boolean;
  division: Division;
}

/**
 * What one refresh changed of the rank: its division compared with the profile's latest before
 * it, and with the season's best until then. Nothing for a first point or an unchanged division.
 */
export function rankChange(before: readonly Snapshot[], after: Snapshot): RankChange | undefined {
  const division = parseDivision(after.modes.ranked?.rank);
  if (division === undefined) return undefined;
  const earlier = rankPoints(before, after.profileId);
  const latest = earlier[earlier.length - 1];
  if (latest === undefined) return undefined;
  const next: RankPoint = {
    capturedAt: after.capturedAt,
    time: Date.parse(after.capturedAt),
    division,
    level: division.index,
  };
  const move = moveBetween(latest, next);
  const season = [...earlier, next];
  const start = seasonStart(season);
  // The ladder's reset at a new season is no demotion of the player's doing.
  if (start === season.length - 1) return undefined;
  const previousBest = season
    .slice(start, -1)
    .reduce((best, point) => Math.max(best, point.division.index), -1);
  const newBest = division.index > previousBest;
  if (move === undefined && !newBest) return undefined;
  return move === undefined ? { newBest, division } : { move, newBest, division };
}

const MOVE_TITLES: Readonly<Record<RankMove, string>> = {
  promotion: 'Promotion',
  demotion: 'Rétrogradation',
};

/** The desktop notification's title and text for a change of rank, in French. */
export function rankAlertText(
  epicName: string,
  change: RankChange,
): { title: string; body: string } {
  const name = change.division.name;
  if (change.newBest && change.move !== 'demotion') {
    return {
      title: `Nouveau record de rang · ${epicName}`,
      body: `${epicName} atteint ${name}, sa meilleure division de la saison.`,
    };
  }
  const verb = change.move === 'promotion' ? 'monte en' : 'redescend en';
  return {
    title: `${MOVE_TITLES[change.move ?? 'promotion']} · ${epicName}`,
    body: `${epicName} ${verb} ${name}.`,
  };
}
