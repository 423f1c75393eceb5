/**
 * The host's backups brought back: the newest one offered at start to an empty or unreadable
 * store, and today's one restored from the settings. Either is merged into the record, never
 * replacing any of it, and only on the user's word.
 */
import { frenchDate, localDay, newestBackup } from './backups.ts';
import { alertOf } from './controllerState.ts';
import type { ControllerDeps, ImportOutcome } from './controllerTypes.ts';
import { createMergeSaver, mergeIntoCurrent, refused, type MergeDeps } from './historyImport.ts';
import {
  HISTORY_CHANGED_MESSAGE,
  mergeRefusalText,
  NO_TODAYS_BACKUP_MESSAGE,
  NOTHING_TO_RESTORE_MESSAGE,
  PROFILES_TOO_LARGE_MESSAGE,
  RESTORE_DECLINED_MESSAGE,
  type MergeRefusal,
  type Notice,
} from './notices.ts';
import { mergeSummaryText, noRoomMessage, restoreQuestion, type MergeResult } from './transfer.ts';
import type { StoreRecord } from './types.ts';

export function isEmpty(record: StoreRecord): boolean {
  return record.profiles.length === 0 && record.snapshots.length === 0;
}

export interface BackupRestoreDeps extends MergeDeps, Pick<ControllerDeps, 'bridge'> {
  /** The record at start could not be read: a backup is looked for even if it holds something. */
  loadedDamaged: boolean;
  /** A restored record may bring the first profile, or another interval. */
  armRefresh(): void;
}

export interface BackupRestore {
  /** At start, an empty or unreadable store looks for a backup to offer; once. */
  lookForBackup(): void;
  /** Merges the offered backup into the record, on the user's word only. */
  restoreBackup(): void;
  dismissRestoreOffer(): void;
  /** The question to ask before today's backup is merged into the record, or why there is none. */
  restoreTodaysBackup(): Promise<ImportOutcome>;
}

export function createBackupRestore(deps: BackupRestoreDeps): BackupRestore {
  const { bridge, cell } = deps;
  const saveMerge = createMergeSaver(deps);
  /** The backup on offer, held until the user takes or dismisses it. */
  let offeredBackup: StoreRecord | undefined;
  let lookupStarted = false;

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

  /** The offered backup merged on the user's word; what does not fit is only told. */
  function restoreOffered(backup: StoreRecord): Notice {
    const wasEmpty = isEmpty(cell.get().record);
    const merged = mergeIntoCurrent(deps, backup);
    if (merged.overflows) return { kind: 'restore-refused', refusal: 'profiles-too-large' };
    const refusal = saveRestored(merged, backup, wasEmpty);
    if (refusal) return { kind: 'restore-refused', refusal };
    return merged.summary.leftOut > 0
      ? { kind: 'restored', leftOut: merged.summary }
      : { kind: 'restored' };
  }

  /**
   * Nothing of the history is removed by a restore, and what does not fit is said before the
   * user agrees.
   */
  async function restoreTodaysBackup(): Promise<ImportOutcome> {
    const newest = bridge ? await newestBackup(bridge, deps.now) : undefined;
    if (!newest || newest.day !== localDay(deps.now())) return refused(NO_TODAYS_BACKUP_MESSAGE);
    const backup = newest.record;
    const date = frenchDate(newest.day);
    const plan = mergeIntoCurrent(deps, backup);
    if (plan.overflows) return refused(PROFILES_TOO_LARGE_MESSAGE);
    const { profilesAdded, snapshotsAdded: fits, leftOut, taken } = plan.summary;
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
          const wasEmpty = isEmpty(cell.get().record);
          const again = mergeIntoCurrent(deps, backup, taken);
          if (again.overflows || again.summary.snapshotsAdded < fits) {
            return refused(HISTORY_CHANGED_MESSAGE);
          }
          const refusal = saveRestored(again, backup, wasEmpty);
          if (refusal) return refused(mergeRefusalText(refusal));
          deps.armRefresh();
          return {
            ok: true,
            message: mergeSummaryText(again.summary, `Sauvegarde du ${date} restaurée`),
          };
        },
      },
    };
  }

  return {
    lookForBackup() {
      if (!bridge || lookupStarted) return;
      if (!deps.loadedDamaged && !isEmpty(cell.get().record)) return;
      lookupStarted = true;
      void newestBackup(bridge, deps.now).then((backup) => {
        if (!backup) return;
        offeredBackup = backup.record;
        cell.set({ restoreOffer: { date: frenchDate(backup.day) } });
      });
    },
    restoreBackup() {
      const backup = offeredBackup;
      if (!backup) return;
      offeredBackup = undefined;
      cell.set({ restoreOffer: null, ...alertOf(restoreOffered(backup)) });
      deps.armRefresh();
    },
    dismissRestoreOffer() {
      offeredBackup = undefined;
      cell.set({ restoreOffer: null });
    },
    restoreTodaysBackup,
  };
}
