/**
 * The record's keeper: it loads the record once, saves every change to it, tells what a save
 * could not do (a full storage, a refused snapshot, a failed write), and hands each saved record
 * to the daily backup.
 */
import { createBackupScheduler } from './backups.ts';
import { alertOf, type StateCell } from './controllerState.ts';
import type { ControllerDeps } from './controllerTypes.ts';
import type { MergeRefusal, Notice } from './notices.ts';
import {
  isUnsafeToWriteBack,
  loadStoreDetailed,
  saveStore,
  saveWhole,
  type LoadedStore,
  type SaveResult,
} from './store.ts';
import { timed } from './timing.ts';
import type { StoreRecord } from './types.ts';

type KeeperDeps = Pick<ControllerDeps, 'storage' | 'bridge' | 'now' | 'timers'>;

/** The stored record, read once at start; a damaged one leaves a notice for the first state. */
export function loadRecord(deps: KeeperDeps): { loading: LoadedStore; notice: Notice | null } {
  const loading = timed('load', () => loadStoreDetailed(deps.storage, deps.now));
  const notice: Notice | null = loading.damaged
    ? { kind: 'damaged-record', setAsideKey: loading.setAsideKey }
    : null;
  return { loading, notice };
}

export interface RecordKeeper {
  /**
   * Takes the saved record; a trimmed one is told once, a refused snapshot every time. The save
   * at start leaves its backup for later.
   */
  accept(result: SaveResult, atStart?: boolean): void;
  /** Replaces the record and saves it; a full storage trims it. */
  commit(record: StoreRecord): void;
  /**
   * Saves a merged record whole, or leaves the record and the stored text as they were: what
   * comes from outside never pushes the user's own snapshots out of a full storage.
   */
  saveMerged(record: StoreRecord): MergeRefusal | undefined;
  /** Writes back the loaded record when it needs it; once, whatever the number of starts. */
  saveAtStart(): void;
  /** The start's backup waits while the page is torn down, and comes back with it. */
  resumeBackups(): void;
  pauseBackups(): void;
}

export function createRecordKeeper(
  deps: KeeperDeps,
  cell: StateCell,
  loading: LoadedStore,
): RecordKeeper {
  const backups = createBackupScheduler(deps);
  let storageNoticeShown = false;
  let startSaveDone = false;

  function accept(result: SaveResult, atStart = false): void {
    if (result.status === 'saved' || result.status === 'trimmed') {
      backups.saved(result.record, atStart);
    }
    if (result.status === 'failed') {
      // A record kept from overwriting a damaged text that could not be set aside is not a
      // failure the user can act on; the load already told them.
      const told = isUnsafeToWriteBack(result.record);
      cell.set(
        told
          ? { record: result.record }
          : { record: result.record, ...alertOf({ kind: 'save-failed' }) },
      );
      return;
    }
    if (result.status === 'refused') {
      cell.set({ record: result.record, ...alertOf({ kind: 'snapshot-refused' }) });
      return;
    }
    if (result.status === 'trimmed' && !storageNoticeShown) {
      storageNoticeShown = true;
      cell.set({ record: result.record, ...alertOf({ kind: 'storage-full' }) });
      return;
    }
    cell.set({ record: result.record });
  }

  return {
    accept,
    commit: (record) => accept(saveStore(record, deps.storage)),
    saveMerged(record) {
      const result = saveWhole(record, deps.storage);
      if (result.status !== 'saved') return result.status === 'refused' ? 'no-room' : 'save-failed';
      accept(result);
      return undefined;
    },
    saveAtStart() {
      if (startSaveDone) return;
      startSaveDone = true;
      const { record } = cell.get();
      if (loading.asStored) {
        // Storage already holds this very record: writing it back would only spend the
        // serialising of every snapshot, and a copy of the whole text, on the start.
        accept({ status: 'saved', record }, true);
      } else {
        // Writes back a record that was loaded with defaults or repaired, or the first one.
        timed('start-save', () => accept(saveStore(record, deps.storage), true));
      }
    },
    resumeBackups: () => backups.resume(),
    pauseBackups: () => backups.pause(),
  };
}
