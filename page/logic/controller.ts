/**
 * The page's controller: owns the Store record while the page runs and refreshes the selected
 * profile (on demand, on selection, on a timer). The backups, the update check and the timer are
 * parts of their own; the controller only tells them what happened. It knows nothing of React;
 * the root view reads it through useSyncExternalStore.
 */
import { requestStats, DEFAULT_BACKEND_URL, type StatsSource } from './backend.ts';
import {
  BACKUP_COMMAND,
  createBackupScheduler,
  frenchDate,
  LATEST_BACKUP_COMMAND,
  localDay,
  newestBackup,
  START_BACKUP_DELAY_MS,
} from './backups.ts';
import { hostBridge, invokeQuietly, type HostBridge } from './bridge.ts';
import {
  openTextFile,
  saveImageFile,
  saveTextFile,
  type ExportFile,
  type FileKind,
} from './files.ts';
import { randomId } from './ids.ts';
import { accountNameOf, placeAnswer, statsRequestOf } from './accounts.ts';
import { accountIdOf, buildSnapshot } from './normalize.ts';
import { rankAlertText, rankChange } from './rankHistory.ts';
import {
  damagedRecordMessage,
  HISTORY_CHANGED_MESSAGE,
  IMPORT_DECLINED_MESSAGE,
  IMPORT_FULL_MESSAGE,
  IMPORT_SAVE_FAILED_MESSAGE,
  isAboutData,
  mergeRefusalText,
  NO_TODAYS_BACKUP_MESSAGE,
  NOTHING_TO_RESTORE_MESSAGE,
  noticeText,
  OTHER_ACCOUNT_MESSAGE,
  PROFILES_TOO_LARGE_MESSAGE,
  REFRESH_FAILED_MESSAGE,
  refreshFailed,
  RESTORE_DECLINED_MESSAGE,
  RESTORED_MESSAGE,
  restoreOfferMessage,
  SAVE_FAILED_MESSAGE,
  type MergeRefusal,
  type Notice,
} from './notices.ts';
import { createRefreshTimer } from './refreshTimer.ts';
import { createStatsSource, type StatsSourceModel } from './statsSource.ts';
import { fastRefreshOf, nextRefreshDelay } from './refreshPace.ts';
import { latestAddedMatches } from './session.ts';
import { profileHistory } from './history.ts';
import {
  browserStorage,
  isAutoRefreshChoice,
  isUnsafeToWriteBack,
  loadStoreDetailed,
  newProfile,
  removeProfile,
  saveStore,
  saveWhole,
  saveWithSnapshot,
  type SaveResult,
  type TextStorage,
} from './store.ts';
import { systemTimers, type Timers } from './timers.ts';
import {
  csvFileName,
  exportFileName,
  exportText,
  mergeRecords,
  mergeSummaryText,
  noRoomMessage,
  partialImportQuestion,
  profileCsv,
  restoreQuestion,
  type MergeResult,
  readExport,
} from './transfer.ts';
import { timed } from './timing.ts';
import { createUpdateCheck, UPDATE_DELAY_MS } from './updateCheck.ts';
import type { Platform, Profile, Snapshot, StoreRecord } from './types.ts';

// Names callers have always taken from here.
export {
  BACKUP_COMMAND,
  damagedRecordMessage,
  HISTORY_CHANGED_MESSAGE,
  IMPORT_DECLINED_MESSAGE,
  IMPORT_FULL_MESSAGE,
  IMPORT_SAVE_FAILED_MESSAGE,
  LATEST_BACKUP_COMMAND,
  NO_TODAYS_BACKUP_MESSAGE,
  NOTHING_TO_RESTORE_MESSAGE,
  OTHER_ACCOUNT_MESSAGE,
  PROFILES_TOO_LARGE_MESSAGE,
  REFRESH_FAILED_MESSAGE,
  RESTORE_DECLINED_MESSAGE,
  RESTORED_MESSAGE,
  restoreOfferMessage,
  SAVE_FAILED_MESSAGE,
  START_BACKUP_DELAY_MS,
  UPDATE_DELAY_MS,
};
export type { ExportFile, FileKind, Notice };

/** A question put to the user before something from outside is added to the history. */
export interface Proposal {
  eyebrow: string;
  title: string;
  text: string;
  confirmLabel: string;
  /** Adds what was asked about, to the record as it is by then. */
  accept(): ImportOutcome;
  /** What the settings say when the user declines. */
  declinedMessage: string;
}

export interface ImportOutcome {
  /** Something was added and saved. */
  ok: boolean;
  message: string;
  /** Nothing has been saved yet: the user is asked first. */
  proposal?: Proposal;
}

export interface ControllerState {
  record: StoreRecord;
  /** At least one refresh is running. */
  busy: boolean;
  /** The dashboard's alert, as a value; null means none. */
  notice: Notice | null;
  /** The alert's text; '' means none. */
  error: string;
  selectedProfileId: string | null;
  /** A backup the user may restore, shown in the alert with its date (fr-FR). */
  restoreOffer: { date: string } | null;
}

export interface Controller {
  /** The same object until something changes. */
  getState(): ControllerState;
  subscribe(listener: () => void): () => void;
  /** Saves the loaded record, schedules the update check, refreshes the selection, arms the timer. */
  start(): void;
  /** Cancels the update delay and the refresh timer; start() may arm them again. */
  dispose(): void;
  refresh(): Promise<void>;
  dismissError(): void;
  selectProfile(id: string | null): void;
  /**
   * Trims the name; a blank one is refused with false and nothing changes. Whether the player is
   * followed already is for the first answer to tell: a name may have passed to someone else.
   */
  addProfile(epicName: string, platform?: Platform): boolean;
  deleteProfile(id: string): void;
  setAutoRefreshMinutes(minutes: number): void;
  /** Whether refreshes come sooner while the player is in a session (stored). */
  setFastRefreshWhilePlaying(on: boolean): void;
  /**
   * Refreshes these profiles one after the other, each as a refresh of the selected profile
   * would be; unknown ids are skipped.
   */
  refreshProfiles(ids: readonly string[]): Promise<void>;
  /** Turns the desktop notifications of rank changes on or off. */
  setRankAlerts(on: boolean): void;
  /** The whole record as an export file. */
  exportHistory(): ExportFile;
  /** The profile's history as a CSV file, or undefined for an unknown profile. */
  exportProfileCsv(profileId: string): ExportFile | undefined;
  /** Merges an export file's text into the record; a refused file changes nothing. */
  importHistory(text: string): ImportOutcome;
  /** Merges the offered backup into the record, on the user's word only. */
  restoreBackup(): void;
  dismissRestoreOffer(): void;
  /** Whether the host keeps backups that the settings may offer to restore. */
  keepsBackups(): boolean;
  /** The question to ask before today's backup is merged into the record, or why there is none. */
  restoreTodaysBackup(): Promise<ImportOutcome>;
  /** Lets the user keep the file: true once written, false when they cancelled. */
  saveFile(file: ExportFile, kind: FileKind): Promise<boolean>;
  /** The text of a file the user picks, or null when they cancelled. */
  openFile(): Promise<string | null>;
  /** Lets the user keep a PNG picture: true once written, false when they cancelled. */
  saveImage(name: string, png: Blob): Promise<boolean>;
  /** Where statistics come from; no refresh is attempted while nothing usable is chosen. */
  readonly statsSource: StatsSourceModel;
}

export interface ControllerDeps {
  storage: TextStorage | undefined;
  /** The host's bridge; null runs the page as in an ordinary browser. */
  bridge: HostBridge | null;
  fetch: typeof globalThis.fetch;
  /** Milliseconds since the epoch. */
  now: () => number;
  randomUUID: () => string;
  backendBaseUrl: string;
  timers: Timers;
  /** Made from the bridge when not given. */
  statsSource?: StatsSourceModel;
}

function defaultDeps(): ControllerDeps {
  return {
    storage: browserStorage(),
    bridge: hostBridge() ?? null,
    fetch: (input, init) => globalThis.fetch(input, init),
    now: () => Date.now(),
    randomUUID: randomId,
    backendBaseUrl: DEFAULT_BACKEND_URL,
    timers: systemTimers,
  };
}

/** The host's command for a desktop notification (main window only). */
export const NOTIFY_COMMAND = 'show_notification';

/** Rank alerts are on unless the user turned them off. */
export function rankAlertsOn(record: StoreRecord): boolean {
  return record.rankAlerts !== false;
}

/** The text of the alert for a failed refresh; a failure never shows as an empty alert. */
export function failureMessage(failure: unknown): string {
  return noticeText(refreshFailed(failure));
}

function isEmpty(record: StoreRecord): boolean {
  return record.profiles.length === 0 && record.snapshots.length === 0;
}

export function createController(overrides: Partial<ControllerDeps> = {}): Controller {
  const deps: ControllerDeps = { ...defaultDeps() };
  for (const [name, value] of Object.entries(overrides)) {
    if (value !== undefined) Object.assign(deps, { [name]: value });
  }
  const source: StatsSource = {
    bridge: deps.bridge,
    fetch: deps.fetch,
    backendBaseUrl: deps.backendBaseUrl,
  };
  const sources = { now: deps.now, randomUUID: deps.randomUUID };
  const statsSource = deps.statsSource ?? createStatsSource(deps.bridge);
  /** A refresh was skipped for want of a source: the first usable one makes up for it. */
  let waitingForSource = false;
  statsSource.subscribe(() => {
    if (!waitingForSource || !active || !statsSource.usable()) return;
    waitingForSource = false;
    void refresh();
  });
  const backups = createBackupScheduler(deps);
  const updateCheck = createUpdateCheck(deps.bridge, deps.timers);
  /** When a refresh of the selected profile last added matches, in this run. */
  let lastPlayAt: number | null = null;
  const refreshTimer = createRefreshTimer(() => void refresh(), deps.timers, {
    now: deps.now,
    delayOf: (minutes) =>
      nextRefreshDelay({
        intervalMinutes: minutes,
        fastWhilePlaying: fastRefreshOf(state.record),
        lastPlayAt,
        now: deps.now(),
      }),
  });

  const loading = timed('load', () => loadStoreDetailed(deps.storage, deps.now));
  const loaded = loading.record;
  const loadNotice: Notice | null = loading.damaged
    ? { kind: 'damaged-record', setAsideKey: loading.setAsideKey }
    : null;
  let state: ControllerState = {
    record: loaded,
    busy: false,
    notice: loadNotice,
    error: loadNotice ? noticeText(loadNotice) : '',
    selectedProfileId: loaded.profiles[0]?.id ?? null,
    restoreOffer: null,
  };
  const listeners = new Set<() => void>();

  let active = false;
  let startSaveDone = false;
  /** The backup on offer, held until the user takes or dismisses it. */
  let offeredBackup: StoreRecord | undefined;
  let backupLookupStarted = false;
  let runningRefreshes = 0;
  let lastSelectionRefresh: string | null = null;
  let storageNoticeShown = false;

  function setState(patch: Partial<ControllerState>): void {
    const next = { ...state, ...patch };
    const changed = (Object.keys(patch) as (keyof ControllerState)[]).some(
      (key) => !Object.is(next[key], state[key]),
    );
    if (!changed) return;
    state = next;
    for (const listener of [...listeners]) listener();
  }

  /** The alert's part of a state change: the notice and its text go together. */
  function alert(notice: Notice | null): Pick<ControllerState, 'notice' | 'error'> {
    return { notice, error: notice ? noticeText(notice) : '' };
  }

  /**
   * Takes the saved record; a trimmed one is told once, a refused snapshot every time. The save
   * at start leaves its backup for later.
   */
  function accept(result: SaveResult, atStart = false): void {
    if (result.status === 'saved' || result.status === 'trimmed') {
      backups.saved(result.record, atStart);
    }
    if (result.status === 'failed') {
      // A record kept from overwriting a damaged text that could not be set aside is not a
      // failure the user can act on; the load already told them.
      const told = isUnsafeToWriteBack(result.record);
      setState(
        told
          ? { record: result.record }
          : { record: result.record, ...alert({ kind: 'save-failed' }) },
      );
      return;
    }
    if (result.status === 'refused') {
      setState({ record: result.record, ...alert({ kind: 'snapshot-refused' }) });
      return;
    }
    if (result.status === 'trimmed' && !storageNoticeShown) {
      storageNoticeShown = true;
      setState({ record: result.record, ...alert({ kind: 'storage-full' }) });
      return;
    }
    setState({ record: result.record });
  }

  /** Replaces the record and saves it; a full storage trims it. */
  function commit(record: StoreRecord): void {
    accept(saveStore(record, deps.storage));
  }

  /**
   * Adds a snapshot to the record as it is now, so changes made meanwhile are kept. An answer
   * for another account than the one the profile already knows is refused whole; one for an
   * account another profile follows goes to that profile, which is then selected.
   */
  function commitSnapshot(snapshot: Snapshot, answer: unknown): void {
    const placement = placeAnswer(
      state.record,
      snapshot,
      accountIdOf(answer),
      accountNameOf(answer),
    );
    if (placement.kind === 'other') {
      setState(alert({ kind: 'other-account' }));
      return;
    }
    const before = state.record;
    const result = saveWithSnapshot(placement.record, placement.snapshot, deps.storage);
    // A refused snapshot leaves the record as it was, the profile's name included.
    accept(result.status === 'refused' ? { ...result, record: before } : result);
    if (result.status !== 'saved' && result.status !== 'trimmed') return;
    if (placement.select !== undefined && placement.select !== state.selectedProfileId) {
      // Its figures are the ones just stored: selecting it needs no refresh of its own.
      lastSelectionRefresh = placement.select;
      selectProfile(placement.select);
    }
    if (placement.notice !== undefined && !(state.notice && isAboutData(state.notice))) {
      setState(alert({ kind: 'account', text: placement.notice }));
    }
    tellRankChange(before, placement.snapshot);
  }

  /** A promotion, a demotion or a new best division, told on the desktop unless turned off. */
  function tellRankChange(before: StoreRecord, snapshot: Snapshot): void {
    if (!deps.bridge || !rankAlertsOn(state.record)) return;
    const change = rankChange(before.snapshots, snapshot);
    const profile = state.record.profiles.find((candidate) => candidate.id === snapshot.profileId);
    if (!change || !profile) return;
    void invokeQuietly(deps.bridge, NOTIFY_COMMAND, rankAlertText(profile.epicName, change));
  }

  /**
   * Saves a merged record whole, or leaves the record and the stored text as they were: what
   * comes from outside never pushes the user's own snapshots out of a full storage.
   */
  function saveMerge(record: StoreRecord): MergeRefusal | undefined {
    const result = saveWhole(record, deps.storage);
    if (result.status !== 'saved') return result.status === 'refused' ? 'no-room' : 'save-failed';
    accept(result);
    if (state.selectedProfileId === null) selectProfile(state.record.profiles[0]?.id ?? null);
    return undefined;
  }

  /** An outcome that says why nothing was added. */
  function refused(message: string): ImportOutcome {
    return { ok: false, message };
  }

  /**
   * Merges a record from outside into the current one. When only part of its new snapshots fit,
   * the user is asked first and nothing is saved until they agree; `finish` saves and words
   * the outcome.
   */
  function mergeFromOutside(
    imported: StoreRecord,
    finish: (merged: MergeResult) => ImportOutcome,
  ): ImportOutcome {
    const merged = mergeRecords(state.record, imported, deps.randomUUID);
    if (merged.overflows) return refused(PROFILES_TOO_LARGE_MESSAGE);
    const { snapshotsAdded: fits, leftOut } = merged.summary;
    if (leftOut === 0) return finish(merged);
    if (fits === 0) return refused(noRoomMessage(leftOut));
    return {
      ok: false,
      message: '',
      proposal: {
        eyebrow: 'IMPORT',
        title: 'Place insuffisante',
        text: partialImportQuestion(fits + leftOut, fits),
        confirmLabel:
          fits > 1 ? `Ajouter ces ${fits.toLocaleString('fr-FR')} relevés` : 'Ajouter ce relevé',
        declinedMessage: IMPORT_DECLINED_MESSAGE,
        accept() {
          const again = mergeRecords(state.record, imported, deps.randomUUID, { take: fits });
          if (again.overflows || again.summary.snapshotsAdded < fits) {
            return refused(HISTORY_CHANGED_MESSAGE);
          }
          return finish(again);
        },
      },
    };
  }

  function selectedProfile(): Profile | undefined {
    const id = state.selectedProfileId;
    return id === null ? undefined : state.record.profiles.find((profile) => profile.id === id);
  }

  /** A session in progress brings the next automatic refresh closer. */
  function notePlay(snapshot: Snapshot): void {
    if (snapshot.profileId !== state.selectedProfileId) return;
    const history = profileHistory(state.record.snapshots, snapshot.profileId);
    // A snapshot that was refused or replaced says nothing new.
    if (history.at(-1) !== snapshot || !latestAddedMatches(history)) return;
    lastPlayAt = deps.now();
    refreshTimer.hurry();
  }

  function refresh(): Promise<void> {
    const profile = selectedProfile();
    return profile ? refreshProfile(profile) : Promise.resolve();
  }

  async function refreshProfile(profile: Profile): Promise<void> {
    // The host's answer about the source comes first; it is asked once and then known.
    if (!statsSource.usable()) await statsSource.load();
    if (!statsSource.usable()) {
      waitingForSource = true;
      return;
    }
    runningRefreshes++;
    // A notice about the user's data must not vanish with the refresh that follows it (at start,
    // that is the same instant): it stays until dismissed or replaced by a failure.
    const keep = state.notice !== null && isAboutData(state.notice);
    setState(keep ? { busy: true } : { busy: true, ...alert(null) });
    try {
      const answer = await requestStats(source, statsRequestOf(profile));
      const snapshot = buildSnapshot(profile.id, answer, sources);
      commitSnapshot(snapshot, answer);
      notePlay(snapshot);
    } catch (failure) {
      setState(alert(refreshFailed(failure)));
    } finally {
      runningRefreshes--;
      setState({ busy: runningRefreshes > 0 });
    }
  }

  function refreshNewSelection(): void {
    const profile = selectedProfile();
    if (!profile || profile.id === lastSelectionRefresh) return;
    lastSelectionRefresh = profile.id;
    void refresh();
  }

  function armRefreshTimer(): void {
    if (active && selectedProfile()) refreshTimer.arm(state.record.autoRefreshMinutes);
    else refreshTimer.stop();
  }

  /** At start, an empty or unreadable store looks for a backup to offer. */
  function lookForBackup(): void {
    const bridge = deps.bridge;
    if (!bridge || backupLookupStarted) return;
    if (!loading.damaged && !isEmpty(state.record)) return;
    backupLookupStarted = true;
    void newestBackup(bridge, deps.now).then((backup) => {
      if (!backup) return;
      offeredBackup = backup.record;
      setState({ restoreOffer: { date: frenchDate(backup.day) } });
    });
  }

  /** The merged backup, saved; an empty store takes the backup's own setting: it is the user's. */
  function saveRestored(
    merged: MergeResult,
    backup: StoreRecord,
    wasEmpty: boolean,
  ): MergeRefusal | undefined {
    return saveMerge(
      wasEmpty
        ? { ...merged.record, autoRefreshMinutes: backup.autoRefreshMinutes }
        : merged.record,
    );
  }

  /**
   * The question that comes before today's backup is merged into the record, or why there is
   * nothing to ask. Nothing of the history is removed by a restore, and what does not fit is
   * said before the user agrees.
   */
  async function restoreTodaysBackup(): Promise<ImportOutcome> {
    const newest = deps.bridge ? await newestBackup(deps.bridge, deps.now) : undefined;
    if (!newest || newest.day !== localDay(deps.now())) return refused(NO_TODAYS_BACKUP_MESSAGE);
    const backup = newest.record;
    const date = frenchDate(newest.day);
    const plan = mergeRecords(state.record, backup, deps.randomUUID);
    if (plan.overflows) return refused(PROFILES_TOO_LARGE_MESSAGE);
    const { profilesAdded, snapshotsAdded: fits, leftOut } = plan.summary;
    if (profilesAdded === 0 && fits === 0) {
      return refused(
        leftOut > 0 ? noRoomMessage(leftOut, 'Cette sauvegarde') : NOTHING_TO_RESTORE_MESSAGE,
      );
    }
    return {
      ok: false,
      message: '',
      proposal: {
        eyebrow: 'SAUVEGARDE',
        title: 'Restaurer la sauvegarde du jour',
        text: restoreQuestion(date, plan.summary),
        confirmLabel: 'Restaurer',
        declinedMessage: RESTORE_DECLINED_MESSAGE,
        accept() {
          const wasEmpty = isEmpty(state.record);
          const again = mergeRecords(state.record, backup, deps.randomUUID, { take: fits });
          if (again.overflows || again.summary.snapshotsAdded < fits) {
            return refused(HISTORY_CHANGED_MESSAGE);
          }
          const refusal = saveRestored(again, backup, wasEmpty);
          if (refusal) return refused(mergeRefusalText(refusal));
          armRefreshTimer();
          return {
            ok: true,
            message: mergeSummaryText(again.summary, `Sauvegarde du ${date} restaurée`),
          };
        },
      },
    };
  }

  /** The offered backup merged on the user's word; what does not fit is only told. */
  function restoreOffered(backup: StoreRecord): Notice {
    const wasEmpty = isEmpty(state.record);
    const merged = mergeRecords(state.record, backup, deps.randomUUID);
    if (merged.overflows) return { kind: 'restore-refused', refusal: 'profiles-too-large' };
    const refusal = saveRestored(merged, backup, wasEmpty);
    if (refusal) return { kind: 'restore-refused', refusal };
    return merged.summary.leftOut > 0
      ? { kind: 'restored', leftOut: merged.summary }
      : { kind: 'restored' };
  }

  function selectProfile(id: string | null): void {
    if (id === state.selectedProfileId) return;
    lastPlayAt = null;
    setState({ selectedProfileId: id });
    refreshNewSelection();
    armRefreshTimer();
  }

  function saveAtStart(): void {
    if (startSaveDone) return;
    startSaveDone = true;
    if (loading.asStored) {
      // Storage already holds this very record: writing it back would only spend the
      // serialising of every snapshot, and a copy of the whole text, on the start.
      accept({ status: 'saved', record: state.record }, true);
    } else {
      // Writes back a record that was loaded with defaults or repaired, or the first one.
      timed('start-save', () => accept(saveStore(state.record, deps.storage), true));
    }
  }

  return {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    start() {
      if (active) return;
      active = true;
      saveAtStart();
      void statsSource.load();
      backups.resume();
      updateCheck.schedule();
      lookForBackup();
      refreshNewSelection();
      armRefreshTimer();
    },

    dispose() {
      active = false;
      updateCheck.cancel();
      backups.pause();
      armRefreshTimer();
    },

    refresh,

    dismissError() {
      setState(alert(null));
    },

    selectProfile,

    addProfile(epicName, platform = 'epic') {
      const name = epicName.trim();
      if (name === '') return false;
      const profile = newProfile(name, sources, platform);
      commit({ ...state.record, profiles: [...state.record.profiles, profile] });
      selectProfile(profile.id);
      return true;
    },

    deleteProfile(id) {
      const before = state.record.profiles;
      commit(removeProfile(state.record, id));
      if (id !== state.selectedProfileId) return;
      selectProfile(before.find((profile) => profile.id !== id)?.id ?? null);
    },

    setAutoRefreshMinutes(minutes) {
      if (!isAutoRefreshChoice(minutes)) return;
      if (minutes === state.record.autoRefreshMinutes) return;
      commit({ ...state.record, autoRefreshMinutes: minutes });
      armRefreshTimer();
    },

    setFastRefreshWhilePlaying(on) {
      if (on === fastRefreshOf(state.record)) return;
      commit({ ...state.record, fastRefreshWhilePlaying: on });
      // A quick refresh already waiting goes back to the chosen interval.
      if (!on) armRefreshTimer();
    },

    async refreshProfiles(ids) {
      // One at a time, as the user would press them: the backend's limits are per caller.
      for (const id of new Set(ids)) {
        const profile = state.record.profiles.find((candidate) => candidate.id === id);
        if (profile) await refreshProfile(profile);
      }
    },

    setRankAlerts(on) {
      if (on === rankAlertsOn(state.record)) return;
      const record: StoreRecord = { ...state.record, rankAlerts: false };
      // On is the default: a record that never turned them off keeps no member for it.
      if (on) delete record.rankAlerts;
      commit(record);
    },

    exportHistory() {
      return { name: exportFileName(deps.now()), text: exportText(state.record, deps.now()) };
    },

    exportProfileCsv(profileId) {
      const profile = state.record.profiles.find((candidate) => candidate.id === profileId);
      if (!profile) return undefined;
      return {
        name: csvFileName(profile.epicName, deps.now()),
        text: profileCsv(state.record, profileId),
      };
    },

    importHistory(text) {
      const read = readExport(text, deps.now());
      if (!read.ok) return refused(read.message);
      return mergeFromOutside(read.record, (merged) => {
        const refusal = saveMerge(merged.record);
        if (refusal) return refused(mergeRefusalText(refusal));
        return {
          ok: true,
          message: mergeSummaryText({ ...merged.summary, ignored: read.ignored }),
        };
      });
    },

    restoreBackup() {
      const backup = offeredBackup;
      if (!backup) return;
      offeredBackup = undefined;
      setState({ restoreOffer: null, ...alert(restoreOffered(backup)) });
      armRefreshTimer();
    },

    dismissRestoreOffer() {
      offeredBackup = undefined;
      setState({ restoreOffer: null });
    },

    keepsBackups: () => deps.bridge !== null,
    restoreTodaysBackup,
    saveFile: (file, kind) => saveTextFile(deps.bridge, file, kind),
    openFile: () => openTextFile(deps.bridge),
    saveImage: (name, png) => saveImageFile(deps.bridge, name, png),
    statsSource,
  };
}
