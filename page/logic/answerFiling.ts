/**
 * Files a refresh's answer in the history: under the profile whose account it names, after the
 * profile's latest snapshot only, and tells what the filing changed (a rename, a profile already
 * followed, a thinned history, a new division on the desktop).
 */
import { accountNameOf, answerNameRefused, placeAnswer } from './accounts.ts';
import { invokeQuietly } from './bridge.ts';
import { alertOf, type StateCell } from './controllerState.ts';
import type { ControllerDeps } from './controllerTypes.ts';
import { profileHistory, timeOf } from './history.ts';
import { accountIdOf } from './normalize.ts';
import { isAboutData } from './notices.ts';
import { parseDivision, rankAlertText, rankChange } from './rankHistory.ts';
import type { RecordKeeper } from './recordKeeper.ts';
import { runWithoutPlay } from './session.ts';
import { saveWithSnapshot } from './store.ts';
import type { Snapshot, StoreRecord } from './types.ts';

/** The host's command for a desktop notification (main window only). */
export const NOTIFY_COMMAND = 'show_notification';

/** Rank alerts are on unless the user turned them off. */
export function rankAlertsOn(record: StoreRecord): boolean {
  return record.rankAlerts !== false;
}

/** Whether no snapshot of the profile was captured after this one. */
function notOlderThanLatest(snapshots: readonly Snapshot[], snapshot: Snapshot): boolean {
  const time = timeOf(snapshot);
  return snapshots.every((kept) => kept.profileId !== snapshot.profileId || !(timeOf(kept) > time));
}

export interface AnswerFilingDeps extends Pick<ControllerDeps, 'storage' | 'bridge'> {
  cell: StateCell;
  keeper: Pick<RecordKeeper, 'accept'>;
  /** Selects the profile an answer went to; its figures are the ones just stored. */
  selectFiled(profileId: string): void;
}

/**
 * Adds a snapshot to the record as it is now, so changes made meanwhile are kept. An answer
 * for another account than the one the profile already knows is refused whole; one for an
 * account another profile follows goes to that profile, which is then selected.
 */
export function createAnswerFiling({
  storage,
  bridge,
  cell,
  keeper,
  selectFiled,
}: AnswerFilingDeps) {
  /** The first thinning of a full history is told once, unless something graver is on show. */
  function tellThinning(before: StoreRecord, after: StoreRecord): void {
    if (before.historyThinnedAt !== undefined || after.historyThinnedAt === undefined) return;
    const { notice } = cell.get();
    if (notice && isAboutData(notice) && notice.kind !== 'account') return;
    cell.set(alertOf({ kind: 'history-thinned' }));
  }

  /** A promotion, a demotion or a new best division, told on the desktop unless turned off. */
  function tellRankChange(before: StoreRecord, snapshot: Snapshot): void {
    const { record } = cell.get();
    if (!bridge || !rankAlertsOn(record)) return;
    const change = rankChange(before.snapshots, snapshot);
    const profile = record.profiles.find((candidate) => candidate.id === snapshot.profileId);
    if (!change || !profile) return;
    // Without play in between, a division can only come and go by the provider's doing: one
    // alert for it, not one at every answer of a provider flapping between two.
    const run = runWithoutPlay(profileHistory(before.snapshots, snapshot.profileId), snapshot);
    const divisions = run.map((kept) => parseDivision(kept.modes.ranked?.rank)?.index ?? -1);
    if (new Set(divisions).size > 1) return;
    void invokeQuietly(bridge, NOTIFY_COMMAND, rankAlertText(profile.epicName, change));
  }

  return function file(snapshot: Snapshot, answer: unknown): void {
    if (answerNameRefused(answer)) {
      cell.set(alertOf({ kind: 'name-refused' }));
      return;
    }
    const before = cell.get().record;
    const placement = placeAnswer(before, snapshot, accountIdOf(answer), accountNameOf(answer));
    if (placement.kind === 'gone') return;
    if (placement.kind === 'other') {
      cell.set(alertOf({ kind: 'other-account' }));
      return;
    }
    // An answer the backend kept from before the profile's latest snapshot (served while the
    // provider fails) tells nothing newer: filed, it would sit out of order in the history.
    if (!notOlderThanLatest(placement.record.snapshots, placement.snapshot)) return;
    const result = saveWithSnapshot(placement.record, placement.snapshot, storage);
    // A refused snapshot leaves the record as it was, the profile's name included.
    keeper.accept(result.status === 'refused' ? { ...result, record: before } : result);
    if (result.status !== 'saved' && result.status !== 'trimmed') return;
    tellThinning(before, result.record);
    if (placement.select !== undefined && placement.select !== cell.get().selectedProfileId) {
      selectFiled(placement.select);
    }
    const { notice } = cell.get();
    if (placement.notice !== undefined && !(notice && isAboutData(notice))) {
      cell.set(alertOf({ kind: 'account', text: placement.notice }));
    }
    tellRankChange(before, placement.snapshot);
  };
}

export type FileAnswer = ReturnType<typeof createAnswerFiling>;
