/**
 * The page's controller: owns the Store record while the page runs, refreshes the selected
 * profile (on demand, on selection, on a timer), and installs an update shortly after start. It
 * knows nothing of React; the root view reads it through useSyncExternalStore.
 */
import { requestStats, DEFAULT_BACKEND_URL, type StatsSource } from './backend.ts';
import { hostBridge, invokeQuietly, type HostBridge } from './bridge.ts';
import { randomId } from './ids.ts';
import { isContainer } from './json.ts';
import { accountIdOf, buildSnapshot, sameAccount } from './normalize.ts';
import {
  browserStorage,
  isAutoRefreshChoice,
  isUnsafeToWriteBack,
  loadStoreDetailed,
  newProfile,
  recordText,
  removeProfile,
  saveStore,
  saveWhole,
  saveWithSnapshot,
  SNAPSHOT_REFUSED_MESSAGE,
  STORAGE_FULL_MESSAGE,
  type SaveResult,
  type TextStorage,
} from './store.ts';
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
  readBackup,
  readExport,
} from './transfer.ts';
import { timed } from './timing.ts';
import type { Profile, Snapshot, StoreRecord } from './types.ts';

export const REFRESH_FAILED_MESSAGE = 'Impossible d’actualiser les statistiques.';
export const SAVE_FAILED_MESSAGE =
  'Impossible d’enregistrer l’historique : le stockage local refuse l’écriture, même après la suppression des relevés les plus anciens. Exportez l’historique depuis les réglages pour ne rien perdre.';
export const RESTORED_MESSAGE = 'Sauvegarde restaurée.';
export const OTHER_ACCOUNT_MESSAGE =
  'Le serveur a renvoyé les statistiques d’un autre compte : rien n’a été enregistré.';
export const IMPORT_FULL_MESSAGE =
  'Le stockage local n’a pas la place pour cet ajout : rien n’a été ajouté, l’historique est conservé.';
export const IMPORT_SAVE_FAILED_MESSAGE =
  'Cet ajout n’a pas pu être enregistré : rien n’a été ajouté, l’historique est conservé.';
export const PROFILES_TOO_LARGE_MESSAGE =
  'Les profils à ajouter ne tiennent pas dans la place restante du stockage local : rien n’a été ajouté.';
export const HISTORY_CHANGED_MESSAGE =
  'L’historique a changé pendant la question : rien n’a été ajouté. Recommencez pour voir ce qui tient encore.';
export const IMPORT_DECLINED_MESSAGE = 'Import annulé : rien n’a été importé.';
export const RESTORE_DECLINED_MESSAGE = 'Restauration annulée : l’historique est inchangé.';
export const NO_TODAYS_BACKUP_MESSAGE = 'Aucune sauvegarde d’aujourd’hui n’est disponible.';
export const NOTHING_TO_RESTORE_MESSAGE =
  'La sauvegarde du jour ne contient rien qui manque à l’historique actuel.';

/** The host's own commands for the user's data (main window only). */
export const BACKUP_COMMAND = 'backup_store';
export const LATEST_BACKUP_COMMAND = 'latest_backup';

/** What the alert says when the stored record could not be read and was replaced. */
export function damagedRecordMessage(setAsideKey: string | undefined): string {
  return setAsideKey === undefined
    ? 'L’historique enregistré est endommagé et n’a pas pu être mis de côté : il reste en place tant que vous ne modifiez rien.'
    : `L’historique enregistré était endommagé : il a été mis de côté dans le stockage local de Velkor, sous la clé « ${setAsideKey} », et Velkor repart d’un historique vide.`;
}

export function restoreOfferMessage(date: string): string {
  return `Aucun historique n’a été trouvé, mais une sauvegarde du ${date} existe. Voulez-vous la restaurer ?`;
}

/** A file for the user to keep: its suggested name and its text. */
export interface ExportFile {
  name: string;
  text: string;
}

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
export const UPDATE_DELAY_MS = 2500;
/**
 * The backup of the record as it was loaded shows nothing to the user: it waits this long after
 * start, out of the way of the first frames and the chart, unless a change backs up sooner.
 */
export const START_BACKUP_DELAY_MS = 3000;
/** Browsers run a longer interval at once and then without end; no real setting comes near it. */
const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

export interface ControllerState {
  record: StoreRecord;
  /** At least one refresh is running. */
  busy: boolean;
  /** The dashboard's alert; '' means none. */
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
  /** Trims the name; a blank one is refused with false and nothing changes. */
  addProfile(epicName: string): boolean;
  deleteProfile(id: string): void;
  setAutoRefreshMinutes(minutes: number): void;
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
}

function defaultDeps(): ControllerDeps {
  return {
    storage: browserStorage(),
    bridge: hostBridge() ?? null,
    fetch: (input, init) => globalThis.fetch(input, init),
    now: () => Date.now(),
    randomUUID: randomId,
    backendBaseUrl: DEFAULT_BACKEND_URL,
  };
}

/** The local day of the moment, as the host names its backups: "2026-12-14". */
function localDay(now: number): string {
  const date = new Date(now);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** A backup's day, "2026-12-14", as the page shows dates: "14/12/2026". */
function frenchDate(day: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return day;
  const [, year, month, date] = match;
  return new Date(Number(year), Number(month) - 1, Number(date)).toLocaleDateString('fr-FR');
}

/** The text of the alert for a failed refresh; a failure never shows as an empty alert. */
export function failureMessage(failure: unknown): string {
  let text = '';
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  return text || REFRESH_FAILED_MESSAGE;
}

function isUpdateHandle(value: unknown): value is { rid: number } {
  return isContainer(value) && typeof (value as { rid?: unknown }).rid === 'number';
}

/** Check, download and install, restart; silent throughout, and a failed step ends it. */
async function installUpdateIfAny(bridge: HostBridge): Promise<void> {
  const update = await invokeQuietly(bridge, 'plugin:updater|check');
  if (!isUpdateHandle(update)) return;
  try {
    await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid });
  } catch {
    return;
  }
  await invokeQuietly(bridge, 'plugin:process|restart');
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

  const loading = timed('load', () => loadStoreDetailed(deps.storage, deps.now));
  const loaded = loading.record;
  let state: ControllerState = {
    record: loaded,
    busy: false,
    error: loading.damaged ? damagedRecordMessage(loading.setAsideKey) : '',
    selectedProfileId: loaded.profiles[0]?.id ?? null,
    restoreOffer: null,
  };
  /** The backup on offer, held until the user takes or dismisses it. */
  let offeredBackup: StoreRecord | undefined;
  /** The local day of the last backup asked for; the host keeps one a day anyway. */
  let backupDay = '';
  let backupLookupStarted = false;
  const listeners = new Set<() => void>();

  let active = false;
  let startSaveDone = false;
  let updateCheckStarted = false;
  let updateDelay: ReturnType<typeof setTimeout> | undefined;
  /** The start's backup, while it waits; `startBackupWanted` survives a dispose and restart. */
  let startBackup: ReturnType<typeof setTimeout> | undefined;
  let startBackupWanted = false;
  let lastSaved: StoreRecord | undefined;
  let refreshTimer: ReturnType<typeof setInterval> | undefined;
  let runningRefreshes = 0;
  let lastSelectionRefresh: string | null = null;
  let storageNoticeShown = false;
  /** The last outcome of a restore shown in the alert. */
  let notice = RESTORED_MESSAGE;

  /** Texts about the user's data, which a refresh starting must not wipe before they are read. */
  function isNotice(error: string): boolean {
    return (
      error !== '' &&
      (error === STORAGE_FULL_MESSAGE ||
        error === SAVE_FAILED_MESSAGE ||
        error === notice ||
        error === damagedRecordMessage(loading.setAsideKey))
    );
  }

  function setState(patch: Partial<ControllerState>): void {
    const next = { ...state, ...patch };
    const changed = (Object.keys(patch) as (keyof ControllerState)[]).some(
      (key) => !Object.is(next[key], state[key]),
    );
    if (!changed) return;
    state = next;
    for (const listener of [...listeners]) listener();
  }

  /**
   * Hands the saved record's text to the host for the day's backup. An empty record is never
   * backed up: after a storage reset it would push a real backup out of the rotation.
   */
  function backUp(record: StoreRecord): void {
    const bridge = deps.bridge;
    if (!bridge || (record.profiles.length === 0 && record.snapshots.length === 0)) return;
    const day = new Date(deps.now()).toDateString();
    if (day === backupDay) return;
    backupDay = day;
    timed('backup', () => {
      let text: string;
      try {
        text = recordText(record);
      } catch {
        return;
      }
      void invokeQuietly(bridge, BACKUP_COMMAND, { text });
    });
  }

  function armStartBackup(): void {
    if (!startBackupWanted || startBackup !== undefined) return;
    startBackup = setTimeout(() => {
      startBackup = undefined;
      startBackupWanted = false;
      if (lastSaved) backUp(lastSaved);
    }, START_BACKUP_DELAY_MS);
  }

  /**
   * Takes the saved record; a trimmed one is told once, a refused snapshot every time. The save
   * at start leaves its backup for later.
   */
  function accept(result: SaveResult, atStart = false): void {
    if (result.status === 'saved' || result.status === 'trimmed') {
      lastSaved = result.record;
      if (atStart) {
        startBackupWanted = true;
        armStartBackup();
      } else {
        backUp(result.record);
      }
    }
    if (result.status === 'failed') {
      // A record kept from overwriting a damaged text that could not be set aside is not a
      // failure the user can act on; the load already told them.
      const told = isUnsafeToWriteBack(result.record);
      setState(
        told ? { record: result.record } : { record: result.record, error: SAVE_FAILED_MESSAGE },
      );
      return;
    }
    if (result.status === 'refused') {
      setState({ record: result.record, error: SNAPSHOT_REFUSED_MESSAGE });
      return;
    }
    if (result.status === 'trimmed' && !storageNoticeShown) {
      storageNoticeShown = true;
      setState({ record: result.record, error: STORAGE_FULL_MESSAGE });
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
   * for another account than the one the profile already knows is refused whole.
   */
  function commitSnapshot(snapshot: Snapshot, accountId: string | undefined): void {
    const owner = state.record.profiles.find((profile) => profile.id === snapshot.profileId);
    const known = owner?.accountId;
    if (accountId !== undefined && known !== undefined && !sameAccount(known, accountId)) {
      setState({ error: OTHER_ACCOUNT_MESSAGE });
      return;
    }
    accept(saveWithSnapshot(state.record, snapshot, deps.storage, accountId));
  }

  /**
   * Saves a merged record whole, or leaves the record and the stored text as they were: what
   * comes from outside never pushes the user's own snapshots out of a full storage.
   */
  function saveMerge(record: StoreRecord): ImportOutcome {
    const result = saveWhole(record, deps.storage);
    if (result.status !== 'saved') {
      const message =
        result.status === 'refused' ? IMPORT_FULL_MESSAGE : IMPORT_SAVE_FAILED_MESSAGE;
      return { ok: false, message };
    }
    accept(result);
    if (state.selectedProfileId === null) selectProfile(state.record.profiles[0]?.id ?? null);
    return { ok: true, message: '' };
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
    if (merged.overflows) return { ok: false, message: PROFILES_TOO_LARGE_MESSAGE };
    const { snapshotsAdded: fits, leftOut } = merged.summary;
    if (leftOut === 0) return finish(merged);
    if (fits === 0) return { ok: false, message: noRoomMessage(leftOut) };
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
            return { ok: false, message: HISTORY_CHANGED_MESSAGE };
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

  async function refresh(): Promise<void> {
    const profile = selectedProfile();
    if (!profile) return;
    runningRefreshes++;
    // A notice about the user's data must not vanish with the refresh that follows it (at start,
    // that is the same instant): it stays until dismissed or replaced by a failure.
    setState(isNotice(state.error) ? { busy: true } : { busy: true, error: '' });
    try {
      const answer = await requestStats(source, profile.epicName);
      commitSnapshot(buildSnapshot(profile.id, answer, sources), accountIdOf(answer));
    } catch (failure) {
      setState({ error: failureMessage(failure) });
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
    if (refreshTimer !== undefined) clearInterval(refreshTimer);
    refreshTimer = undefined;
    const minutes = state.record.autoRefreshMinutes;
    if (!active || !selectedProfile() || !(minutes > 0)) return;
    const period = Math.min(minutes * 60_000, MAX_TIMER_DELAY_MS);
    refreshTimer = setInterval(() => void refresh(), period);
  }

  /**
   * The host's newest backup with its day, when that day has come (a backup dated later was not
   * written by this clock) and the text is a history worth restoring.
   */
  async function newestBackup(
    bridge: HostBridge,
  ): Promise<{ day: string; record: StoreRecord } | undefined> {
    const answer = await invokeQuietly(bridge, LATEST_BACKUP_COMMAND);
    if (!isContainer(answer)) return undefined;
    const { date, text } = answer as { date?: unknown; text?: unknown };
    if (typeof date !== 'string' || typeof text !== 'string') return undefined;
    if (!/^\d{4}-\d{2}-\d{2}$/.test(date) || date > localDay(deps.now())) return undefined;
    const record = readBackup(text, deps.now());
    return record && { day: date, record };
  }

  /** At start, an empty or unreadable store looks for a backup to offer. */
  function lookForBackup(): void {
    const bridge = deps.bridge;
    const record = state.record;
    if (!bridge || backupLookupStarted) return;
    if (!loading.damaged && (record.profiles.length > 0 || record.snapshots.length > 0)) return;
    backupLookupStarted = true;
    void newestBackup(bridge).then((backup) => {
      if (!backup) return;
      offeredBackup = backup.record;
      setState({ restoreOffer: { date: frenchDate(backup.day) } });
    });
  }

  /**
   * The question that comes before today's backup is merged into the record, or why there is
   * nothing to ask. Nothing of the history is removed by a restore, and what does not fit is
   * said before the user agrees.
   */
  async function restoreTodaysBackup(): Promise<ImportOutcome> {
    const newest = deps.bridge ? await newestBackup(deps.bridge) : undefined;
    if (!newest || newest.day !== localDay(deps.now())) {
      return { ok: false, message: NO_TODAYS_BACKUP_MESSAGE };
    }
    const backup = newest.record;
    const date = frenchDate(newest.day);
    const plan = mergeRecords(state.record, backup, deps.randomUUID);
    if (plan.overflows) return { ok: false, message: PROFILES_TOO_LARGE_MESSAGE };
    const { profilesAdded, snapshotsAdded: fits, leftOut } = plan.summary;
    if (profilesAdded === 0 && fits === 0) {
      return leftOut > 0
        ? { ok: false, message: noRoomMessage(leftOut, 'Cette sauvegarde') }
        : { ok: false, message: NOTHING_TO_RESTORE_MESSAGE };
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
          const wasEmpty =
            state.record.profiles.length === 0 && state.record.snapshots.length === 0;
          const again = mergeRecords(state.record, backup, deps.randomUUID, { take: fits });
          if (again.overflows || again.summary.snapshotsAdded < fits) {
            return { ok: false, message: HISTORY_CHANGED_MESSAGE };
          }
          // An empty store takes the backup's own setting: it is the user's.
          const saved = saveMerge(
            wasEmpty
              ? { ...again.record, autoRefreshMinutes: backup.autoRefreshMinutes }
              : again.record,
          );
          if (!saved.ok) return saved;
          armRefreshTimer();
          return {
            ok: true,
            message: mergeSummaryText(again.summary, `Sauvegarde du ${date} restaurée`),
          };
        },
      },
    };
  }

  function scheduleUpdateCheck(): void {
    const bridge = deps.bridge;
    if (!bridge || updateCheckStarted || updateDelay !== undefined) return;
    updateDelay = setTimeout(() => {
      updateDelay = undefined;
      updateCheckStarted = true;
      void installUpdateIfAny(bridge);
    }, UPDATE_DELAY_MS);
  }

  function selectProfile(id: string | null): void {
    if (id === state.selectedProfileId) return;
    setState({ selectedProfileId: id });
    refreshNewSelection();
    armRefreshTimer();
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
      if (!startSaveDone) {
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
      armStartBackup();
      scheduleUpdateCheck();
      lookForBackup();
      refreshNewSelection();
      armRefreshTimer();
    },

    dispose() {
      active = false;
      if (updateDelay !== undefined) clearTimeout(updateDelay);
      updateDelay = undefined;
      if (startBackup !== undefined) clearTimeout(startBackup);
      startBackup = undefined;
      armRefreshTimer();
    },

    refresh,

    dismissError() {
      setState({ error: '' });
    },

    selectProfile,

    addProfile(epicName) {
      const name = epicName.trim();
      if (name === '') return false;
      const profile = newProfile(name, sources);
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
      if (!read.ok) return { ok: false, message: read.message };
      return mergeFromOutside(read.record, (merged) => {
        const saved = saveMerge(merged.record);
        if (!saved.ok) return saved;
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
      const wasEmpty = state.record.profiles.length === 0 && state.record.snapshots.length === 0;
      // The user has agreed to the restore already; what does not fit is only told.
      const merged = mergeRecords(state.record, backup, deps.randomUUID);
      let message = RESTORED_MESSAGE;
      if (merged.overflows) {
        message = PROFILES_TOO_LARGE_MESSAGE;
      } else {
        // An empty store takes the backup's own setting: it is the user's.
        const record = wasEmpty
          ? { ...merged.record, autoRefreshMinutes: backup.autoRefreshMinutes }
          : merged.record;
        const saved = saveMerge(record);
        if (!saved.ok) message = saved.message;
        else if (merged.summary.leftOut > 0)
          message = mergeSummaryText(merged.summary, 'Sauvegarde restaurée');
      }
      notice = message;
      setState({ restoreOffer: null, error: message });
      armRefreshTimer();
    },

    dismissRestoreOffer() {
      offeredBackup = undefined;
      setState({ restoreOffer: null });
    },

    keepsBackups: () => deps.bridge !== null,
    restoreTodaysBackup,
  };
}
