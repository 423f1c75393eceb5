import { describe, expect, it } from 'vitest';
import { dashboardFigures } from '../../../page/logic/history.ts';
import {
  appendSnapshot,
  loadStore,
  loadStoreDetailed,
  MAX_SET_ASIDE,
  SET_ASIDE_INDEX_KEY,
  SET_ASIDE_PREFIX,
  MAX_SNAPSHOTS,
  newProfile,
  recordText,
  removeProfile,
  MAX_DROPPED_PER_SNAPSHOT,
  saveStore,
  saveWithSnapshot,
  STORAGE_QUOTA_ESTIMATE,
  STORE_KEY,
} from '../../../page/logic/store.ts';
import { PERIOD_KEYS, type Snapshot, type StoreRecord } from '../../../page/logic/types.ts';
import { line, MemoryStorage, snapshot } from './fixtures.ts';

function storageWith(text: string): MemoryStorage {
  const storage = new MemoryStorage();
  storage.items.set(STORE_KEY, text);
  return storage;
}

/** The texts set aside, oldest first. */
function setAsideCopies(storage: MemoryStorage): string[] {
  return [...storage.items.keys()]
    .filter((key) => key.startsWith(SET_ASIDE_PREFIX))
    .sort()
    .map((key) => storage.items.get(key) ?? '');
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

const alice = { id: 'a', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };
const bob = { id: 'b', epicName: 'Brakko', createdAt: '2026-12-02T10:00:00.000Z' };

describe('loadStore and saveStore', () => {
  it('starts from the defaults when nothing is stored, and writes them compactly', () => {
    const storage = new MemoryStorage();
    const record = loadStore(storage);
    expect(record).toEqual({ profiles: [], snapshots: [], autoRefreshMinutes: 15 });
    expect(saveStore(record, storage).status).toBe('saved');
    expect(storage.items.get(STORE_KEY)).toBe(
      '{"profiles":[],"snapshots":[],"autoRefreshMinutes":15}',
    );
  });

  it.each([
    ['a missing interval takes the default', '{"profiles":[]}', 15],
    ['a stored 0 stays 0', '{"autoRefreshMinutes":0}', 0],
    ['a stored 30 stays 30', '{"autoRefreshMinutes":30,"snapshots":[]}', 30],
  ])('%s', (_, text, minutes) => {
    const storage = storageWith(text);
    const record = loadStore(storage);
    expect(record.autoRefreshMinutes).toBe(minutes);
    saveStore(record, storage);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '')).toMatchObject({
      autoRefreshMinutes: minutes,
    });
    expect(setAsideCopies(storage)).toEqual([]);
  });

  it.each([
    [
      'a complete record, members in any order',
      '{"autoRefreshMinutes":5,"snapshots":[],"profiles":[]}',
      true,
    ],
    ['a record missing its interval', '{"profiles":[],"snapshots":[]}', false],
    [
      'a record with a profile of the wrong kind',
      '{"profiles":[1],"snapshots":[],"autoRefreshMinutes":5}',
      false,
    ],
    ['a text that is not JSON', '{"profiles":', false],
  ])('tells whether %s is read as it stands', (_, text, asStored) => {
    expect(loadStoreDetailed(storageWith(text)).asStored).toBe(asStored);
  });

  it('does not count the defaults of an empty store as stored', () => {
    expect(loadStoreDetailed(new MemoryStorage()).asStored).toBe(false);
  });

  it('carries unknown members through every later save', () => {
    const storage = storageWith('{"theme":{"accent":"#ff2d55"},"profiles":[],"__proto__":{"x":1}}');
    let record = loadStore(storage);
    record = { ...record, profiles: [alice] };
    saveStore(record, storage);
    saveStore(loadStore(storage), storage);
    const stored = JSON.parse(storage.getItem(STORE_KEY) ?? '');
    expect(stored.theme).toEqual({ accent: '#ff2d55' });
    expect(Object.hasOwn(stored, '__proto__')).toBe(true);
    expect(({} as { x?: unknown }).x).toBeUndefined();
  });

  it('writes numbers in the shortest form that reads back, texts as themselves', () => {
    const storage = new MemoryStorage();
    const kd = 16 / 19;
    const record: StoreRecord = {
      profiles: [{ ...alice, epicName: 'Élodie·ß' }],
      snapshots: [snapshot('a', '2026-12-01T10:00:00.000Z', { solo: line({ kd, kills: 16 }) })],
      autoRefreshMinutes: 15,
    };
    saveStore(record, storage);
    const text = storage.getItem(STORE_KEY) ?? '';
    expect(text).toContain('"kd":0.8421052631578947');
    expect(text).toContain('Élodie·ß');
    expect(text).not.toMatch(/\s/);
    expect(loadStore(storage)).toEqual(record);
  });

  it('writes exactly the JSON text of the record, also after snapshots were added', () => {
    const first = snapshot('a', '2026-12-01T10:00:00.000Z', { solo: line({ kd: 0.1 + 0.2 }) });
    const record = {
      note: 'à garder',
      profiles: [alice],
      snapshots: [first],
      autoRefreshMinutes: 5,
      dropped: undefined,
      more: [null, { deep: -0 }],
    } as StoreRecord;
    expect(recordText(record)).toBe(JSON.stringify(record));
    const next = appendSnapshot(record, snapshot('a', '2026-12-02T10:00:00.000Z', {}));
    expect(recordText(next)).toBe(JSON.stringify(next));
    const odd = {
      snapshots: [null, 3, first],
      profiles: [],
      autoRefreshMinutes: 0,
    } as unknown as StoreRecord;
    expect(recordText(odd)).toBe(JSON.stringify(odd));
  });

  it.each([
    [
      'already in compact form: nothing is written',
      '{"profiles":[],"snapshots":[],"autoRefreshMinutes":5}',
      0,
    ],
    [
      'spaced out: written compactly',
      '{ "profiles": [], "snapshots": [], "autoRefreshMinutes": 5 }',
      1,
    ],
    [
      "members in another order: written in the record's order",
      '{"autoRefreshMinutes":5,"profiles":[],"snapshots":[]}',
      1,
    ],
  ])('saving a record loaded from a text %s', (_case, text, writes) => {
    const storage = storageWith(text);
    expect(saveStore(loadStore(storage), storage).status).toBe('saved');
    expect(storage.writes).toBe(writes);
    expect(storage.getItem(STORE_KEY)).toBe(
      '{"profiles":[],"snapshots":[],"autoRefreshMinutes":5}',
    );
  });

  it('keeps the record readable when the storage itself cannot be read', () => {
    const storage = new MemoryStorage();
    storage.getItem = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    expect(loadStore(storage)).toEqual({ profiles: [], snapshots: [], autoRefreshMinutes: 15 });
    expect(loadStore(undefined).autoRefreshMinutes).toBe(15);
  });
});

describe('a malformed stored record', () => {
  it.each([
    ['text that is not JSON', '{"profiles":[{"id":"a"', {}],
    ['a list', '[1,2]', {}],
    ['a text', '"velkor"', {}],
    ['null', 'null', {}],
    [
      'profiles that is not a list',
      '{"profiles":{"a":1},"autoRefreshMinutes":5,"x":1}',
      { autoRefreshMinutes: 5, x: 1 },
    ],
    ['snapshots that is not a list', '{"snapshots":"none","profiles":[]}', {}],
    ['an interval that is a text', '{"autoRefreshMinutes":"15"}', { autoRefreshMinutes: 15 }],
    ['a negative interval', '{"autoRefreshMinutes":-5}', { autoRefreshMinutes: 15 }],
    [
      'a profile without a name',
      '{"profiles":[{"id":"a"},{"id":"b","epicName":"Ok"}]}',
      { profiles: [{ id: 'b', epicName: 'Ok' }] },
    ],
    [
      'a snapshot without modes',
      '{"snapshots":[{"id":"s","profileId":"a","capturedAt":"x"}]}',
      { snapshots: [] },
    ],
  ])('%s is set aside, then usable members and defaults replace it', (_, text, kept) => {
    const storage = storageWith(text);
    const record = loadStore(storage);
    expect(setAsideCopies(storage)).toEqual([text]);
    expect(record).toEqual({ profiles: [], snapshots: [], autoRefreshMinutes: 15, ...kept });
    expect(saveStore(record, storage).status).toBe('saved');
    expect(setAsideCopies(storage)).toEqual([text]);
  });

  it('is not overwritten at start when it could not be set aside, but is once the user changes something', () => {
    const storage = new MemoryStorage(Infinity, (key) =>
      key.startsWith(SET_ASIDE_PREFIX) ? new DOMException('full', 'QuotaExceededError') : undefined,
    );
    storage.items.set(STORE_KEY, 'not json');
    const record = loadStore(storage);
    expect(saveStore(record, storage).status).toBe('failed');
    expect(storage.getItem(STORE_KEY)).toBe('not json');
    saveStore({ ...record, profiles: [alice] }, storage);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').profiles).toEqual([alice]);
  });
});

describe('setting aside damaged records', () => {
  it('keeps the three latest copies, each under its own time, and says where the new one is', () => {
    const storage = new MemoryStorage();
    const keys: (string | undefined)[] = [];
    for (let day = 1; day <= MAX_SET_ASIDE + 1; day++) {
      storage.items.set(STORE_KEY, `damaged ${day}`);
      const loaded = loadStoreDetailed(storage, () => Date.UTC(2026, 11, day, 9));
      expect(loaded.damaged).toBe(true);
      keys.push(loaded.setAsideKey);
      saveStore(loaded.record, storage);
    }
    expect(keys[0]).toBe(`${SET_ASIDE_PREFIX}2026-12-01T09:00:00.000Z`);
    expect(setAsideCopies(storage)).toEqual(['damaged 2', 'damaged 3', 'damaged 4']);
    expect(JSON.parse(storage.items.get(SET_ASIDE_INDEX_KEY) ?? '')).toEqual(keys.slice(1));
  });

  it('writes nothing over a store it could not read, until the user changes something', () => {
    const storage = storageWith('{"profiles":[]}');
    const getItem = storage.getItem.bind(storage);
    let readable = false;
    storage.getItem = (key) => {
      if (!readable) throw new DOMException('denied', 'SecurityError');
      return getItem(key);
    };
    const loaded = loadStoreDetailed(storage);
    readable = true;
    expect(loaded.damaged).toBe(true);
    expect(saveStore(loaded.record, storage).status).toBe('failed');
    expect(storage.items.get(STORE_KEY)).toBe('{"profiles":[]}');
    expect(saveStore({ ...loaded.record, profiles: [alice] }, storage).status).toBe('saved');
  });

  it('never overwrites a copy made at the same instant', () => {
    const storage = new MemoryStorage();
    const at = () => Date.UTC(2026, 11, 1);
    for (const text of ['first', 'second']) {
      storage.items.set(STORE_KEY, text);
      loadStoreDetailed(storage, at);
    }
    expect(setAsideCopies(storage).sort()).toEqual(['first', 'second']);
  });

  it.each([
    ['nothing stored', null, false],
    ['a sound record', '{"profiles":[]}', false],
    ['a text that is not JSON', '{"profiles":[', true],
  ])('%s: damaged is %s', (_, text, damaged) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.items.set(STORE_KEY, text);
    const loaded = loadStoreDetailed(storage);
    expect(loaded.damaged).toBe(damaged);
    expect(loaded.setAsideKey !== undefined).toBe(damaged);
  });
});

describe('record operations', () => {
  const base: StoreRecord = deepFreeze({
    profiles: [alice, bob],
    snapshots: [
      snapshot('a', '2026-12-01T10:00:00.000Z', {}),
      snapshot('b', '2026-12-01T11:00:00.000Z', {}),
    ],
    autoRefreshMinutes: 15,
    extra: [1],
  });

  it('makes a profile with a fresh v4 id and the creation time', () => {
    const profile = newProfile('Brakko', { now: () => Date.UTC(2026, 11, 15, 8, 0, 0, 7) });
    expect(profile).toEqual({
      id: expect.stringMatching(
        /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
      ),
      epicName: 'Brakko',
      createdAt: '2026-12-15T08:00:00.007Z',
    });
    expect(newProfile('x').id).not.toBe(newProfile('x').id);
  });

  it('stamps lastRefresh with the capture time, also for empty modes, and leaves others alone', () => {
    const added = snapshot('b', '2026-12-03T09:15:00.123Z', {});
    const record = appendSnapshot(base, added);
    expect(record.profiles).toEqual([alice, { ...bob, lastRefresh: '2026-12-03T09:15:00.123Z' }]);
    expect(record.snapshots.at(-1)).toBe(added);
    expect(record.extra).toEqual([1]);
  });

  it('appends a snapshot of an unknown profile without touching any profile', () => {
    const record = appendSnapshot(base, snapshot('gone', '2026-12-03T09:15:00.000Z', {}));
    expect(record.profiles).toEqual(base.profiles);
    expect(record.snapshots).toHaveLength(3);
  });

  it('makes room past 2,000 without taking any profile’s first or latest snapshot', () => {
    const full: StoreRecord = {
      ...base,
      snapshots: Array.from({ length: MAX_SNAPSHOTS }, (_, i) =>
        snapshot(i === 0 ? 'b' : 'a', Date.UTC(2026, 0, 1) + i * 60_000, {
          solo: line({ kills: i }),
        }),
      ),
    };
    const added = snapshot('a', Date.UTC(2026, 5, 1), { solo: line({ kills: 5000 }) });
    const record = appendSnapshot(full, added);
    expect(record.snapshots).toHaveLength(MAX_SNAPSHOTS);
    // Bob's only snapshot and Alice's first stay; Alice's second, the oldest that may go, goes.
    expect(record.snapshots.slice(0, 3)).toEqual([
      full.snapshots[0],
      full.snapshots[1],
      full.snapshots[3],
    ]);
    expect(record.snapshots.at(-1)).toBe(added);
  });

  it('removes exactly the profile and its snapshots, not those of a namesake', () => {
    const record = removeProfile(base, 'a');
    expect(record.profiles).toEqual([bob]);
    expect(record.snapshots.map((s) => s.profileId)).toEqual(['b']);
    expect(record.extra).toEqual([1]);
  });
});

describe('unchanged refreshes', () => {
  const same = { solo: line({ kills: 10, matches: 5 }) };

  it('replace the latest of a run instead of piling up', () => {
    let record: StoreRecord = { profiles: [alice], snapshots: [], autoRefreshMinutes: 15 };
    const times = [0, 1, 2, 3].map((i) => Date.UTC(2026, 11, 1) + i * 900_000);
    const runs = times.map((time) => snapshot('a', time, same));
    for (const s of runs) record = appendSnapshot(record, s);
    expect(record.snapshots).toEqual([runs[0], runs[3]]);
    expect(record.profiles[0]?.lastRefresh).toBe(runs[3]?.capturedAt);
    const changed = snapshot('a', Date.UTC(2026, 11, 2), { solo: line({ kills: 11, matches: 6 }) });
    record = appendSnapshot(record, changed);
    expect(record.snapshots).toEqual([runs[0], runs[3], changed]);
  });

  it('keep two entries when only the latest repeats, and compare per profile', () => {
    const first = snapshot('a', '2026-12-01T00:00:00.000Z', same);
    const other = snapshot('b', '2026-12-01T00:10:00.000Z', same);
    const second = snapshot('a', '2026-12-01T00:15:00.000Z', same);
    let record: StoreRecord = {
      profiles: [alice, bob],
      snapshots: [first, other],
      autoRefreshMinutes: 15,
    };
    record = appendSnapshot(record, second);
    expect(record.snapshots).toEqual([first, other, second]);
  });

  it('give the same figures, for every mode and period, as a plain append', () => {
    const start = Date.UTC(2026, 0, 1);
    let deduplicated: StoreRecord = { profiles: [alice], snapshots: [], autoRefreshMinutes: 15 };
    const plain: Snapshot[] = [];
    // 60 days of 15-minute refreshes, the counters moving only once every 13 hours.
    for (let i = 0; i < 60 * 96; i++) {
      const kills = Math.floor(i / 52) * 7;
      const added = snapshot('a', start + i * 900_000, {
        solo: line({ kills, matches: kills / 7, wins: Math.floor(kills / 50), kd: kills / 3 }),
        ...(i > 300 ? { ranked: line({ rank: 'Or 1' }) } : {}),
      });
      plain.push(added);
      deduplicated = appendSnapshot(deduplicated, added);
    }
    expect(deduplicated.snapshots.length).toBeLessThan(300);
    for (const day of [0.5, 1, 3, 20, 45, 59.9, 61]) {
      const now = start + day * 86_400_000;
      const visible = (snapshots: readonly Snapshot[]) =>
        snapshots.filter((s) => Date.parse(s.capturedAt) <= now);
      for (const mode of ['solo', 'ranked', 'all'] as const) {
        for (const period of PERIOD_KEYS) {
          const input = { profileId: 'a', mode, period, now };
          const expected = dashboardFigures({ ...input, snapshots: visible(plain) });
          const actual = dashboardFigures({ ...input, snapshots: visible(deduplicated.snapshots) });
          expect(actual.line, `${mode} ${period} day ${day}`).toEqual(expected.line);
          expect(actual.buildingHistory).toBe(expected.buildingHistory);
        }
      }
    }
  });
});

/** Alice's record with `count` snapshots a minute apart, each a little different. */
function minuteHistory(count: number): StoreRecord {
  return {
    profiles: [alice],
    snapshots: Array.from({ length: count }, (_, i) =>
      snapshot('a', Date.UTC(2026, 0, 1) + i * 60_000, { solo: line({ kills: i, kd: i / 7 }) }),
    ),
    autoRefreshMinutes: 15,
  };
}

describe('a full local storage', () => {
  it('thins just enough to fit, keeping the first snapshot, and saves the rest', () => {
    const record = minuteHistory(300);
    const size = JSON.stringify(record).length;
    const storage = new MemoryStorage(Math.floor(size * 0.7));
    const result = saveStore(record, storage);
    expect(result.status).toBe('trimmed');
    const stored = JSON.parse(storage.getItem(STORE_KEY) ?? '');
    expect(stored).toEqual(result.record);
    const count = stored.snapshots.length;
    // A minute-apart history is too young to space out: the oldest after the first go.
    expect(result.record.snapshots).toEqual([
      record.snapshots[0],
      ...record.snapshots.slice(300 - count + 1),
    ]);
    const oneMore = {
      ...record,
      snapshots: [record.snapshots[0], ...record.snapshots.slice(300 - count)],
    };
    expect(JSON.stringify(oneMore).length).toBeGreaterThan(Math.floor(size * 0.7));
    expect(storage.writes).toBeLessThan(25);
  });

  it('leaves the stored text as it was when not even the profiles fit', () => {
    const storage = new MemoryStorage(40);
    storage.items.set(STORE_KEY, '{}');
    expect(saveStore(minuteHistory(5), storage).status).toBe('failed');
    expect(storage.getItem(STORE_KEY)).toBe('{}');
  });

  it('leaves the stored text as it was after any other refusal', () => {
    const storage = new MemoryStorage(Infinity, () => new DOMException('denied', 'SecurityError'));
    storage.items.set(STORE_KEY, '{"profiles":[]}');
    const record = minuteHistory(3);
    expect(saveStore(record, storage)).toEqual({ status: 'failed', record });
    expect(storage.getItem(STORE_KEY)).toBe('{"profiles":[]}');
    expect(storage.writes).toBe(1);
  });
});

describe('a snapshot that would not fit beside the history', () => {
  function withRank(size: number, at = Date.UTC(2026, 6, 1)): Snapshot {
    return snapshot('a', at, { ranked: line({ rank: 'D'.repeat(size) }) });
  }

  function storageHolding(record: StoreRecord, limit: number): MemoryStorage {
    const storage = new MemoryStorage(limit);
    storage.items.set(STORE_KEY, recordText(record));
    return storage;
  }

  it('is refused when it is larger than its share of the quota; nothing is written', () => {
    const record = minuteHistory(600);
    const storage = storageHolding(record, STORAGE_QUOTA_ESTIMATE);
    const text = storage.getItem(STORE_KEY);
    const writes = storage.writes;
    expect(saveWithSnapshot(record, withRank(5_500_000), storage)).toEqual({
      status: 'refused',
      record,
    });
    expect(storage.getItem(STORE_KEY)).toBe(text);
    expect(storage.writes).toBe(writes + 1);
  });

  it('fits while there is room, and the next one too large is refused (600, 601, 601)', () => {
    const storage = storageHolding(minuteHistory(600), STORAGE_QUOTA_ESTIMATE);
    const first = saveWithSnapshot(minuteHistory(600), withRank(2_700_000), storage);
    expect(first.status).toBe('saved');
    expect(first.record.snapshots).toHaveLength(601);
    const second = saveWithSnapshot(
      first.record,
      withRank(2_700_000, Date.UTC(2026, 6, 2)),
      storage,
    );
    expect(second).toEqual({ status: 'refused', record: first.record });
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').snapshots).toHaveLength(601);
  });

  it.each([
    ['one that needs a few of the earliest dropped is saved', 3, 'trimmed'],
    [
      'one that would push out more than the bound is refused',
      2 * MAX_DROPPED_PER_SNAPSHOT,
      'refused',
    ],
  ])('in a full storage, %s', (_, dropsNeeded, status) => {
    const record = minuteHistory(600);
    const each = recordText(minuteHistory(2)).length - recordText(minuteHistory(1)).length;
    const added = withRank(Math.max(dropsNeeded * each - 300, 1));
    const limit = recordText(record).length + 10;
    const storage = storageHolding(record, limit);
    const result = saveWithSnapshot(record, added, storage);
    expect(result.status).toBe(status);
    const stored = JSON.parse(storage.getItem(STORE_KEY) ?? '') as StoreRecord;
    expect(stored).toEqual(JSON.parse(recordText(result.record)));
    if (result.status === 'trimmed') {
      expect(result.dropped).toBeGreaterThanOrEqual(dropsNeeded - 1);
      expect(result.dropped).toBeLessThanOrEqual(dropsNeeded + 1);
      expect(result.record.snapshots.at(-1)).toBe(added);
    } else {
      expect(result.record).toBe(record);
    }
  });

  it('is saved as usual when the storage has room, whatever its length', () => {
    const record = minuteHistory(3);
    const result = saveWithSnapshot(record, withRank(300_000), new MemoryStorage());
    expect(result.status).toBe('saved');
    expect(result.record.snapshots).toHaveLength(4);
  });
});

describe('the refresh interval as loaded', () => {
  it.each([
    [0, 0],
    [5, 5],
    [60, 60],
    [1e-6, 15],
    [10, 15],
    [1440, 15],
  ])('a stored %s loads as %s, and the record is not called damaged for it', (stored, loaded) => {
    const storage = new MemoryStorage();
    const text = JSON.stringify({ profiles: [], snapshots: [], autoRefreshMinutes: stored });
    storage.items.set(STORE_KEY, text);
    const reading = loadStoreDetailed(storage);
    expect(reading.record.autoRefreshMinutes).toBe(loaded);
    expect(reading.damaged).toBe(false);
    // A replaced value is written back by the save at start.
    expect(reading.asStored).toBe(stored === loaded);
  });
});

describe('a new profile', () => {
  it.each([
    ['epic', undefined],
    ['psn', 'psn'],
    ['xbl', 'xbl'],
  ] as const)('added on %s stores the platform %s', (platform, stored) => {
    const profile = newProfile('Brakko', { randomUUID: () => 'p', now: () => 0 }, platform);
    expect(profile.platform).toBe(stored);
    expect(Object.hasOwn(profile, 'platform')).toBe(stored !== undefined);
  });
});

describe('a profile’s account id as loaded', () => {
  const ACCOUNT = '4735ce9132924caf8a5b17789b40f79c';
  const base = { id: 'a', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };
  it.each([
    ['an earlier record, without one', base, base, true],
    [
      'one of 32 hexadecimal digits',
      { ...base, accountId: ACCOUNT },
      { ...base, accountId: ACCOUNT },
      true,
    ],
    ['one that is no account id', { ...base, accountId: 'brakko' }, base, false],
    ['one that is not a text', { ...base, accountId: 7 }, base, false],
    [
      'a console name with its platform',
      { ...base, platform: 'psn', accountId: ACCOUNT },
      { ...base, platform: 'psn', accountId: ACCOUNT },
      true,
    ],
    ['a platform the page never offers', { ...base, platform: 'switch' }, base, false],
    ['a platform that is not a text', { ...base, platform: ['xbl'] }, base, false],
    [
      'both members wrong, the rest kept',
      { ...base, lastRefresh: '2026-12-02T10:00:00.000Z', accountId: 'x', platform: 1 },
      { ...base, lastRefresh: '2026-12-02T10:00:00.000Z' },
      false,
    ],
  ])('%s: kept as it may be, written back when changed', (_, stored, loaded, asStored) => {
    const storage = new MemoryStorage();
    storage.items.set(
      STORE_KEY,
      JSON.stringify({ profiles: [stored], snapshots: [], autoRefreshMinutes: 15 }),
    );
    const reading = loadStoreDetailed(storage);
    expect(reading.record.profiles).toEqual([loaded]);
    expect(reading.damaged).toBe(false);
    expect(reading.asStored).toBe(asStored);
  });
});
