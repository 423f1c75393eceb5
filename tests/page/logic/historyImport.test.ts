import { describe, expect, it } from 'vitest';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { createHistoryImport } from '../../../page/logic/historyImport.ts';
import { IMPORT_FULL_MESSAGE } from '../../../page/logic/notices.ts';
import { createRecordKeeper, loadRecord } from '../../../page/logic/recordKeeper.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import type { Profile, Snapshot, StoreRecord } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';
import { MemoryStorage } from './fixtures.ts';

const now = Date.UTC(2026, 11, 15, 9, 0, 0);
const brakko: Profile = { id: 'p1', epicName: 'Brakko', createdAt: '2026-06-01T10:00:00.000Z' };

function snapshotsOf(prefix: string, count: number, hoursAgo: number): Snapshot[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}${i}`,
    profileId: 'p1',
    capturedAt: new Date(now - (hoursAgo - i) * 3_600_000).toISOString(),
    modes: {},
  }));
}

function setUp(record: Partial<StoreRecord>, room = Infinity) {
  const clock = new FakeClock();
  clock.now = now;
  const storage = new MemoryStorage(room);
  storage.items.set(STORE_KEY, JSON.stringify({ profiles: [], snapshots: [], ...record }));
  let ids = 0;
  const deps = {
    storage,
    bridge: null,
    now: () => clock.now,
    timers: clock,
    randomUUID: () => `new${++ids}`,
  };
  const { loading } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(null),
    selectedProfileId: loading.record.profiles[0]?.id ?? null,
    restoreOffer: null,
  });
  const transfer = createHistoryImport({
    ...deps,
    cell,
    keeper: createRecordKeeper(deps, cell, loading),
    selectProfile: (id) => cell.set({ selectedProfileId: id }),
  });
  return { transfer, cell, storage };
}

describe('the history in and out as files', () => {
  it('imports an export into an empty record and selects its profile; a refused file changes nothing', () => {
    const source = setUp({ profiles: [brakko], snapshots: snapshotsOf('s', 3, 10) });
    const file = source.transfer.exportHistory();
    expect(file.name).toBe('velkor-historique-2026-12-15.json');

    const { transfer, cell, storage } = setUp({});
    const before = storage.getItem(STORE_KEY);
    expect(transfer.importHistory('{"profiles":[]}').ok).toBe(false);
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(transfer.importHistory(file.text).ok).toBe(true);
    expect(cell.get().record.snapshots.map((s) => s.id)).toEqual(['s0', 's1', 's2']);
    expect(cell.get().selectedProfileId).toBe('p1');
    expect(transfer.exportProfileCsv('p1')?.name).toMatch(/^velkor-Brakko-2026-12-15\.csv$/);
    expect(transfer.exportProfileCsv('gone')).toBeUndefined();
  });

  it('adds nothing, and says so, when the storage has no room for the merged record', () => {
    const file = setUp({ profiles: [brakko], snapshots: snapshotsOf('s', 3, 10) }).transfer;
    const { transfer, cell, storage } = setUp({}, 120);
    const before = storage.getItem(STORE_KEY);
    expect(transfer.importHistory(file.exportHistory().text)).toEqual({
      ok: false,
      message: IMPORT_FULL_MESSAGE,
    });
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(cell.get().record.profiles).toEqual([]);
    expect(cell.get().selectedProfileId).toBeNull();
  });
});
