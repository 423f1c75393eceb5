/**
 * What the user changes in the record by hand: the followed profiles and the settings. Each
 * change is saved at once and the refresher told what it moves (the selection, the interval).
 */
import { rankAlertsOn } from './answerFiling.ts';
import type { StateCell } from './controllerState.ts';
import type { Controller, ControllerDeps } from './controllerTypes.ts';
import type { RecordKeeper } from './recordKeeper.ts';
import type { Refresher } from './refresher.ts';
import { fastRefreshOf } from './refreshPace.ts';
import { isAutoRefreshChoice, newProfile, removeProfile } from './store.ts';
import type { StoreRecord } from './types.ts';

export type RecordEdits = Pick<
  Controller,
  | 'addProfile'
  | 'deleteProfile'
  | 'setAutoRefreshMinutes'
  | 'setFastRefreshWhilePlaying'
  | 'setRankAlerts'
>;

export interface RecordEditsDeps extends Pick<ControllerDeps, 'now' | 'randomUUID'> {
  cell: StateCell;
  keeper: Pick<RecordKeeper, 'commit'>;
  refresher: Pick<Refresher, 'selectProfile' | 'arm'>;
}

export function createRecordEdits({
  cell,
  keeper,
  refresher,
  ...sources
}: RecordEditsDeps): RecordEdits {
  const record = () => cell.get().record;
  return {
    addProfile(epicName, platform = 'epic') {
      const name = epicName.trim();
      if (name === '') return false;
      const profile = newProfile(name, sources, platform);
      keeper.commit({ ...record(), profiles: [...record().profiles, profile] });
      refresher.selectProfile(profile.id);
      return true;
    },

    deleteProfile(id) {
      const before = record().profiles;
      keeper.commit(removeProfile(record(), id));
      if (id !== cell.get().selectedProfileId) return;
      refresher.selectProfile(before.find((profile) => profile.id !== id)?.id ?? null);
    },

    setAutoRefreshMinutes(minutes) {
      if (!isAutoRefreshChoice(minutes)) return;
      if (minutes === record().autoRefreshMinutes) return;
      keeper.commit({ ...record(), autoRefreshMinutes: minutes });
      refresher.arm();
    },

    setFastRefreshWhilePlaying(on) {
      if (on === fastRefreshOf(record())) return;
      keeper.commit({ ...record(), fastRefreshWhilePlaying: on });
      // A quick refresh already waiting goes back to the chosen interval.
      if (!on) refresher.arm();
    },

    setRankAlerts(on) {
      if (on === rankAlertsOn(record())) return;
      const next: StoreRecord = { ...record(), rankAlerts: false };
      // On is the default: a record that never turned them off keeps no member for it.
      if (on) delete next.rankAlerts;
      keeper.commit(next);
    },
  };
}
