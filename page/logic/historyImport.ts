/**
 * The history in and out as files: the whole record exported, a profile as CSV, and an export
 * file merged into the record, on the user's word when only part of it fits.
 */
import type { StateCell } from './controllerState.ts';
import type { ControllerDeps, ImportOutcome } from './controllerTypes.ts';
import type { ExportFile } from './files.ts';
import {
  HISTORY_CHANGED_MESSAGE,
  IMPORT_DECLINED_MESSAGE,
  mergeRefusalText,
  PROFILES_TOO_LARGE_MESSAGE,
  type MergeRefusal,
} from './notices.ts';
import type { RecordKeeper } from './recordKeeper.ts';
import {
  csvFileName,
  exportFileName,
  exportText,
  mergeRecords,
  mergeSummaryText,
  noRoomMessage,
  partialImportQuestion,
  profileCsv,
  readExport,
  type MergeResult,
} from './transfer.ts';
import type { StoreRecord } from './types.ts';

/** An outcome that says why nothing was added. */
export function refused(message: string): ImportOutcome {
  return { ok: false, message };
}

export interface MergeDeps extends Pick<ControllerDeps, 'now' | 'randomUUID'> {
  cell: StateCell;
  keeper: Pick<RecordKeeper, 'saveMerged'>;
  selectProfile(id: string | null): void;
}

/** A merged record saved whole; a record that had no selection selects its first profile. */
export function createMergeSaver({ cell, keeper, selectProfile }: MergeDeps) {
  return (record: StoreRecord): MergeRefusal | undefined => {
    const refusal = keeper.saveMerged(record);
    if (refusal) return refusal;
    const state = cell.get();
    if (state.selectedProfileId === null) selectProfile(state.record.profiles[0]?.id ?? null);
    return undefined;
  };
}

/** The record from outside merged into the current one, at most `take` of its new snapshots. */
export function mergeIntoCurrent(
  { cell, randomUUID, now }: Pick<MergeDeps, 'cell' | 'randomUUID' | 'now'>,
  imported: StoreRecord,
  take?: number,
): MergeResult {
  return mergeRecords(cell.get().record, imported, randomUUID, {
    ...(take === undefined ? {} : { take }),
    now: now(),
  });
}

export interface HistoryImport {
  exportHistory(): ExportFile;
  exportProfileCsv(profileId: string): ExportFile | undefined;
  importHistory(text: string): ImportOutcome;
}

export function createHistoryImport(deps: MergeDeps): HistoryImport {
  const { cell } = deps;
  const saveMerge = createMergeSaver(deps);
  const merge = (imported: StoreRecord, take?: number) => mergeIntoCurrent(deps, imported, take);

  /**
   * Merges a record from outside into the current one. When only part of its new snapshots fit,
   * the user is asked first and nothing is saved until they agree; `finish` saves and words
   * the outcome.
   */
  function mergeFromOutside(
    imported: StoreRecord,
    finish: (merged: MergeResult) => ImportOutcome,
  ): ImportOutcome {
    const merged = merge(imported);
    if (merged.overflows) return refused(PROFILES_TOO_LARGE_MESSAGE);
    const { snapshotsAdded: fits, leftOut, taken, offered } = merged.summary;
    if (leftOut === 0) return finish(merged);
    if (fits === 0) return refused(noRoomMessage(leftOut));
    return {
      ok: false,
      message: '',
      proposal: {
        eyebrow: 'IMPORT',
        title: 'Place insuffisante',
        text: partialImportQuestion(offered, fits),
        confirmLabel:
          fits > 1 ? `Ajouter ces ${fits.toLocaleString('fr-FR')} relevés` : 'Ajouter ce relevé',
        declinedMessage: IMPORT_DECLINED_MESSAGE,
        accept() {
          const again = merge(imported, taken);
          if (again.overflows || again.summary.snapshotsAdded < fits) {
            return refused(HISTORY_CHANGED_MESSAGE);
          }
          return finish(again);
        },
      },
    };
  }

  return {
    exportHistory() {
      const { record } = cell.get();
      return { name: exportFileName(deps.now()), text: exportText(record, deps.now()) };
    },
    exportProfileCsv(profileId) {
      const { record } = cell.get();
      const profile = record.profiles.find((candidate) => candidate.id === profileId);
      if (!profile) return undefined;
      return {
        name: csvFileName(profile.epicName, deps.now()),
        text: profileCsv(record, profileId),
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
  };
}
