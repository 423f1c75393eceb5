import { describe, expect, it } from 'vitest';
import { BACKUP_COMMAND, START_BACKUP_DELAY_MS } from '../../../page/logic/backups.ts';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { SAVE_FAILED_MESSAGE } from '../../../page/logic/notices.ts';
import { createRecordKeeper, loadRecord } from '../../../page/logic/recordKeeper.ts';
import {
  SNAPSHOT_REFUSED_MESSAGE,
  STORAGE_FULL_MESSAGE,
  STORE_KEY,
  type SaveResult,
} from '../../../page/logic/store.ts';
import type { StoreRecord } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';
import { MemoryStorage } from './fixtures.ts';

const brakko = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };

/** The host's side of the backups: each one it is handed, as text. */
function backupHost() {
  const backups: string[] = [];
  const bridge: HostBridge = {
    invoke(command, args) {
      if (command === BACKUP_COMMAND) backups.push(String(args?.text));
      return Promise.resolve(null);
    },
  };
  return { bridge, backups };
}

function setUp(storage: MemoryStorage) {
  const clock = new FakeClock();
  clock.now = Date.UTC(2026, 11, 15, 9, 0, 0);
  const { bridge, backups } = backupHost();
  const deps = { storage, bridge, now: () => clock.now, timers: clock };
  const { loading, notice } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(notice),
    selectedProfileId: null,
    restoreOffer: null,
  });
  return { clock, backups, cell, keeper: createRecordKeeper(deps, cell, loading) };
}

function storing(text: string, limit = Infinity): MemoryStorage {
  const storage = new MemoryStorage(limit);
  storage.items.set(STORE_KEY, text);
  return storage;
}

describe('the record’s keeper', () => {
  it('writes nothing at start over a record stored complete, and backs it up after the delay, held while paused', () => {
    const text = JSON.stringify({ autoRefreshMinutes: 30, snapshots: [], profiles: [brakko] });
    const storage = storing(text);
    const { clock, backups, keeper } = setUp(storage);
    keeper.saveAtStart();
    keeper.saveAtStart();
    expect(storage.writes).toBe(0);
    clock.advance(START_BACKUP_DELAY_MS - 1);
    keeper.pauseBackups();
    clock.advance(10 * START_BACKUP_DELAY_MS);
    expect(backups).toEqual([]);
    keeper.resumeBackups();
    clock.advance(START_BACKUP_DELAY_MS);
    expect(backups.map((backup) => JSON.parse(backup) as StoreRecord)).toEqual([JSON.parse(text)]);
  });

  it('tells a trimmed save once, a refused snapshot every time, and a failed write', () => {
    const { cell, keeper } = setUp(new MemoryStorage());
    const record = cell.get().record;
    const errors: string[] = [];
    const results: SaveResult[] = [
      { status: 'trimmed', record, dropped: 3 },
      { status: 'trimmed', record, dropped: 3 },
      { status: 'refused', record },
      { status: 'refused', record },
      { status: 'failed', record },
    ];
    for (const result of results) {
      cell.set(alertOf(null));
      keeper.accept(result);
      errors.push(cell.get().error);
    }
    expect(errors).toEqual([
      STORAGE_FULL_MESSAGE,
      '',
      SNAPSHOT_REFUSED_MESSAGE,
      SNAPSHOT_REFUSED_MESSAGE,
      SAVE_FAILED_MESSAGE,
    ]);
  });

  it('leaves the record and the stored text as they were when a merged record does not fit', () => {
    const text = JSON.stringify({ profiles: [brakko], snapshots: [], autoRefreshMinutes: 15 });
    const storage = storing(text, text.length + 10);
    const { cell, keeper } = setUp(storage);
    const before = cell.get().record;
    const many = Array.from({ length: 20 }, (_, i) => ({ ...brakko, id: `p${i + 2}` }));
    expect(keeper.saveMerged({ ...before, profiles: [brakko, ...many] })).toBe('no-room');
    expect(cell.get().record).toBe(before);
    expect(storage.getItem(STORE_KEY)).toBe(text);
    expect(keeper.saveMerged({ ...before, autoRefreshMinutes: 5 })).toBeUndefined();
    expect(cell.get().record.autoRefreshMinutes).toBe(5);
  });
});
