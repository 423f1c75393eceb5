/**
 * The page's controller: the composition root of the parts that keep the record while the page
 * runs. The keeper loads and saves it, the refresher refreshes the selection (on demand, on
 * selection, on a timer) and the filing takes its answers in; the import and the restores merge
 * records from outside, the edits apply the user's own changes. The controller only wires them,
 * and starts and stops what runs on timers. It knows nothing of React; the root view reads it
 * through useSyncExternalStore.
 */
import { DEFAULT_BACKEND_URL } from './backend.ts';
import { BACKUP_COMMAND, LATEST_BACKUP_COMMAND, START_BACKUP_DELAY_MS } from './backups.ts';
import { createAnswerFiling, NOTIFY_COMMAND, rankAlertsOn } from './answerFiling.ts';
import { createBackupRestore } from './backupRestore.ts';
import { hostBridge } from './bridge.ts';
import { alertOf, createStateCell } from './controllerState.ts';
import type { Controller, ControllerDeps } from './controllerTypes.ts';
import { openTextFile, saveImageFile, saveTextFile } from './files.ts';
import { createHistoryImport } from './historyImport.ts';
import { randomId } from './ids.ts';
import {
  damagedRecordMessage,
  HISTORY_CHANGED_MESSAGE,
  IMPORT_DECLINED_MESSAGE,
  IMPORT_FULL_MESSAGE,
  IMPORT_SAVE_FAILED_MESSAGE,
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
} from './notices.ts';
import { createRecordEdits } from './recordEdits.ts';
import { createRecordKeeper, loadRecord } from './recordKeeper.ts';
import { createRefresher } from './refresher.ts';
import { createStatsSource } from './statsSource.ts';
import { browserStorage } from './store.ts';
import { systemTimers } from './timers.ts';
import { createUpdateCheck, UPDATE_DELAY_MS } from './updateCheck.ts';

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
  NOTIFY_COMMAND,
  OTHER_ACCOUNT_MESSAGE,
  PROFILES_TOO_LARGE_MESSAGE,
  rankAlertsOn,
  REFRESH_FAILED_MESSAGE,
  RESTORE_DECLINED_MESSAGE,
  RESTORED_MESSAGE,
  restoreOfferMessage,
  SAVE_FAILED_MESSAGE,
  START_BACKUP_DELAY_MS,
  UPDATE_DELAY_MS,
};
export type { ExportFile, FileKind } from './files.ts';
export type { Notice } from './notices.ts';
export type {
  Controller,
  ControllerDeps,
  ControllerState,
  ImportOutcome,
  Proposal,
} from './controllerTypes.ts';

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

/** The text of the alert for a failed refresh; a failure never shows as an empty alert. */
export function failureMessage(failure: unknown): string {
  return noticeText(refreshFailed(failure));
}

export function createController(overrides: Partial<ControllerDeps> = {}): Controller {
  const deps: ControllerDeps = { ...defaultDeps() };
  for (const [name, value] of Object.entries(overrides)) {
    if (value !== undefined) Object.assign(deps, { [name]: value });
  }
  const statsSource = deps.statsSource ?? createStatsSource(deps.bridge);
  const { loading, notice } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(notice),
    selectedProfileId: loading.record.profiles[0]?.id ?? null,
    restoreOffer: null,
  });
  const keeper = createRecordKeeper(deps, cell, loading);
  const refresher = createRefresher({
    ...deps,
    cell,
    statsSource,
    file: (snapshot, answer) => file(snapshot, answer),
  });
  const file = createAnswerFiling({
    ...deps,
    cell,
    keeper,
    selectFiled: (id) => refresher.selectFiled(id),
  });
  const selectProfile = (id: string | null) => refresher.selectProfile(id);
  const transfer = createHistoryImport({ ...deps, cell, keeper, selectProfile });
  const restore = createBackupRestore({
    ...deps,
    cell,
    keeper,
    selectProfile,
    loadedDamaged: loading.damaged,
    armRefresh: () => refresher.arm(),
  });
  const edits = createRecordEdits({ ...deps, cell, keeper, refresher });
  const updateCheck = createUpdateCheck(deps.bridge, deps.timers);

  return {
    getState: cell.get,
    subscribe: cell.subscribe,

    start() {
      if (refresher.active()) return;
      refresher.setActive(true);
      keeper.saveAtStart();
      void statsSource.load();
      keeper.resumeBackups();
      updateCheck.schedule();
      restore.lookForBackup();
      refresher.refreshNewSelection();
      refresher.arm();
    },

    dispose() {
      refresher.setActive(false);
      updateCheck.cancel();
      keeper.pauseBackups();
    },

    refresh: refresher.refresh,
    refreshProfiles: refresher.refreshProfiles,
    selectProfile,
    dismissError: () => cell.set(alertOf(null)),
    ...edits,
    ...transfer,
    restoreBackup: restore.restoreBackup,
    dismissRestoreOffer: restore.dismissRestoreOffer,
    restoreTodaysBackup: restore.restoreTodaysBackup,
    keepsBackups: () => deps.bridge !== null,
    saveFile: (exported, kind) => saveTextFile(deps.bridge, exported, kind),
    openFile: () => openTextFile(deps.bridge),
    saveImage: (name, png) => saveImageFile(deps.bridge, name, png),
    statsSource,
  };
}
