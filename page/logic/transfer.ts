/**
 * Moving the history in and out of the page: the export file (the store's own record with a
 * header), merging an imported record into the one kept, and the CSV table of one profile.
 */
import { finite, isPlainObject, MAX_JSON_DEPTH, memberOf, nestsWithin } from './json.ts';
import { boundedText, isAccountId, sameAccount, ZERO_LINE } from './normalize.ts';
import { storedPlatform } from './accounts.ts';
import { newestCapture, thinToCap } from './thinning.ts';
import {
  autoRefreshOf,
  MAX_SNAPSHOT_TEXT,
  MAX_SNAPSHOTS,
  recordText,
  STORAGE_QUOTA_ESTIMATE,
} from './store.ts';
import {
  DAY_MS,
  MODE_KEYS,
  type ModeLines,
  type Profile,
  type Snapshot,
  type StatLine,
  type StoreRecord,
} from './types.ts';

/** The member that marks a file as an export, and what it says of the file. */
export const EXPORT_HEADER = 'velkorExport';
export const EXPORT_FORMAT_VERSION = 1;
/**
 * The longest file read or written. A full history (2,000 snapshots with every mode) is a few
 * megabytes; anything far above is not one of ours and would only stall the page.
 */
export const MAX_TRANSFER_TEXT = 16 * 1024 * 1024;

export const NOT_AN_EXPORT_MESSAGE = 'Ce fichier n’est pas un export de l’historique Velkor.';
export const NEWER_EXPORT_MESSAGE =
  'Ce fichier vient d’une version plus récente de Velkor : mettez l’application à jour pour l’importer.';
export const DAMAGED_EXPORT_MESSAGE = 'Ce fichier est endommagé : aucune donnée n’a été importée.';
export const TOO_DEEP_EXPORT_MESSAGE = `Ce fichier imbrique ses données sur plus de ${MAX_JSON_DEPTH} niveaux : ce n’est pas un export de Velkor, aucune donnée n’a été importée.`;
export const TOO_LARGE_EXPORT_MESSAGE =
  'Ce fichier est trop volumineux pour être un export de Velkor : aucune donnée n’a été importée.';

export interface ExportHeader {
  version: number;
  exportedAt: string;
}

/** The export file's text: the record's own compact form, the header member first. */
export function exportText(record: StoreRecord, now: number): string {
  const header: ExportHeader = {
    version: EXPORT_FORMAT_VERSION,
    exportedAt: new Date(now).toISOString(),
  };
  const body = recordText(record);
  const rest = body === '{}' ? '}' : `,${body.slice(1)}`;
  return `{${JSON.stringify(EXPORT_HEADER)}:${JSON.stringify(header)}${rest}`;
}

function dateStamp(now: number): string {
  return new Date(now).toISOString().slice(0, 10);
}

export function exportFileName(now: number): string {
  return `velkor-historique-${dateStamp(now)}.json`;
}

export function csvFileName(epicName: string, now: number): string {
  // Only what every file system takes; the name is typed by the user.
  const safe = epicName.replace(/[^\p{L}\p{N}_-]+/gu, '-').replace(/^-+|-+$/g, '');
  return `velkor-${safe || 'profil'}-${dateStamp(now)}.csv`;
}

export type ReadExport =
  | {
      ok: true;
      record: StoreRecord;
      header: ExportHeader;
      /** Snapshots left out for a capture date no history can hold. */
      ignored: number;
    }
  | { ok: false; message: string };

/** The game's statistics begin in mid-2017: no snapshot of them can be older. */
export const EARLIEST_CAPTURE = Date.UTC(2017, 6, 1);
/** Clocks disagree by hours at most; a later capture date was never a real one. */
export const LATEST_CAPTURE_AHEAD_MS = DAY_MS;

const STAT_FIGURES = [
  'kills',
  'wins',
  'matches',
  'kd',
  'winRate',
  'minutesPlayed',
  'avgPlacement',
  'avgDamage',
] as const satisfies readonly (keyof StatLine)[];

function isProfile(value: unknown): value is Profile {
  return (
    isPlainObject(value) &&
    typeof value.id === 'string' &&
    typeof value.epicName === 'string' &&
    value.epicName.trim() !== ''
  );
}

function isSnapshot(value: unknown): value is Snapshot {
  return (
    isPlainObject(value) &&
    typeof value.id === 'string' &&
    typeof value.profileId === 'string' &&
    typeof value.capturedAt === 'string' &&
    !Number.isNaN(Date.parse(value.capturedAt)) &&
    isPlainObject(value.modes)
  );
}

/** The moment as the store writes it, or undefined for a text that is no date. */
function dateText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const time = Date.parse(value);
  return Number.isNaN(time) ? undefined : new Date(time).toISOString();
}

/**
 * A profile with only the members a profile has, every text bounded: whatever else a file adds
 * would be written back at every save and could crowd the user's own snapshots out of storage.
 */
function importedProfile(profile: Profile, now: number): Profile {
  const kept: Profile = {
    id: boundedText(profile.id),
    epicName: boundedText(profile.epicName.trim()),
    createdAt: dateText(profile.createdAt) ?? new Date(now).toISOString(),
  };
  const lastRefresh = dateText(profile.lastRefresh);
  if (lastRefresh !== undefined) kept.lastRefresh = lastRefresh;
  if (isAccountId(profile.accountId)) kept.accountId = profile.accountId;
  const platform = storedPlatform(profile.platform);
  if (platform !== undefined) kept.platform = platform;
  return kept;
}

function figure(value: unknown): number {
  return typeof value === 'number' ? finite(value) : 0;
}

/** The figures of the known modes, as the normaliser makes them: numbers and a bounded rank. */
function importedModes(modes: Record<string, unknown>): ModeLines {
  const lines: ModeLines = {};
  for (const mode of MODE_KEYS) {
    const source = memberOf(modes, mode);
    if (!isPlainObject(source)) continue;
    const line = { ...ZERO_LINE };
    for (const name of STAT_FIGURES) line[name] = figure(memberOf(source, name));
    const rank = memberOf(source, 'rank');
    if (typeof rank === 'string') line.rank = boundedText(rank);
    lines[mode] = line;
  }
  return lines;
}

/** The snapshot as the store holds one, or undefined when its capture date cannot be real. */
function importedSnapshot(snapshot: Snapshot, now: number): Snapshot | undefined {
  const time = Date.parse(snapshot.capturedAt);
  if (time < EARLIEST_CAPTURE || time > now + LATEST_CAPTURE_AHEAD_MS) return undefined;
  return {
    id: boundedText(snapshot.id),
    profileId: boundedText(snapshot.profileId),
    capturedAt: new Date(time).toISOString(),
    modes: importedModes(snapshot.modes),
  };
}

type ReadHistory =
  { ok: true; profiles: Profile[]; snapshots: Snapshot[]; ignored: number } | { ok: false };

/**
 * The profiles and snapshots of a file, in the store's own shape. Either list being of the wrong
 * kind, or one entry of it, spoils the whole: importing the readable half would look like a
 * complete history.
 */
function readHistory(profiles: unknown, snapshots: unknown, now: number): ReadHistory {
  if (!Array.isArray(profiles) || !Array.isArray(snapshots)) return { ok: false };
  if (!profiles.every(isProfile) || !snapshots.every(isSnapshot)) return { ok: false };
  const kept: Snapshot[] = [];
  for (const snapshot of snapshots) {
    const imported = importedSnapshot(snapshot, now);
    if (imported) kept.push(imported);
  }
  return {
    ok: true,
    profiles: profiles.map((profile) => importedProfile(profile, now)),
    snapshots: kept,
    ignored: snapshots.length - kept.length,
  };
}

/**
 * The record of an export file, or why it cannot be imported. A file that is only partly
 * readable is refused whole: importing the readable half would look like a complete history.
 */
export function readExport(text: string, now: number = Date.now()): ReadExport {
  if (text.length > MAX_TRANSFER_TEXT) return { ok: false, message: TOO_LARGE_EXPORT_MESSAGE };
  if (!nestsWithin(text)) return { ok: false, message: TOO_DEEP_EXPORT_MESSAGE };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch {
    return {
      ok: false,
      message: looksLikeExport(text) ? DAMAGED_EXPORT_MESSAGE : NOT_AN_EXPORT_MESSAGE,
    };
  }
  if (!isPlainObject(parsed) || !isPlainObject(parsed[EXPORT_HEADER])) {
    return { ok: false, message: NOT_AN_EXPORT_MESSAGE };
  }
  const header = parsed[EXPORT_HEADER];
  const version = header.version;
  if (typeof version !== 'number' || !Number.isInteger(version) || version < 1) {
    return { ok: false, message: DAMAGED_EXPORT_MESSAGE };
  }
  if (version > EXPORT_FORMAT_VERSION) return { ok: false, message: NEWER_EXPORT_MESSAGE };
  const record = Object.fromEntries(
    Object.entries(parsed).filter(([name]) => name !== EXPORT_HEADER),
  );
  const history = readHistory(record.profiles, record.snapshots, now);
  if (!history.ok) return { ok: false, message: DAMAGED_EXPORT_MESSAGE };
  const { profiles, snapshots, ignored } = history;
  return {
    ok: true,
    record: withSetting({ ...record, profiles, snapshots }),
    header: {
      version,
      exportedAt: typeof header.exportedAt === 'string' ? boundedText(header.exportedAt) : '',
    },
    ignored,
  };
}

function withSetting(members: Record<string, unknown>): StoreRecord {
  return {
    ...members,
    autoRefreshMinutes: autoRefreshOf(members.autoRefreshMinutes),
  } as StoreRecord;
}

/**
 * The record of a backup, which is the store's own text without a header, or undefined when it
 * cannot be read whole or holds nothing worth restoring.
 */
export function readBackup(text: string, now: number = Date.now()): StoreRecord | undefined {
  if (text.length > MAX_TRANSFER_TEXT || !nestsWithin(text)) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isPlainObject(parsed)) return undefined;
  const history = readHistory(parsed.profiles, parsed.snapshots, now);
  if (!history.ok) return undefined;
  const { profiles, snapshots } = history;
  if (profiles.length === 0 && snapshots.length === 0) return undefined;
  return withSetting({ ...parsed, profiles, snapshots });
}

/** A text cut short or garbled still names the header near its start. */
function looksLikeExport(text: string): boolean {
  return text.slice(0, 200).includes(`"${EXPORT_HEADER}"`);
}

export interface MergeSummary {
  profilesAdded: number;
  snapshotsAdded: number;
  /** Snapshots of the file that the record held already. */
  duplicates: number;
  /** New snapshots of the file that were not added, for want of room. */
  leftOut: number;
  /**
   * Snapshots from files (this one's or earlier ones') spaced out so the history stays under
   * its cap; the user's own snapshots are never among them.
   */
  spacedOut: number;
  /** The file's new snapshots weighed for adding: those added and those spaced out at once. */
  taken: number;
  /** The file's snapshots that the record did not hold yet. */
  offered: number;
  /** Snapshots of the file left out for a capture date no history can hold. */
  ignored: number;
}

export interface MergeResult {
  record: StoreRecord;
  summary: MergeSummary;
  /**
   * The profiles of the file alone already take the record past the storage estimate: nothing
   * of the file can be added without crowding the user's snapshots out.
   */
  overflows: boolean;
}

export interface MergeLimits {
  /** The most new snapshots to weigh for adding, the file's latest first; all when absent. */
  take?: number;
  /** What counts as now for spacing out old snapshots; the newest capture when absent. */
  now?: number;
  /** The longest the merged record's text may be, in UTF-16 code units. */
  textBudget?: number;
}

/**
 * What an import may bring in all. Storage engines count an origin's text in different ways;
 * the store's yardstick, less room for one more snapshot of the largest kind, keeps the next
 * refresh from having to push the user's oldest snapshots out of a storage the import filled.
 */
export const IMPORT_TEXT_BUDGET = STORAGE_QUOTA_ESTIMATE - MAX_SNAPSHOT_TEXT;

/** What stamping a profile's `lastRefresh` may add to its text: `,"lastRefresh":"<24>"`. */
const STAMP_TEXT = 41;

function nameKey(epicName: string): string {
  return epicName.trim().toLocaleLowerCase('fr-FR');
}

/**
 * Two profiles of one name are one player unless both know their account and the accounts
 * differ: a name freed and taken again is another player's.
 */
function samePlayer(a: Profile, b: Profile): boolean {
  return (
    a.accountId === undefined || b.accountId === undefined || sameAccount(a.accountId, b.accountId)
  );
}

function platformOf(profile: Profile): string {
  return profile.platform ?? 'epic';
}

function latestCapture(snapshots: readonly Snapshot[], profileId: string): string | undefined {
  let latest: string | undefined;
  let latestTime = -Infinity;
  for (const snapshot of snapshots) {
    if (snapshot.profileId !== profileId) continue;
    const time = Date.parse(snapshot.capturedAt);
    if (time >= latestTime) {
      latest = snapshot.capturedAt;
      latestTime = time;
    }
  }
  return latest;
}

interface Timed {
  snapshot: Snapshot;
  order: number;
  time: number;
}

function byCapture(a: Timed, b: Timed): number {
  return a.time === b.time || Number.isNaN(a.time) || Number.isNaN(b.time)
    ? a.order - b.order
    : a.time - b.time;
}

function timedList(snapshots: readonly Snapshot[]): Timed[] {
  return snapshots.map((snapshot, order) => ({
    snapshot,
    order,
    time: Date.parse(snapshot.capturedAt),
  }));
}

/**
 * How many of the new snapshots, the latest first, the record can take without passing the text
 * budget. `size` is the length the kept record's text, with the file's new profiles, may reach
 * before any snapshot is added. The snapshot cap is kept by spacing out afterwards.
 */
function roomFor(size: number, latestFirst: readonly Snapshot[], budget: number): number {
  let count = 0;
  for (const snapshot of latestFirst) {
    size += JSON.stringify(snapshot).length + 1;
    if (size > budget) break;
    count++;
  }
  return count;
}

/**
 * Merges an imported record into the kept one, never at the cost of a kept snapshot. Profiles
 * are the same player when they know the same account, or else when their names match without
 * regard to case on the same platform (and their accounts, when both know theirs); snapshots
 * are the same when their ids are. Of the file's new snapshots, the latest that fit in the storage
 * estimate are added, marked as coming from a file, and the merged history is put in capture
 * order; past the snapshot cap, snapshots from files are spaced out as a full history is, never
 * the user's own (the caller asks the user first when not all of the file's can stay). The kept record's own setting and other members
 * stay as they are.
 */
export function mergeRecords(
  kept: StoreRecord,
  imported: StoreRecord,
  newId: () => string,
  limits: MergeLimits = {},
): MergeResult {
  const profiles = [...kept.profiles];
  const byName = new Map<string, string[]>();
  const usedIds = new Set<string>();
  const remember = (profile: Profile) => {
    const key = nameKey(profile.epicName);
    byName.set(key, [...(byName.get(key) ?? []), profile.id]);
  };
  const named = (epicName: string) =>
    (byName.get(nameKey(epicName)) ?? []).flatMap((id) =>
      profiles.filter((profile) => profile.id === id),
    );
  for (const profile of profiles) {
    usedIds.add(profile.id);
    remember(profile);
  }

  const profileFor = new Map<string, string>();
  let profilesAdded = 0;
  for (const profile of imported.profiles) {
    // The account first: a player renamed since the file was written is still the same one.
    const byAccount =
      profile.accountId === undefined
        ? undefined
        : profiles.find(
            (known) =>
              known.accountId !== undefined &&
              sameAccount(known.accountId, profile.accountId as string),
          );
    const byItsName = named(profile.epicName).find(
      (known) => samePlayer(known, profile) && platformOf(known) === platformOf(profile),
    );
    let id = (byAccount ?? byItsName)?.id;
    if (id === undefined) {
      id = usedIds.has(profile.id) ? newId() : profile.id;
      // Stamped below from the snapshots that actually come along.
      const added: Profile = { ...profile, id, epicName: profile.epicName.trim() };
      delete added.lastRefresh;
      profiles.push(added);
      remember(added);
      usedIds.add(id);
      profilesAdded++;
    }
    profileFor.set(profile.id, id);
  }

  const seen = new Set(kept.snapshots.map((snapshot) => snapshot.id));
  const fresh: Snapshot[] = [];
  let duplicates = 0;
  for (const snapshot of imported.snapshots) {
    const profileId = profileFor.get(snapshot.profileId);
    // A snapshot whose profile is not in the file has nobody to be shown for.
    if (profileId === undefined) continue;
    if (seen.has(snapshot.id)) {
      duplicates++;
      continue;
    }
    seen.add(snapshot.id);
    fresh.push(profileId === snapshot.profileId ? snapshot : { ...snapshot, profileId });
  }

  const base: StoreRecord = { ...kept, profiles };
  const budget = limits.textBudget ?? IMPORT_TEXT_BUDGET;
  const latestFirst = timedList(fresh)
    .sort((a, b) => byCapture(b, a))
    .map(({ snapshot }): Snapshot => ({ ...snapshot, imported: true }));
  const baseSize = recordText(base).length + STAMP_TEXT * profiles.length;
  const overflows = profilesAdded > 0 && baseSize > budget;
  const room = overflows ? 0 : roomFor(baseSize, latestFirst, budget);
  const taken = latestFirst.slice(0, Math.min(room, limits.take ?? Infinity));

  let snapshots: Snapshot[] = [...kept.snapshots];
  let spacedOut = 0;
  let added = taken;
  let cut = 0;
  if (taken.length > 0) {
    snapshots = timedList([...snapshots, ...taken])
      .sort(byCapture)
      .map(({ snapshot }) => snapshot);
    const thinned = thinToCap(
      snapshots,
      MAX_SNAPSHOTS,
      limits.now ?? newestCapture(snapshots),
      true,
    );
    spacedOut = thinned.removed;
    snapshots = thinned.snapshots;
    const stayed = new Set(snapshots);
    added = taken.filter((snapshot) => stayed.has(snapshot));
    cut = Math.min(added.length, Math.max(0, snapshots.length - MAX_SNAPSHOTS));
    if (cut > 0) {
      // Of the files' snapshots only each profile's first and latest are left: the file's
      // oldest new ones give way rather than any of the user's own.
      const giving = new Set(added.slice(-cut));
      snapshots = snapshots.filter((snapshot) => !giving.has(snapshot));
      added = added.slice(0, added.length - cut);
    }
  }

  const stamped = profiles.map((profile) => {
    const latest = latestCapture(snapshots, profile.id);
    if (latest === undefined || latest === profile.lastRefresh) return profile;
    const current = profile.lastRefresh === undefined ? NaN : Date.parse(profile.lastRefresh);
    return Number.isNaN(current) || Date.parse(latest) > current
      ? { ...profile, lastRefresh: latest }
      : profile;
  });

  return {
    record: { ...kept, profiles: stamped, snapshots },
    summary: {
      profilesAdded,
      snapshotsAdded: added.length,
      duplicates,
      leftOut: fresh.length - taken.length + cut,
      ignored: 0,
      spacedOut,
      taken: taken.length,
      offered: fresh.length,
    },
    overflows,
  };
}

function count(n: number, one: string, many: string): string {
  return `${n.toLocaleString('fr-FR')} ${n > 1 ? many : one}`;
}

/** What an import (or a restore, with its own lead) did, in one sentence for the user. */
export function mergeSummaryText(summary: MergeSummary, lead = 'Import terminé'): string {
  let text: string;
  if (summary.profilesAdded === 0 && summary.snapshotsAdded === 0) {
    text = `${lead} : rien de nouveau, tout l’historique de ce fichier est déjà présent.`;
  } else {
    const parts = [
      count(summary.profilesAdded, 'profil ajouté', 'profils ajoutés'),
      count(summary.snapshotsAdded, 'relevé ajouté', 'relevés ajoutés'),
    ];
    if (summary.duplicates > 0) {
      parts.push(count(summary.duplicates, 'relevé déjà présent', 'relevés déjà présents'));
    }
    text = `${lead} : ${parts.join(', ')}.`;
  }
  if (summary.leftOut > 0) {
    text += ` ${count(summary.leftOut, 'relevé du fichier n’a pas été ajouté', 'relevés du fichier n’ont pas été ajoutés')}, faute de place.`;
  }
  if (summary.spacedOut > 0) {
    text += ` ${count(summary.spacedOut, 'relevé venu de fichiers a été retiré', 'relevés venus de fichiers ont été retirés')} (les répétitions d’abord, puis au plus un par jour au-delà de 90 jours) pour que l’historique tienne en ${MAX_SNAPSHOTS.toLocaleString('fr-FR')} relevés ; vos propres relevés sont intacts.`;
  }
  if (summary.ignored > 0) {
    text += ` ${count(summary.ignored, 'relevé daté d’avant 2017 ou de l’avenir a été ignoré', 'relevés datés d’avant 2017 ou de l’avenir ont été ignorés')}.`;
  }
  return text;
}

/** The question asked when only part of a file's new snapshots fit. */
export function partialImportQuestion(available: number, fits: number): string {
  return `Ce fichier apporte ${count(available, 'relevé nouveau', 'relevés nouveaux')}, mais ${fits > 1 ? `seuls les ${fits.toLocaleString('fr-FR')} plus récents tiennent` : 'seul le plus récent tient'} dans l’historique sans retirer aucun des vôtres (limite de ${MAX_SNAPSHOTS.toLocaleString('fr-FR')} relevés et place du stockage local). Voulez-vous ajouter seulement ${fits > 1 ? 'ceux-là' : 'celui-là'} ?`;
}

export function noRoomMessage(available: number, source = 'Ce fichier'): string {
  return `${source} apporte ${count(available, 'relevé nouveau', 'relevés nouveaux')}, mais l’historique n’a plus de place sans retirer les vôtres (limite de ${MAX_SNAPSHOTS.toLocaleString('fr-FR')} relevés et place du stockage local) : rien n’a été importé.`;
}

/** The question asked before a backup is merged into the history. */
export function restoreQuestion(date: string, plan: MergeSummary): string {
  const added = [
    count(plan.profilesAdded, 'profil', 'profils'),
    count(plan.snapshotsAdded, 'relevé', 'relevés'),
  ].join(' et ');
  let text = `Ce que la sauvegarde du ${date} contient et qui manque à l’historique actuel y sera ajouté (${added}) ; rien de l’historique actuel n’est retiré ni remplacé.`;
  if (plan.leftOut > 0) {
    text += ` ${count(plan.leftOut, 'autre relevé de la sauvegarde ne tient pas', 'autres relevés de la sauvegarde ne tiennent pas')} dans la limite de ${MAX_SNAPSHOTS.toLocaleString('fr-FR')} relevés ou la place du stockage local et ne ${plan.leftOut > 1 ? 'seront' : 'sera'} pas ajouté${plan.leftOut > 1 ? 's' : ''}.`;
  }
  return `${text} Voulez-vous la restaurer ?`;
}

const CSV_HEADER = [
  'Date (UTC)',
  'Mode',
  'Éliminations',
  'Victoires',
  'Matchs',
  'K/D',
  'Taux de victoire (%)',
  'Minutes jouées',
  'Place moyenne',
  'Dégâts moyens',
  'Rang',
];

/**
 * Starts of a text that a spreadsheet would take for a formula: a tab or carriage return, or
 * "=", "+", "-", "@" (or their full-width forms, which some programs fold to them), even after
 * white space, which they skip.
 */
const FORMULA_START = /^(?:[\t\r]|\s*[=+\-@\uFF1D\uFF0B\uFF0D\uFF20])/u;

/**
 * One field of the table. A text that a spreadsheet would take for a formula (a rank that starts
 * like one) is kept as text, so a file from outside never runs anything.
 */
function csvField(value: string | number): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  const text = FORMULA_START.test(value) ? `'${value}` : value;
  return /[",\r\n;]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function csvRow(fields: (string | number)[]): string {
  return fields.map(csvField).join(',');
}

/**
 * The profile's history as a table: one row per snapshot and mode, in capture order, with the
 * figures of the line. UTF-8 with a byte order mark, which spreadsheet programs need to read
 * the accents.
 */
export function profileCsv(record: StoreRecord, profileId: string): string {
  const rows = [csvRow(CSV_HEADER)];
  const snapshots = record.snapshots
    .filter((snapshot) => snapshot.profileId === profileId)
    .map((snapshot, order) => ({ snapshot, order, time: Date.parse(snapshot.capturedAt) }))
    .sort((a, b) => (a.time === b.time ? a.order - b.order : a.time - b.time));
  for (const { snapshot } of snapshots) {
    for (const mode of MODE_KEYS) {
      const line: StatLine | undefined = snapshot.modes[mode];
      if (!line) continue;
      rows.push(
        csvRow([
          snapshot.capturedAt,
          mode,
          line.kills,
          line.wins,
          line.matches,
          line.kd,
          line.winRate,
          line.minutesPlayed,
          line.avgPlacement,
          line.avgDamage,
          line.rank ?? '',
        ]),
      );
    }
  }
  return `\uFEFF${rows.join('\r\n')}\r\n`;
}
