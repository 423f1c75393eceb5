/**
 * The Store record: everything the user owns, kept as one compact JSON text in local storage.
 * Records are never changed in place; every operation returns a new one.
 */
import { isContainer, isPlainObject, sameJson } from './json.ts';
import { randomId } from './ids.ts';
import type { Platform, Profile, Snapshot, StoreRecord } from './types.ts';
import { isAccountId } from './normalize.ts';
import { storedPlatform } from './accounts.ts';
import { timed } from './timing.ts';
import { newestCapture, removalPlan, thinToCap, withoutFirst } from './thinning.ts';

export const STORE_KEY = 'velkor:data:v1';
/**
 * Where a stored text that cannot be used is set aside before the defaults replace it: one key
 * per copy, this prefix and the time it was set aside, so a later damage never overwrites the
 * copy of an earlier one.
 */
export const SET_ASIDE_PREFIX = 'velkor:data:v1:corrupt:';
/** The keys of the copies kept, oldest first, as a JSON list. */
export const SET_ASIDE_INDEX_KEY = 'velkor:data:v1:set-aside';
export const MAX_SET_ASIDE = 3;
export const MAX_SNAPSHOTS = 2000;
export const DEFAULT_AUTO_REFRESH_MINUTES = 15;
/**
 * The intervals the settings offer, in minutes (0 is off). No other value was ever chosen by the
 * user, and a tiny one would refresh without pause.
 */
export const AUTO_REFRESH_CHOICES: readonly number[] = [0, 5, 15, 30, 60];

export function isAutoRefreshChoice(value: unknown): value is number {
  return typeof value === 'number' && AUTO_REFRESH_CHOICES.includes(value);
}

/** The interval as stored, when it is one the settings offer; the default otherwise. */
export function autoRefreshOf(value: unknown): number {
  return isAutoRefreshChoice(value) ? value + 0 : DEFAULT_AUTO_REFRESH_MINUTES;
}
export const STORAGE_FULL_MESSAGE =
  'Stockage local plein : des relevés anciens ont été espacés pour faire de la place. Le premier relevé de chaque profil est conservé.';
export const SNAPSHOT_REFUSED_MESSAGE =
  'Stockage local plein : ce relevé n’a pas été enregistré, l’historique est conservé.';

/** About what engines give an origin's local storage (5 MiB of text); only a yardstick here. */
export const STORAGE_QUOTA_ESTIMATE = 5 * 1024 * 1024;
/**
 * A new snapshot longer than this, in a full storage, is refused. An ordinary one with every mode
 * is a few kilobytes, so only a faulty answer comes near it.
 */
export const MAX_SNAPSHOT_TEXT = Math.floor(STORAGE_QUOTA_ESTIMATE / 50);
/**
 * The most earlier snapshots one new snapshot may push out of a full storage. An ordinary one
 * costs one or two; even a complete snapshot after a long run of empty ones stays far below.
 */
export const MAX_DROPPED_PER_SNAPSHOT = 100;

/** The part of the Web Storage interface the store uses. */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

export function browserStorage(): TextStorage | undefined {
  try {
    // Reading the property itself throws where the user has blocked site data.
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function defaultRecord(): StoreRecord {
  return { profiles: [], snapshots: [], autoRefreshMinutes: DEFAULT_AUTO_REFRESH_MINUTES };
}

/**
 * Records loaded from a malformed text that could not be set aside. Writing one back would
 * destroy the only copy, so its start-up save is skipped; a record derived from it by a user's
 * change is a new object and is saved as usual.
 */
const unsafeToWriteBack = new WeakSet<StoreRecord>();

function isProfile(value: unknown): value is Profile {
  return isPlainObject(value) && typeof value.id === 'string' && typeof value.epicName === 'string';
}

/**
 * The profile without an account id that is none: compared with every answer, it would refuse
 * them all. Earlier records have no such member and come back as they are.
 */
function withValidAccount(profile: Profile): Profile {
  const badAccount = profile.accountId !== undefined && !isAccountId(profile.accountId);
  const badPlatform =
    profile.platform !== undefined && storedPlatform(profile.platform) === undefined;
  if (!badAccount && !badPlatform) return profile;
  const kept = { ...profile };
  if (badAccount) delete kept.accountId;
  // Another value would send the name to a platform the user never chose; Epic is the default.
  if (badPlatform) delete kept.platform;
  return kept;
}

function isSnapshot(value: unknown): value is Snapshot {
  return (
    isPlainObject(value) &&
    typeof value.profileId === 'string' &&
    typeof value.capturedAt === 'string' &&
    isPlainObject(value.modes)
  );
}

function isMinutes(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

interface Reading {
  record: StoreRecord;
  /** Something stored had to be dropped or replaced to make the record usable. */
  repaired: boolean;
  /** Every member of a record was stored; none was filled in with its default. */
  complete: boolean;
  /** A number that is no offered interval was replaced: nothing to set aside, but to write back. */
  adjusted: boolean;
}

function listOf<T>(value: unknown, valid: (item: unknown) => item is T): [T[], boolean] {
  if (!Array.isArray(value)) return [[], true];
  const kept = value.filter(valid);
  return [kept, kept.length !== value.length];
}

function readRecord(parsed: unknown): Reading {
  if (!isPlainObject(parsed)) {
    // Only an object is ever written; anything else is kept aside but adds nothing.
    return { record: defaultRecord(), repaired: true, complete: false, adjusted: false };
  }
  const defaults = defaultRecord();
  const complete = Object.keys(defaults).every((name) => Object.hasOwn(parsed, name));
  // Spread, not Object.assign: a stored "__proto__" member stays a plain member.
  const record: StoreRecord = { ...defaults, ...parsed };
  const [listed, profilesRepaired] = listOf(record.profiles, isProfile);
  const profiles = listed.map(withValidAccount);
  const [snapshots, snapshotsRepaired] = listOf(record.snapshots, isSnapshot);
  const minutes = record.autoRefreshMinutes;
  const minutesRepaired = !isMinutes(minutes);
  record.profiles = profiles;
  record.snapshots = snapshots;
  record.autoRefreshMinutes = autoRefreshOf(minutes);
  return {
    record,
    repaired: profilesRepaired || snapshotsRepaired || minutesRepaired,
    complete,
    adjusted:
      !Object.is(record.autoRefreshMinutes, minutes) ||
      profiles.some((profile, i) => profile !== listed[i]),
  };
}

function setAsideKeys(storage: TextStorage): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(SET_ASIDE_INDEX_KEY) ?? '[]');
    return Array.isArray(parsed)
      ? parsed.filter(
          (key): key is string => typeof key === 'string' && key.startsWith(SET_ASIDE_PREFIX),
        )
      : [];
  } catch {
    return [];
  }
}

/**
 * Keeps a copy of the text under a key of its own and forgets the oldest copies past the
 * limit. The key of the copy, or undefined when it could not be written.
 */
function setAside(storage: TextStorage, text: string, now: number): string | undefined {
  const kept = setAsideKeys(storage);
  const stamp = new Date(now).toISOString();
  let key = `${SET_ASIDE_PREFIX}${stamp}`;
  for (let n = 2; kept.includes(key) || storage.getItem(key) !== null; n++) {
    key = `${SET_ASIDE_PREFIX}${stamp}-${n}`;
  }
  try {
    storage.setItem(key, text);
  } catch {
    return undefined;
  }
  kept.push(key);
  const dropped = kept.splice(0, Math.max(0, kept.length - MAX_SET_ASIDE));
  try {
    storage.setItem(SET_ASIDE_INDEX_KEY, JSON.stringify(kept));
  } catch {
    // The copy is written; without the index it is only never rotated out.
    return key;
  }
  for (const old of dropped) {
    try {
      storage.removeItem?.(old);
    } catch {
      // Left behind: costs room, loses nothing.
    }
  }
  return key;
}

export interface LoadedStore {
  record: StoreRecord;
  /** The stored text could not be used as it was (not JSON, or members of the wrong kind). */
  damaged: boolean;
  /** The key under which the damaged text was set aside, when it could be. */
  setAsideKey?: string;
  /**
   * The record is the stored text read as it stands: writing it back would change nothing but,
   * at most, the order of its members and the spacing between them.
   */
  asStored: boolean;
}

/** The record kept in storage, or the defaults, and what had to be done to read it. */
export function loadStoreDetailed(
  storage: TextStorage | undefined = browserStorage(),
  now: () => number = Date.now,
): LoadedStore {
  let text: string | null;
  try {
    // Timed apart: WebKit hands over the whole stored area on the first read, from another
    // process, which for a long history is most of the load.
    text = timed('load-read', () => storage?.getItem(STORE_KEY) ?? null);
  } catch {
    // What is stored is unknown, so nothing may be written over it until the user changes
    // something.
    const record = defaultRecord();
    unsafeToWriteBack.add(record);
    return { record, damaged: true, asStored: false };
  }
  if (text === null || storage === undefined) {
    return { record: defaultRecord(), damaged: false, asStored: false };
  }
  let reading: Reading;
  try {
    reading = readRecord(JSON.parse(text));
  } catch {
    reading = { record: defaultRecord(), repaired: true, complete: false, adjusted: false };
  }
  if (!reading.repaired) {
    return {
      record: reading.record,
      damaged: false,
      asStored: reading.complete && !reading.adjusted,
    };
  }
  const setAsideKey = setAside(storage, text, now());
  if (setAsideKey === undefined) {
    unsafeToWriteBack.add(reading.record);
    return { record: reading.record, damaged: true, asStored: false };
  }
  return { record: reading.record, damaged: true, setAsideKey, asStored: false };
}

/** The record kept in storage, or the defaults; a malformed text is set aside first. */
export function loadStore(storage: TextStorage | undefined = browserStorage()): StoreRecord {
  return loadStoreDetailed(storage).record;
}

/** A record that could not be set aside and so must not be written over its stored text. */
export function isUnsafeToWriteBack(record: StoreRecord): boolean {
  return unsafeToWriteBack.has(record);
}

export type SaveResult =
  | { status: 'saved'; record: StoreRecord }
  /** Storage was full: the earliest snapshots were dropped so that the rest could be saved. */
  | { status: 'trimmed'; record: StoreRecord; dropped: number }
  /** Nothing was written; the stored text is as it was. */
  | { status: 'failed'; record: StoreRecord }
  /**
   * The new snapshot itself was why the record no longer fitted: it was left out, and the record
   * and the stored text are as they were before it.
   */
  | { status: 'refused'; record: StoreRecord };

function isQuotaError(error: unknown): boolean {
  if (!isContainer(error)) return false;
  const { name, code } = error as { name?: unknown; code?: unknown };
  return (
    name === 'QuotaExceededError' ||
    name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
    code === 22 ||
    code === 1014
  );
}

/**
 * Snapshots never change once made, and every save rewrites all of them: each one's text is kept
 * so that a save only serialises what is new. The whole text is still the compact JSON form.
 */
const snapshotTexts = new WeakMap<object, string>();

function snapshotText(item: unknown): string {
  if (typeof item !== 'object' || item === null) return JSON.stringify(item) ?? 'null';
  let text = snapshotTexts.get(item);
  if (text === undefined) {
    text = JSON.stringify(item);
    snapshotTexts.set(item, text);
  }
  return text;
}

/** The same text as JSON.stringify(record), members in the same order, joined in one copy. */
export function recordText(record: StoreRecord): string {
  const pieces: string[] = ['{'];
  for (const [name, value] of Object.entries(record)) {
    if (name === 'snapshots' && Array.isArray(value)) {
      if (pieces.length > 1) pieces.push(',');
      pieces.push('"snapshots":[');
      value.forEach((item: unknown, i) => {
        if (i > 0) pieces.push(',');
        pieces.push(snapshotText(item));
      });
      pieces.push(']');
      continue;
    }
    const text = JSON.stringify(value);
    // Members JSON leaves out (undefined, functions) are left out here too.
    if (text === undefined) continue;
    if (pieces.length > 1) pieces.push(',');
    pieces.push(`${JSON.stringify(name)}:${text}`);
  }
  pieces.push('}');
  return pieces.join('');
}

type WriteOutcome = 'written' | 'full' | 'refused';

/**
 * Whether the storage holds this very text already. The save at start nearly always writes back
 * what was just read, and handing megabytes to the browser's storage costs far more than reading
 * them back from its cache and comparing.
 */
function alreadyStored(storage: TextStorage, text: string): boolean {
  try {
    return storage.getItem(STORE_KEY) === text;
  } catch {
    return false;
  }
}

function write(storage: TextStorage, record: StoreRecord): WriteOutcome {
  let text: string;
  try {
    text = recordText(record);
  } catch {
    return 'refused';
  }
  if (alreadyStored(storage, text)) return 'written';
  try {
    storage.setItem(STORE_KEY, text);
    return 'written';
  } catch (error) {
    return isQuotaError(error) ? 'full' : 'refused';
  }
}

/**
 * Finds the fewest snapshots, `limit` at most, whose removal lets the record fit, taken in the
 * thinning order (never simply the earliest). The needed count is found by doubling then
 * halving, so a full storage costs a handful of writes, not thousands. Undefined when even
 * `limit` is not enough: then nothing has been written.
 */
function saveTrimmed(
  storage: TextStorage,
  record: StoreRecord,
  limit: number,
): SaveResult | undefined {
  const plan = removalPlan(record.snapshots, newestCapture(record.snapshots));
  const without = (count: number): StoreRecord => ({
    ...record,
    snapshots: withoutFirst(record.snapshots, plan, count).snapshots,
  });
  const most = Math.min(limit, plan.order.length);
  let fits = 0; // smallest count known to fit (0 = none yet)
  let tooFew = 0; // largest count known not to fit
  let count = 1;
  while (fits === 0 && tooFew < most) {
    count = Math.min(count, most);
    const outcome = write(storage, without(count));
    if (outcome === 'refused') return { status: 'failed', record };
    if (outcome === 'written') fits = count;
    else tooFew = count;
    count *= 2;
  }
  if (fits === 0) return undefined;
  while (fits - tooFew > 1) {
    const middle = Math.floor((fits + tooFew) / 2);
    const outcome = write(storage, without(middle));
    if (outcome === 'written') fits = middle;
    else if (outcome === 'full') tooFew = middle;
    else break;
  }
  // The last successful write is always the smallest count tried that fitted.
  return { status: 'trimmed', record: without(fits), dropped: fits };
}

/** Writes the whole record; a full storage makes room by thinning the history. */
export function saveStore(
  record: StoreRecord,
  storage: TextStorage | undefined = browserStorage(),
): SaveResult {
  if (storage === undefined || unsafeToWriteBack.has(record)) return { status: 'failed', record };
  const outcome = write(storage, record);
  if (outcome === 'written') return { status: 'saved', record };
  if (outcome === 'refused') return { status: 'failed', record };
  return saveTrimmed(storage, record, record.snapshots.length) ?? { status: 'failed', record };
}

/**
 * Writes the whole record or nothing: a full storage is not made room in. For a record grown by
 * something from outside (an import, a backup), where dropping the earliest snapshots would
 * trade the user's own history for the file's.
 */
export function saveWhole(
  record: StoreRecord,
  storage: TextStorage | undefined = browserStorage(),
): SaveResult {
  if (storage === undefined) return { status: 'failed', record };
  const outcome = write(storage, record);
  if (outcome === 'written') return { status: 'saved', record };
  return outcome === 'full' ? { status: 'refused', record } : { status: 'failed', record };
}

/**
 * Appends the snapshot and writes the whole record. A full storage still makes room by thinning
 * the history, but not for a snapshot that is itself the reason the record no longer
 * fits (too long, or it would push out more than a few): that one is refused and the history
 * kept, so one faulty answer can never erase what was gathered over months.
 */
export function saveWithSnapshot(
  record: StoreRecord,
  snapshot: Snapshot,
  storage: TextStorage | undefined = browserStorage(),
  accountId?: string,
): SaveResult {
  const next = appendSnapshot(record, snapshot, accountId);
  if (storage === undefined) return { status: 'failed', record: next };
  const outcome = write(storage, next);
  if (outcome === 'written') return { status: 'saved', record: next };
  if (outcome === 'refused') return { status: 'failed', record: next };
  if (snapshotText(snapshot).length > MAX_SNAPSHOT_TEXT) return { status: 'refused', record };
  // The new snapshot is its profile's latest, which thinning never takes.
  const limit = MAX_DROPPED_PER_SNAPSHOT;
  return saveTrimmed(storage, next, limit) ?? { status: 'refused', record };
}

export interface ProfileSources {
  /** Milliseconds since the epoch. */
  now?: () => number;
  randomUUID?: () => string;
}

/** A new profile; the caller trims the name and refuses an empty one. */
export function newProfile(
  epicName: string,
  sources: ProfileSources = {},
  platform: Platform = 'epic',
): Profile {
  const profile: Profile = {
    id: (sources.randomUUID ?? randomId)(),
    epicName,
    createdAt: new Date((sources.now ?? Date.now)()).toISOString(),
  };
  const stored = storedPlatform(platform);
  if (stored !== undefined) profile.platform = stored;
  return profile;
}

/** Positions of the profile's latest snapshot and the one before it, in capture-time order. */
function latestTwo(snapshots: readonly Snapshot[], profileId: string): [number, number] {
  let latest = -1;
  let latestTime = -Infinity;
  let previous = -1;
  let previousTime = -Infinity;
  for (let i = 0; i < snapshots.length; i++) {
    const snapshot = snapshots[i] as Snapshot;
    if (snapshot.profileId !== profileId) continue;
    const time = Date.parse(snapshot.capturedAt);
    if (Number.isNaN(time)) continue;
    // Equal times keep list order, so a later entry with the same time ranks as the later one.
    if (time >= latestTime) {
      previous = latest;
      previousTime = latestTime;
      latest = i;
      latestTime = time;
    } else if (time >= previousTime) {
      previous = i;
      previousTime = time;
    }
  }
  return [latest, previous];
}

/**
 * When the new snapshot repeats the profile's last two, the middle one of the three says nothing
 * that the other two do not: it is replaced rather than kept, so an app left open on an
 * unchanged account does not push months of history out of the cap.
 */
function withoutRepeatedLatest(snapshots: readonly Snapshot[], snapshot: Snapshot): Snapshot[] {
  const [latest, previous] = latestTwo(snapshots, snapshot.profileId);
  if (previous < 0) return [...snapshots];
  const latestModes = (snapshots[latest] as Snapshot).modes;
  const previousModes = (snapshots[previous] as Snapshot).modes;
  if (!sameJson(snapshot.modes, latestModes) || !sameJson(snapshot.modes, previousModes)) {
    return [...snapshots];
  }
  return snapshots.filter((_, i) => i !== latest);
}

/**
 * The record with the snapshot appended, its profile stamped and the list brought under the cap
 * by thinning. The account the answer was for becomes the profile's own when it has none yet.
 * The first time thinning takes out a snapshot that carried figures of its own, the record
 * notes when (`historyThinnedAt`), so the user is told once.
 */
export function appendSnapshot(
  record: StoreRecord,
  snapshot: Snapshot,
  accountId?: string,
): StoreRecord {
  const profiles = record.profiles.map((profile) => {
    if (profile.id !== snapshot.profileId) return profile;
    const stamped: Profile = { ...profile, lastRefresh: snapshot.capturedAt };
    if (accountId !== undefined && profile.accountId === undefined) stamped.accountId = accountId;
    return stamped;
  });
  const snapshots = withoutRepeatedLatest(record.snapshots, snapshot);
  snapshots.push(snapshot);
  return withinCap({ ...record, profiles, snapshots }, Date.parse(snapshot.capturedAt));
}

/**
 * The record brought under the snapshot cap by thinning (see thinning.ts). `importedOnly` keeps
 * the user's own snapshots from going, for what comes from a file.
 */
export function withinCap(record: StoreRecord, now: number, importedOnly = false): StoreRecord {
  if (record.snapshots.length <= MAX_SNAPSHOTS) return record;
  const when = Number.isFinite(now) ? now : newestCapture(record.snapshots);
  const thinned = thinToCap(record.snapshots, MAX_SNAPSHOTS, when, importedOnly);
  const next: StoreRecord = { ...record, snapshots: thinned.snapshots };
  if (thinned.lostDetail && typeof record.historyThinnedAt !== 'string') {
    next.historyThinnedAt = new Date(when).toISOString();
  }
  return next;
}

/** The record without the profile and without its snapshots. */
export function removeProfile(record: StoreRecord, profileId: string): StoreRecord {
  return {
    ...record,
    profiles: record.profiles.filter((profile) => profile.id !== profileId),
    snapshots: record.snapshots.filter((snapshot) => snapshot.profileId !== profileId),
  };
}
