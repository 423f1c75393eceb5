/**
 * Moving the history in and out of the page: the export file (the store's own record with a
 * header), merging an imported record into the one kept, and the CSV table of one profile.
 */
import { isPlainObject } from './json.ts';
import { DEFAULT_AUTO_REFRESH_MINUTES, MAX_SNAPSHOTS, recordText } from './store.ts';
import {
  MODE_KEYS,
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
  { ok: true; record: StoreRecord; header: ExportHeader } | { ok: false; message: string };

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

/**
 * The record of an export file, or why it cannot be imported. A file that is only partly
 * readable is refused whole: importing the readable half would look like a complete history.
 */
export function readExport(text: string): ReadExport {
  if (text.length > MAX_TRANSFER_TEXT) return { ok: false, message: TOO_LARGE_EXPORT_MESSAGE };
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
  const { profiles, snapshots } = record;
  if (
    !Array.isArray(profiles) ||
    !Array.isArray(snapshots) ||
    !profiles.every(isProfile) ||
    !snapshots.every(isSnapshot)
  ) {
    return { ok: false, message: DAMAGED_EXPORT_MESSAGE };
  }
  return {
    ok: true,
    record: withSetting({ ...record, profiles, snapshots }),
    header: {
      version,
      exportedAt: typeof header.exportedAt === 'string' ? header.exportedAt : '',
    },
  };
}

function withSetting(members: Record<string, unknown>): StoreRecord {
  const minutes = members.autoRefreshMinutes;
  const valid = typeof minutes === 'number' && Number.isFinite(minutes) && minutes >= 0;
  return {
    ...members,
    autoRefreshMinutes: valid ? minutes : DEFAULT_AUTO_REFRESH_MINUTES,
  } as StoreRecord;
}

/**
 * The record of a backup, which is the store's own text without a header, or undefined when it
 * cannot be read whole or holds nothing worth restoring.
 */
export function readBackup(text: string): StoreRecord | undefined {
  if (text.length > MAX_TRANSFER_TEXT) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isPlainObject(parsed)) return undefined;
  const { profiles, snapshots } = parsed;
  if (!Array.isArray(profiles) || !Array.isArray(snapshots)) return undefined;
  if (!profiles.every(isProfile) || !snapshots.every(isSnapshot)) return undefined;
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
  /** The earliest snapshots dropped to keep the cap. */
  dropped: number;
}

export interface MergeResult {
  record: StoreRecord;
  summary: MergeSummary;
}

function nameKey(epicName: string): string {
  return epicName.trim().toLocaleLowerCase('fr-FR');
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

/**
 * Merges an imported record into the kept one. Profiles are the same player when their Epic names
 * match without regard to case; snapshots are the same when their ids are. The merged history is
 * put in capture order before the cap applies, so an old file never pushes out recent figures.
 * The kept record's own setting and other members stay as they are.
 */
export function mergeRecords(
  kept: StoreRecord,
  imported: StoreRecord,
  newId: () => string,
): MergeResult {
  const profiles = [...kept.profiles];
  const byName = new Map<string, string>();
  const usedIds = new Set<string>();
  for (const profile of profiles) {
    usedIds.add(profile.id);
    if (!byName.has(nameKey(profile.epicName))) byName.set(nameKey(profile.epicName), profile.id);
  }

  const profileFor = new Map<string, string>();
  let profilesAdded = 0;
  for (const profile of imported.profiles) {
    const key = nameKey(profile.epicName);
    let id = byName.get(key);
    if (id === undefined) {
      id = usedIds.has(profile.id) ? newId() : profile.id;
      // Stamped below from the snapshots that actually come along.
      const added: Profile = { ...profile, id, epicName: profile.epicName.trim() };
      delete added.lastRefresh;
      profiles.push(added);
      byName.set(key, id);
      usedIds.add(id);
      profilesAdded++;
    }
    profileFor.set(profile.id, id);
  }

  const seen = new Set(kept.snapshots.map((snapshot) => snapshot.id));
  const added: Snapshot[] = [];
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
    added.push(profileId === snapshot.profileId ? snapshot : { ...snapshot, profileId });
  }

  let snapshots: Snapshot[] = [...kept.snapshots];
  if (added.length > 0) {
    snapshots = [...snapshots, ...added]
      .map((snapshot, order) => ({ snapshot, order, time: Date.parse(snapshot.capturedAt) }))
      .sort((a, b) =>
        a.time === b.time || Number.isNaN(a.time) || Number.isNaN(b.time)
          ? a.order - b.order
          : a.time - b.time,
      )
      .map(({ snapshot }) => snapshot);
  }
  const dropped = Math.max(0, snapshots.length - MAX_SNAPSHOTS);
  if (dropped > 0) snapshots = snapshots.slice(dropped);
  const survivors = new Set(snapshots.map((snapshot) => snapshot.id));
  const snapshotsAdded = added.filter((snapshot) => survivors.has(snapshot.id)).length;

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
    summary: { profilesAdded, snapshotsAdded, duplicates, dropped },
  };
}

function count(n: number, one: string, many: string): string {
  return `${n.toLocaleString('fr-FR')} ${n > 1 ? many : one}`;
}

/** What an import did, in one sentence for the user. */
export function mergeSummaryText(summary: MergeSummary): string {
  if (summary.profilesAdded === 0 && summary.snapshotsAdded === 0) {
    return 'Import terminé : rien de nouveau, tout l’historique de ce fichier est déjà présent.';
  }
  const parts = [
    count(summary.profilesAdded, 'profil ajouté', 'profils ajoutés'),
    count(summary.snapshotsAdded, 'relevé ajouté', 'relevés ajoutés'),
  ];
  if (summary.duplicates > 0) {
    parts.push(count(summary.duplicates, 'relevé déjà présent', 'relevés déjà présents'));
  }
  let text = `Import terminé : ${parts.join(', ')}.`;
  if (summary.dropped > 0) {
    text += ` ${count(summary.dropped, 'relevé plus ancien a été retiré', 'relevés plus anciens ont été retirés')} pour rester sous la limite de ${MAX_SNAPSHOTS.toLocaleString('fr-FR')}.`;
  }
  return text;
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
 * One field of the table. A text that a spreadsheet would take for a formula (a rank or name that
 * starts with "=", "+", "-", "@") is kept as text, so a file from outside never runs anything.
 */
function csvField(value: string | number): string {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  const text = /^[=+\-@\t\r]/.test(value) ? `'${value}` : value;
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
