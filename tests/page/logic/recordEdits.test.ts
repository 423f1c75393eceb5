import { describe, expect, it } from 'vitest';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { createRecordEdits } from '../../../page/logic/recordEdits.ts';
import { createRecordKeeper, loadRecord } from '../../../page/logic/recordKeeper.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import { FakeClock } from './fakeClock.ts';
import { MemoryStorage } from './fixtures.ts';

const brakko = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };

function setUp() {
  const clock = new FakeClock();
  const storage = new MemoryStorage();
  storage.items.set(STORE_KEY, JSON.stringify({ profiles: [brakko], snapshots: [] }));
  const deps = { storage, bridge: null, now: () => clock.now, timers: clock };
  const { loading } = loadRecord(deps);
  const cell = createStateCell({
    record: loading.record,
    busy: false,
    ...alertOf(null),
    selectedProfileId: 'p1',
    restoreOffer: null,
  });
  const told = { armed: 0, selected: [] as (string | null)[] };
  const edits = createRecordEdits({
    ...deps,
    randomUUID: () => 'p2',
    cell,
    keeper: createRecordKeeper(deps, cell, loading),
    refresher: {
      selectProfile: (id) => told.selected.push(id),
      arm: () => told.armed++,
    },
  });
  const stored = () => JSON.parse(storage.getItem(STORE_KEY) ?? '{}') as Record<string, unknown>;
  return { edits, cell, told, stored };
}

describe('the user’s own changes', () => {
  it('add a trimmed profile and select it, refuse a blank name, and select the next after a deletion', () => {
    const { edits, cell, told } = setUp();
    expect(edits.addProfile('   ')).toBe(false);
    expect(edits.addProfile('  Nova ', 'psn')).toBe(true);
    expect(cell.get().record.profiles.at(-1)).toMatchObject({ epicName: 'Nova', platform: 'psn' });
    edits.deleteProfile('p1');
    expect(cell.get().record.profiles.map((p) => p.id)).toEqual(['p2']);
    expect(told.selected).toEqual(['p2', 'p2']);
  });

  type Stored = Record<string, unknown>;
  it.each<[string, (edits: Edits) => void, number, (stored: Stored) => void]>([
    [
      'an interval of the list',
      (edits) => edits.setAutoRefreshMinutes(5),
      1,
      (stored) => expect(stored.autoRefreshMinutes).toBe(5),
    ],
    [
      'no interval off the list',
      (edits) => edits.setAutoRefreshMinutes(7),
      0,
      (stored) => expect(stored).not.toHaveProperty('autoRefreshMinutes'),
    ],
    [
      'quick refreshes off',
      (edits) => edits.setFastRefreshWhilePlaying(false),
      1,
      (stored) => expect(stored.fastRefreshWhilePlaying).toBe(false),
    ],
    [
      'rank alerts off',
      (edits) => edits.setRankAlerts(false),
      0,
      (stored) => expect(stored.rankAlerts).toBe(false),
    ],
  ])('store %s, re-arming the timer only when its pace moves', (_, change, armed, check) => {
    const { edits, told, stored } = setUp();
    change(edits);
    expect(told.armed).toBe(armed);
    check(stored());
  });
});

type Edits = ReturnType<typeof setUp>['edits'];
