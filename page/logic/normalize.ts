/**
 * Turns one backend answer, whatever its layout, into a Snapshot. Reading never fails on an
 * unexpected layout: what cannot be read becomes a missing line or a zero figure. The one failure
 * is an answer with no statistics at all and an `error` member.
 */
import {
  finite,
  hasMember,
  isContainer,
  isPresent,
  memberNames,
  memberOf,
  type Container,
} from './json.ts';
import { randomId } from './ids.ts';
import {
  BASE_MODES,
  MODE_KEYS,
  type ModeKey,
  type ModeLines,
  type Snapshot,
  type StatLine,
} from './types.ts';

export const ZERO_LINE: Readonly<StatLine> = Object.freeze({
  kills: 0,
  wins: 0,
  matches: 0,
  kd: 0,
  winRate: 0,
  minutesPlayed: 0,
  avgPlacement: 0,
  avgDamage: 0,
});

/** Nested objects are looked for this many levels below the statistics object, and no deeper. */
const MAX_DEPTH = 5;

/** Normalised member names that name each mode in a nested layout, in the order rows are tried. */
export const MODE_ALIASES: ReadonlyArray<readonly [ModeKey, readonly string[]]> = [
  ['all', ['all', 'overall', 'lifetime', 'total', 'global']],
  ['solo', ['solo', 'solos']],
  ['duo', ['duo', 'duos']],
  ['trio', ['trio', 'trios']],
  ['squad', ['squad', 'squads']],
  ['zeroBuild', ['zerobuild', 'nobuild', 'zb']],
  ['zeroBuildSolo', ['zerobuildsolo', 'nobuildsolo']],
  ['zeroBuildDuo', ['zerobuildduo', 'nobuildduo']],
  ['zeroBuildTrio', ['zerobuildtrio', 'nobuildtrio']],
  ['zeroBuildSquad', ['zerobuildsquad', 'nobuildsquad']],
  ['reload', ['reload']],
  ['reloadSolo', ['reloadsolo']],
  ['reloadDuo', ['reloadduo']],
  ['reloadTrio', ['reloadtrio']],
  ['reloadSquad', ['reloadsquad']],
  ['fortniteOg', ['fortniteog', 'og']],
  ['fortniteOgSolo', ['fortniteogsolo']],
  ['fortniteOgDuo', ['fortniteogduo']],
  ['fortniteOgTrio', ['fortniteogtrio']],
  ['fortniteOgSquad', ['fortniteogsquad']],
  ['ranked', ['ranked', 'arena']],
];

const TEAM_MODES = ['solo', 'duo', 'trio', 'squad'] as const;

/** Family lines that `playlistStats` overrides, since its counters are the more detailed source. */
const FAMILY_KEYS: readonly ModeKey[] = MODE_KEYS.slice(
  MODE_KEYS.indexOf('zeroBuild'),
  MODE_KEYS.indexOf('ranked'),
);

/**
 * The longest text kept from an answer. Rank and division names are a few words; a longer text
 * is cut, so that one answer can never fill the local storage that holds the whole history.
 */
export const MAX_ANSWER_TEXT = 200;

/** The text, or its first characters and an ellipsis, MAX_ANSWER_TEXT code units at most. */
export function boundedText(text: string): string {
  if (text.length <= MAX_ANSWER_TEXT) return text;
  let end = MAX_ANSWER_TEXT - 1;
  // Never leave half of a surrogate pair before the ellipsis.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return `${text.slice(0, end)}\u2026`;
}

const RANK_NAMES = new Set(['rank', 'rankname', 'currentrank', 'division', 'tier', 'league']);

/** Raised for an answer that carries an error instead of statistics; the message is shown as is. */
export class SnapshotError extends Error {
  override name = 'SnapshotError';
}

/** A finite number as itself, an object through its `value` member, anything else as 0. */
export function readNumber(value: unknown): number {
  if (typeof value === 'number') return finite(value);
  let current = value;
  // A loop rather than recursion: a hostile answer may nest `value` thousands of levels deep.
  while (isContainer(current) && hasMember(current, 'value')) current = memberOf(current, 'value');
  return typeof current === 'number' ? finite(current) : 0;
}

/** The first of the named members that reads as a number other than 0, or 0. */
export function firstNumber(object: unknown, names: readonly string[]): number {
  if (!isContainer(object)) return 0;
  for (const name of names) {
    const n = readNumber(memberOf(object, name));
    if (n !== 0) return n;
  }
  return 0;
}

/** Shortest text that reads back to the same number; whole numbers have no decimal point. */
function numberText(n: number): string {
  return String(n);
}

/** Nearest whole number, halves upwards. */
function roundHalfUp(n: number): number {
  return Math.round(n);
}

/**
 * Eliminations per death, unrounded: the dashboard does the only rounding. With no death (or no
 * match lost) the kills themselves stand.
 */
export function kdOf(kills: number, deaths: number): number {
  return finite(kills / Math.max(deaths, 1));
}

/** Wins per hundred matches, unrounded, as kdOf. */
export function winRateOf(wins: number, matches: number): number {
  return finite((wins / Math.max(matches, 1)) * 100);
}

function rankOf(source: unknown): string | undefined {
  const rank = memberOf(source, 'rank');
  if (typeof rank === 'string') return boundedText(rank);
  if (isContainer(rank)) {
    const name = memberOf(rank, 'name');
    if (typeof name === 'string') return boundedText(name);
    if (typeof name === 'number') return numberText(name);
  }
  return undefined;
}

/** One mode's figures from a nested per-mode object (or its `stats` member). */
export function statLineFromObject(value: unknown): StatLine {
  const stats = memberOf(value, 'stats');
  const source = isContainer(stats) ? stats : value;
  const kills = firstNumber(source, ['kills', 'killsTotal', 'eliminations']);
  const wins = firstNumber(source, ['wins', 'winsTotal', 'placetop1']);
  const matches = firstNumber(source, ['matches', 'matchesPlayed', 'matchesplayed', 'gamesPlayed']);
  const kd = firstNumber(source, ['kd', 'kdr', 'kdRatio']) || kdOf(kills, matches - wins);
  const winRate = firstNumber(source, ['winRate', 'winrate']) || winRateOf(wins, matches);
  const minutes =
    firstNumber(source, ['minutesPlayed', 'minutesplayed', 'timePlayed', 'playtime']) ||
    firstNumber(source, ['timePlayedSeconds']) / 60;
  const line: StatLine = {
    kills,
    wins,
    matches,
    kd,
    winRate,
    minutesPlayed: finite(roundHalfUp(minutes)),
    avgPlacement: firstNumber(source, ['avgPlacement', 'averagePlacement']),
    avgDamage: firstNumber(source, ['avgDamage', 'averageDamage']),
  };
  const rank = rankOf(source);
  if (rank !== undefined) line.rank = rank;
  return line;
}

function aliasName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]/g, '');
}

function rankMemberName(name: string): string {
  return name.toLowerCase().replace(/[^a-z]/g, '');
}

function searchAlias(value: unknown, names: readonly string[], depth: number): unknown {
  if (!isContainer(value) || depth > MAX_DEPTH) return undefined;
  const members = memberNames(value);
  for (const name of members) {
    // A match ends the search of this object even when its value is absent.
    if (names.includes(aliasName(name))) return memberOf(value, name);
  }
  for (const name of members) {
    const found = searchAlias(memberOf(value, name), names, depth + 1);
    if (isPresent(found)) return found;
  }
  return undefined;
}

/**
 * The value of the first member whose normalised name is one of `names`, nearer levels before
 * deeper ones. The value is returned even when absent, so the caller decides what counts.
 */
export function findByAlias(value: unknown, names: readonly string[]): unknown {
  return searchAlias(value, names, 0);
}

interface Accumulator {
  kills: number;
  wins: number;
  matches: number;
  minutes: number;
  deaths: number;
}

type Statistic = keyof Accumulator;

// One regular expression per rule: a member name holds the token words of a rule or not, and one
// search for several words costs about what a single substring test does.
const WINS_WORDS = /placetop1|wins/;
const MATCHES_WORDS = /matchesplayed|gamesplayed/;
const MINUTES_WORDS = /minutesplayed|timeplayed/;
const RELOAD_WORDS = /reload|blastberry|habanero/;
const OG_WORDS = /fortniteog|playlist_og|_og_/;
const ZERO_BUILD_WORDS = /zbm|zerobuild|nobuild/;
const RANKED_WORDS = /arena|ranked/;
const TEAM_WORDS = /solo|duo|trio|squad/;

function statisticOf(k: string): Statistic | undefined {
  if (k.includes('kills')) return 'kills';
  if (WINS_WORDS.test(k)) return 'wins';
  if (MATCHES_WORDS.test(k)) return 'matches';
  if (MINUTES_WORDS.test(k)) return 'minutes';
  if (k.includes('deaths')) return 'deaths';
  return undefined;
}

type Family = 'reload' | 'fortniteOg' | 'zeroBuild';
type TeamWord = 'Solo' | 'Duo' | 'Trio' | 'Squad';

const TEAM_MODES_BY_WORD: Readonly<Record<TeamWord, ModeKey>> = {
  Solo: 'solo',
  Duo: 'duo',
  Trio: 'trio',
  Squad: 'squad',
};

const TEAM_LINES: Readonly<Record<Family, Readonly<Record<TeamWord, ModeKey>>>> = {
  reload: { Solo: 'reloadSolo', Duo: 'reloadDuo', Trio: 'reloadTrio', Squad: 'reloadSquad' },
  fortniteOg: {
    Solo: 'fortniteOgSolo',
    Duo: 'fortniteOgDuo',
    Trio: 'fortniteOgTrio',
    Squad: 'fortniteOgSquad',
  },
  zeroBuild: {
    Solo: 'zeroBuildSolo',
    Duo: 'zeroBuildDuo',
    Trio: 'zeroBuildTrio',
    Squad: 'zeroBuildSquad',
  },
};

function familyOf(k: string): Family | undefined {
  if (RELOAD_WORDS.test(k)) return 'reload';
  if (OG_WORDS.test(k)) return 'fortniteOg';
  if (ZERO_BUILD_WORDS.test(k)) return 'zeroBuild';
  return undefined;
}

/** The first of solo, duo, trio, squad (in that order, not by position) that the name holds. */
function teamWordOf(k: string): TeamWord | undefined {
  if (!TEAM_WORDS.test(k)) return undefined;
  if (k.includes('solo')) return 'Solo';
  if (k.includes('duo')) return 'Duo';
  if (k.includes('trio')) return 'Trio';
  return 'Squad';
}

function modeOf(k: string, family: Family | undefined, team: TeamWord | undefined) {
  // Reload and OG win over ranked; ranked wins over zero build, which wins over the team size.
  if (family === 'reload' || family === 'fortniteOg') return family;
  if (RANKED_WORDS.test(k)) return 'ranked';
  if (family === 'zeroBuild') return family;
  return team && TEAM_MODES_BY_WORD[team];
}

function accumulate(
  accumulators: Map<ModeKey, Accumulator>,
  key: ModeKey,
  stat: Statistic,
  n: number,
) {
  let accumulator = accumulators.get(key);
  if (!accumulator) {
    accumulator = { kills: 0, wins: 0, matches: 0, minutes: 0, deaths: 0 };
    accumulators.set(key, accumulator);
  }
  accumulator[stat] += n;
}

function lineFromAccumulator(a: Accumulator): StatLine {
  const divisor = a.deaths !== 0 ? a.deaths : a.matches - a.wins;
  return {
    kills: finite(a.kills),
    wins: finite(a.wins),
    matches: finite(a.matches),
    kd: kdOf(a.kills, divisor),
    winRate: winRateOf(a.wins, a.matches),
    minutesPlayed: finite(a.minutes),
    avgPlacement: 0,
    avgDamage: 0,
  };
}

/**
 * The total over the base modes, or undefined when they carry neither kills nor matches. Family
 * team lines are not base modes, so nothing is counted twice.
 */
function totalLine(lines: ModeLines): StatLine | undefined {
  let kills = 0;
  let wins = 0;
  let matches = 0;
  let minutes = 0;
  for (const key of BASE_MODES) {
    const line = lines[key];
    if (!line) continue;
    kills += line.kills;
    wins += line.wins;
    matches += line.matches;
    minutes += line.minutesPlayed;
  }
  kills = finite(kills);
  wins = finite(wins);
  matches = finite(matches);
  if (kills === 0 && matches === 0) return undefined;
  return {
    ...ZERO_LINE,
    kills,
    wins,
    matches,
    kd: kdOf(kills, matches - wins),
    winRate: winRateOf(wins, matches),
    minutesPlayed: finite(minutes),
  };
}

/** Lines from flat counters whose member names carry both the mode and the statistic. */
export function classifyFlatStats(value: unknown): ModeLines {
  if (!isContainer(value)) return {};
  // Names come from the object itself, so a plain lookup needs no own-member check.
  const members = value as Record<string, unknown>;
  const accumulators = new Map<ModeKey, Accumulator>();
  for (const name of memberNames(value)) {
    const n = readNumber(members[name]);
    if (n === 0) continue;
    const k = name.toLowerCase();
    const stat = statisticOf(k);
    if (!stat) continue;
    const family = familyOf(k);
    const team = teamWordOf(k);
    const mode = modeOf(k, family, team);
    if (!mode) continue;
    accumulate(accumulators, mode, stat, n);
    // The team line follows the family flags alone, not the chosen mode: a ranked zero-build solo
    // counter feeds `ranked` and `zeroBuildSolo`, never `zeroBuild`.
    if (team && family) accumulate(accumulators, TEAM_LINES[family][team], stat, n);
  }
  const lines: ModeLines = {};
  for (const [key, accumulator] of accumulators) lines[key] = lineFromAccumulator(accumulator);
  const total = totalLine(lines);
  if (total) lines.all = total;
  return lines;
}

function searchRank(value: unknown, depth: number): string | undefined {
  if (!isContainer(value) || depth > MAX_DEPTH) return undefined;
  for (const name of memberNames(value)) {
    const member = memberOf(value, name);
    if (RANK_NAMES.has(rankMemberName(name))) {
      if (typeof member === 'string') return boundedText(member);
      if (typeof member === 'number') return numberText(member);
    }
    const found = searchRank(member, depth + 1);
    if (found) return found;
  }
  return undefined;
}

/** The first rank-like member, depth first. Only a text that is not empty counts as a rank. */
export function findRankText(value: unknown): string | undefined {
  return searchRank(value, 0);
}

function divisionName(division: unknown): string | undefined {
  const name = memberOf(division, 'divisionName');
  if (typeof name === 'string') return name === '' ? undefined : boundedText(name);
  if (typeof name === 'number') return name === 0 ? undefined : numberText(name);
  return undefined;
}

const DECIMAL_TEXT = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

function decimalFromText(text: string): number | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  return DECIMAL_TEXT.test(trimmed) ? Number(trimmed) : undefined;
}

function progressOf(entry: unknown): number | undefined {
  if (!hasMember(entry, 'promotionProgress')) return undefined;
  const progress = memberOf(entry, 'promotionProgress');
  let n: number | undefined;
  if (typeof progress === 'number') n = progress;
  else if (typeof progress === 'string') n = decimalFromText(progress);
  else if (progress === null || progress === false) n = 0;
  else if (progress === true) n = 1;
  // A list reads as its elements joined by commas, so [45] is 45 and [1, 2] is no number.
  else if (Array.isArray(progress)) n = decimalFromText(String(progress));
  return n !== undefined && Number.isFinite(n) ? n : undefined;
}

/** "Gold 2 · 45 %" from the backend's ranked modes, or the division name alone. */
export function rankedDivisionText(value: unknown): string | undefined {
  const modes = memberOf(value, 'modes');
  if (!Array.isArray(modes)) return undefined;
  let entry = modes.find(
    (mode) =>
      memberOf(mode, 'rankingType') === 'ranked-br-combined' &&
      isPresent(memberOf(mode, 'currentDivision')),
  );
  // The fallback is only for lists without a combined entry; a combined entry without a name
  // does not send the search on to other entries.
  entry ??= modes.find((mode) => divisionName(memberOf(mode, 'currentDivision')) !== undefined);
  if (entry === undefined) return undefined;
  const name = divisionName(memberOf(entry, 'currentDivision'));
  if (name === undefined) return undefined;
  const progress = progressOf(entry);
  // The name is bounded already and the progress is a number: the whole stays short.
  return progress === undefined ? name : `${name} \u00b7 ${numberText(progress)} %`;
}

function withRank(lines: ModeLines, rank: string | undefined): void {
  if (!rank) return;
  lines.ranked = { ...(lines.ranked ?? ZERO_LINE), rank };
}

/** What the alert says of a failed refresh that brought no text of its own. */
export const REFRESH_FAILED_MESSAGE = 'Impossible d’actualiser les statistiques.';

function errorText(error: unknown): string {
  if (typeof error === 'string') return boundedText(error);
  if (typeof error === 'number' || typeof error === 'boolean') return String(error);
  const message = memberOf(error, 'message');
  if (typeof message === 'string' && message !== '') return boundedText(message);
  return REFRESH_FAILED_MESSAGE;
}

function statisticsObject(answer: unknown): unknown {
  const data = memberOf(answer, 'data');
  const candidates = [memberOf(data, 'stats'), memberOf(answer, 'stats'), data, answer];
  return candidates.find(isPresent);
}

function nestedLines(stats: Container): ModeLines {
  const lines: ModeLines = {};
  for (const [key, names] of MODE_ALIASES) {
    const found = findByAlias(stats, names);
    if (isPresent(found)) lines[key] = statLineFromObject(found);
  }
  return lines;
}

function mergePlaylistLines(lines: ModeLines, playlist: ModeLines): void {
  for (const key of TEAM_MODES) {
    const line = playlist[key];
    if (line && !lines[key]) lines[key] = line;
  }
  for (const key of FAMILY_KEYS) {
    const line = playlist[key];
    if (line) lines[key] = line;
  }
}

/** The lines in the catalogue's order, so stored snapshots read the same whatever the layout. */
function ordered(lines: ModeLines): ModeLines {
  const result: ModeLines = {};
  for (const key of MODE_KEYS) {
    const line = lines[key];
    if (line) result[key] = line;
  }
  return result;
}

function readLines(answer: unknown, stats: Container): ModeLines {
  const flat = classifyFlatStats(stats);
  if (Object.keys(flat).length > 0) {
    withRank(flat, findRankText(memberOf(answer, 'velkorProgress')));
    return flat;
  }
  const lines = nestedLines(stats);
  mergePlaylistLines(lines, classifyFlatStats(memberOf(answer, 'playlistStats')));
  withRank(
    lines,
    rankedDivisionText(memberOf(answer, 'ranked')) ||
      findRankText(memberOf(answer, 'velkorProgress')),
  );
  if (Object.keys(lines).length === 0) return lines;
  const total = totalLine(lines);
  if (total) lines.all = total;
  return lines;
}

export interface SnapshotSources {
  /** Milliseconds since the epoch. */
  now?: () => number;
  randomUUID?: () => string;
}

const ACCOUNT_ID = /^[0-9a-fA-F]{32}$/;

/** An Epic account id: 32 hexadecimal digits. */
export function isAccountId(value: unknown): value is string {
  return typeof value === 'string' && ACCOUNT_ID.test(value);
}

/** Whether two account ids name the same account; the digits' case carries no meaning. */
export function sameAccount(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/** The account the answer is for (`data.account.id`), when it names one properly. */
export function accountIdOf(answer: unknown): string | undefined {
  const id = memberOf(memberOf(memberOf(answer, 'data'), 'account'), 'id');
  return isAccountId(id) ? id : undefined;
}

/**
 * When the answer's figures were fetched from the provider (`data.fetchedAt`), if that is a time
 * at all and not after `now`. An answer served from the backend's cache while the provider
 * fails may be a day old, and must be filed at its own time, not as a capture made now.
 */
export function fetchedTimeOf(answer: unknown, now: number): number | undefined {
  const text = memberOf(memberOf(answer, 'data'), 'fetchedAt');
  if (typeof text !== 'string' || text.length > 40) return undefined;
  const time = Date.parse(text);
  return Number.isFinite(time) && time <= now ? time : undefined;
}

/** One Snapshot from one backend answer; throws SnapshotError only for an answer that is an error. */
export function buildSnapshot(
  profileId: string,
  answer: unknown,
  sources: SnapshotSources = {},
): Snapshot {
  const stats = statisticsObject(answer);
  let modes: ModeLines = {};
  if (isContainer(stats)) {
    modes = ordered(readLines(answer, stats));
  } else {
    const error = memberOf(answer, 'error');
    if (isPresent(error)) throw new SnapshotError(errorText(error));
  }
  const now = (sources.now ?? Date.now)();
  return {
    id: (sources.randomUUID ?? randomId)(),
    profileId,
    capturedAt: new Date(fetchedTimeOf(answer, now) ?? now).toISOString(),
    modes,
  };
}
