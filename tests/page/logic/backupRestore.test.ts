import { describe, expect, it } from 'vitest';
import { LATEST_BACKUP_COMMAND } from '../../../page/logic/backups.ts';
import { createBackupRestore } from '../../../page/logic/backupRestore.ts';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import {
  NO_TODAYS_BACKUP_MESSAGE,
  RESTORE_DECLINED_MESSAGE,
  RESTORED_MESSAGE,
} from '../../../page/logic/notices.ts';
import { createRecordKeeper, loadRecord } from '../../../page/logic/recordKeeper.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import { localDay } from '../../../page/logic/backups.ts';
import type { StoreRecord } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';
import { MemoryStorage } from './fixtures.ts';

const brakko = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };
const nova = { id: 'p2', epicName: 'Nova', createdAt: '2026-12-02T10:00:00.000Z' };
const backup: StoreRecord = {
  profiles: [brakko],
  snapshots: [{ id: 's1', profileId: 'p1', capturedAt: '2026-12-14T10:00:00.000Z', modes: {} }],
  autoRefreshMinutes: 30,
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp(stored: string | undefined, day: (now: number) => string) {
  const clock = new FakeClock();
  clock.now = Date.UTC(2026, 11, 15, 9, 0, 0);
  const asked: string[] = [];
  const bridge: HostBridge = {
    invoke(command) {
      asked.push(command);
      return Promise.resolve(
        command === LATEST_BACKUP_COMMAND
          ? { date: day(clock.now), text: JSON.stringify(backup) }
          : null,
      );
    },
  };
  const storage = new MemoryStorage();
  if (stored !== undefined) storage.items.set(STORE_KEY, stored);
  const deps = { storage, bridge, now: () => clock.now, timers: clock, randomUUID: () => 'new' };
  const { loading, notice } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(notice),
    selectedProfileId: loading.record.profiles[0]?.id ?? null,
    restoreOffer: null,
  });
  const calls = { armed: 0, selected: [] as (string | null)[] };
  const restore = createBackupRestore({
    ...deps,
    cell,
    keeper: createRecordKeeper(deps, cell, loading),
    selectProfile: (id) => {
      calls.selected.push(id);
      cell.set({ selectedProfileId: id });
    },
    loadedDamaged: loading.damaged,
    armRefresh: () => calls.armed++,
  });
  return { restore, cell, asked, calls, storage };
}

const lookups = (asked: string[]) => asked.filter((command) => command === LATEST_BACKUP_COMMAND);

describe('the backups brought back', () => {
  it.each([
    ['an empty store', undefined],
    ['an unreadable one', '{"profiles":"oops"}'],
  ])('offer the newest to %s once, and restore it on the user’s word only', async (_, stored) => {
    const { restore, cell, asked, calls } = setUp(stored, () => '2026-12-14');
    restore.lookForBackup();
    restore.lookForBackup();
    await settle();
    expect(lookups(asked)).toHaveLength(1);
    expect(cell.get().restoreOffer).toEqual({ date: '14/12/2026' });
    expect(cell.get().record.profiles).toEqual([]);
    restore.restoreBackup();
    restore.restoreBackup();
    expect(cell.get()).toMatchObject({ restoreOffer: null, error: RESTORED_MESSAGE });
    expect(cell.get().record).toMatchObject({ profiles: [brakko], autoRefreshMinutes: 30 });
    expect(calls).toEqual({ armed: 1, selected: ['p1'] });
  });

  it('are not looked for over a readable history, and a dismissed offer restores nothing', async () => {
    const held = setUp(JSON.stringify({ profiles: [nova], snapshots: [] }), () => '2026-12-14');
    held.restore.lookForBackup();
    await settle();
    expect(lookups(held.asked)).toEqual([]);

    const { restore, cell } = setUp(undefined, () => '2026-12-14');
    restore.lookForBackup();
    await settle();
    restore.dismissRestoreOffer();
    restore.restoreBackup();
    expect(cell.get()).toMatchObject({ restoreOffer: null, error: '' });
    expect(cell.get().record.profiles).toEqual([]);
  });

  it('ask before today’s backup is merged, and refuse one of another day', async () => {
    const stored = JSON.stringify({ profiles: [nova], snapshots: [], autoRefreshMinutes: 5 });
    const today = setUp(stored, localDay);
    const asked = await today.restore.restoreTodaysBackup();
    expect(asked.proposal?.declinedMessage).toBe(RESTORE_DECLINED_MESSAGE);
    expect(today.cell.get().record.profiles).toEqual([nova]);
    expect(asked.proposal?.accept().ok).toBe(true);
    expect(today.cell.get().record).toMatchObject({
      profiles: [nova, brakko],
      autoRefreshMinutes: 5,
    });
    expect(today.calls.armed).toBe(1);

    const yesterday = setUp(stored, (now) => localDay(now - 86_400_000));
    expect(await yesterday.restore.restoreTodaysBackup()).toEqual({
      ok: false,
      message: NO_TODAYS_BACKUP_MESSAGE,
    });
  });
});
