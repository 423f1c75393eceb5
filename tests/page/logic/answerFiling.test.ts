import { describe, expect, it } from 'vitest';
import { createAnswerFiling, NOTIFY_COMMAND } from '../../../page/logic/answerFiling.ts';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { buildSnapshot } from '../../../page/logic/normalize.ts';
import { OTHER_ACCOUNT_MESSAGE } from '../../../page/logic/notices.ts';
import { createRecordKeeper, loadRecord } from '../../../page/logic/recordKeeper.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import type { Profile } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';
import { MemoryStorage } from './fixtures.ts';

const MINE = '4735ce9132924caf8a5b17789b40f79c';
const OTHER = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';
const brakko: Profile = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };
const corbeau: Profile = { ...brakko, id: 'p2', epicName: 'Corbeau', accountId: MINE };

/** The backend's answer for an account under a name, with a ranked division. */
const answer = (id: string, name: string, kills: number, division?: string) => ({
  data: { account: { id, name }, stats: { solo: { kills, matches: 2 * kills } } },
  ...(division === undefined
    ? {}
    : {
        ranked: {
          modes: [
            { rankingType: 'ranked-br-combined', currentDivision: { divisionName: division } },
          ],
        },
      }),
});

function setUp(profiles: Profile[], selected: string) {
  const clock = new FakeClock();
  clock.now = Date.UTC(2026, 11, 15, 9, 0, 0);
  const storage = new MemoryStorage();
  storage.items.set(STORE_KEY, JSON.stringify({ profiles, snapshots: [] }));
  const notified: unknown[] = [];
  const bridge: HostBridge = {
    invoke(command, args) {
      if (command === NOTIFY_COMMAND) notified.push(args);
      return Promise.resolve(null);
    },
  };
  const deps = { storage, bridge, now: () => clock.now, timers: clock };
  const { loading } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(null),
    selectedProfileId: selected,
    restoreOffer: null,
  });
  const selected_: string[] = [];
  const file = createAnswerFiling({
    ...deps,
    cell,
    keeper: createRecordKeeper(deps, cell, loading),
    selectFiled: (id) => {
      selected_.push(id);
      cell.set({ selectedProfileId: id });
    },
  });
  let ids = 0;
  /** Files the answer as a refresh of the profile would, `minutes` after the start. */
  const fileFor = (profileId: string, body: unknown, minutes = 0) => {
    clock.now += minutes * 60_000;
    const snapshot = buildSnapshot(profileId, body, {
      now: () => clock.now,
      randomUUID: () => `s${++ids}`,
    });
    file(snapshot, body);
  };
  return { cell, fileFor, notified, selected: selected_, storage };
}

describe('the filing of an answer', () => {
  it('goes to the profile that follows the account, selects it and says so', () => {
    const { cell, fileFor, selected } = setUp([corbeau, brakko], 'p1');
    fileFor('p1', answer(MINE, 'Corbeau', 3));
    expect(cell.get().record.snapshots.map((s) => s.profileId)).toEqual(['p2']);
    expect(selected).toEqual(['p2']);
    expect(cell.get().notice?.kind).toBe('account');
  });

  it('refuses an answer for another account than the profile’s, and files nothing', () => {
    const { cell, fileFor, storage } = setUp([corbeau], 'p2');
    const before = storage.getItem(STORE_KEY);
    fileFor('p2', answer(OTHER, 'Corbeau', 3));
    expect(cell.get().error).toBe(OTHER_ACCOUNT_MESSAGE);
    expect(cell.get().record.snapshots).toEqual([]);
    expect(storage.getItem(STORE_KEY)).toBe(before);
  });

  it('tells a new best division on the desktop once, and nothing while turned off', () => {
    const { cell, fileFor, notified } = setUp([corbeau], 'p2');
    fileFor('p2', answer(MINE, 'Corbeau', 3, 'Or I'));
    fileFor('p2', answer(MINE, 'Corbeau', 4, 'Or II'), 10);
    expect(notified).toHaveLength(1);
    cell.set({ record: { ...cell.get().record, rankAlerts: false } });
    fileFor('p2', answer(MINE, 'Corbeau', 5, 'Or III'), 10);
    expect(notified).toHaveLength(1);
    expect(cell.get().record.snapshots).toHaveLength(3);
  });
});
