import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import {
  BACKUP_COMMAND,
  createController,
  damagedRecordMessage,
  LATEST_BACKUP_COMMAND,
  NO_TODAYS_BACKUP_MESSAGE,
  NOTHING_TO_RESTORE_MESSAGE,
  OTHER_ACCOUNT_MESSAGE,
  RESTORED_MESSAGE,
  RESTORE_DECLINED_MESSAGE,
  SAVE_FAILED_MESSAGE,
  START_BACKUP_DELAY_MS,
  type ControllerDeps,
} from '../../../page/logic/controller.ts';
import {
  SNAPSHOT_REFUSED_MESSAGE,
  STORE_KEY,
  STORAGE_FULL_MESSAGE,
} from '../../../page/logic/store.ts';
import type { Profile, StoreRecord } from '../../../page/logic/types.ts';
import { ZERO_LINE } from '../../../page/logic/normalize.ts';
import { answerFor, MemoryStorage } from './fixtures.ts';

const MINUTE = 60_000;

type Handler = (args: Record<string, unknown> | undefined) => Promise<unknown>;

/** The host's bridge as the page sees it: answers by command, rejections as plain texts. */
class FakeHost implements HostBridge {
  readonly calls: [string, unknown][] = [];
  constructor(public handlers: Record<string, Handler> = {}) {}

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push([command, args]);
    const handler = this.handlers[command];
    return handler ? handler(args) : Promise.resolve(null);
  }

  /** The calls other than those of the user's data, which start may add. */
  get updateCalls(): [string, unknown][] {
    return this.calls.filter(([name]) => name.startsWith('plugin:'));
  }

  named(command: string): unknown[] {
    return this.calls.filter(([name]) => name === command).map(([, args]) => args);
  }
}

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const brakko: Profile = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };
const nova: Profile = { id: 'p2', epicName: 'Nova', createdAt: '2026-12-02T10:00:00.000Z' };
const kyra: Profile = { id: 'p3', epicName: 'Kyra', createdAt: '2026-12-03T10:00:00.000Z' };

function stored(profiles: Profile[], extra: Partial<StoreRecord> = {}): MemoryStorage {
  const storage = new MemoryStorage();
  storage.items.set(STORE_KEY, JSON.stringify({ profiles, snapshots: [], ...extra }));
  return storage;
}

function setUp(storage: MemoryStorage, host = new FakeHost(), deps: Partial<ControllerDeps> = {}) {
  host.handlers['fetch_stats'] ??= (args) =>
    Promise.resolve(answerFor((args as { username: string }).username));
  const controller = createController({ storage, bridge: host, ...deps });
  return { controller, host, storage };
}

function fetchedNames(host: FakeHost): unknown[] {
  return host.named('fetch_stats').map((args) => (args as { username: string }).username);
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 11, 15, 9, 0, 0) });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('start and the automatic refresh', () => {
  it('with no profile: writes the defaults, asks nothing, arms no timer', async () => {
    const { controller, host, storage } = setUp(new MemoryStorage());
    controller.start();
    await vi.advanceTimersByTimeAsync(60 * MINUTE);
    await controller.refresh();
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '')).toEqual({
      profiles: [],
      snapshots: [],
      autoRefreshMinutes: 15,
    });
    expect(host.named('fetch_stats')).toEqual([]);
    expect(controller.getState()).toMatchObject({
      busy: false,
      error: '',
      selectedProfileId: null,
    });
  });

  it('refreshes the first profile at once, then every full period', async () => {
    const { controller, host } = setUp(stored([brakko, nova]));
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
    const { record } = controller.getState();
    expect(record.snapshots).toHaveLength(1);
    expect(record.profiles[0]?.lastRefresh).toBe('2026-12-15T09:00:00.000Z');
    await vi.advanceTimersByTimeAsync(15 * MINUTE - 1);
    expect(fetchedNames(host)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchedNames(host)).toEqual(['Brakko', 'Brakko']);
  });

  it('restarts the timer when the interval changes, and stops it at 0', async () => {
    const { controller, host, storage } = setUp(stored([brakko]));
    controller.start();
    await vi.advanceTimersByTimeAsync(3 * MINUTE);
    controller.setAutoRefreshMinutes(5);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').autoRefreshMinutes).toBe(5);
    await vi.advanceTimersByTimeAsync(5 * MINUTE - 1);
    expect(fetchedNames(host)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchedNames(host)).toHaveLength(2);
    controller.setAutoRefreshMinutes(0);
    await vi.advanceTimersByTimeAsync(120 * MINUTE);
    expect(fetchedNames(host)).toHaveLength(2);
  });

  it('refreshes a newly selected profile at once and restarts the timer from there', async () => {
    const { controller, host } = setUp(stored([brakko, nova]));
    controller.start();
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    controller.selectProfile('p2');
    controller.selectProfile('p2');
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchedNames(host)).toEqual(['Brakko', 'Nova']);
    await vi.advanceTimersByTimeAsync(15 * MINUTE - 1);
    expect(fetchedNames(host)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchedNames(host)).toEqual(['Brakko', 'Nova', 'Nova']);
  });

  it('starts once, and after a teardown arms its timers again without a second start refresh', async () => {
    const { controller, host, storage } = setUp(stored([brakko]));
    controller.start();
    controller.start();
    controller.dispose();
    await vi.advanceTimersByTimeAsync(60 * MINUTE);
    expect(fetchedNames(host)).toHaveLength(1);
    const writes = storage.writes;
    controller.start();
    await vi.advanceTimersByTimeAsync(15 * MINUTE);
    expect(fetchedNames(host)).toHaveLength(2);
    expect(host.named('plugin:updater|check')).toHaveLength(1);
    expect(storage.writes).toBe(writes + 1);
  });
});

describe('a failed refresh', () => {
  it.each([
    [
      'a host rejection text',
      () => Promise.reject('Limite de requêtes atteinte.'),
      'Limite de requêtes atteinte.',
    ],
    ['an Error', () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    [
      'a value that is neither',
      () => Promise.reject({ code: 7 }),
      'Impossible d’actualiser les statistiques.',
    ],
    ['an empty text', () => Promise.reject(''), 'Impossible d’actualiser les statistiques.'],
    [
      'an answer holding an error',
      () => Promise.resolve({ data: 'x', error: 'Compte privé' }),
      'Compte privé',
    ],
  ])('shows %s in the alert and leaves the record alone', async (_, fetchStats, message) => {
    const { controller } = setUp(stored([brakko]), new FakeHost({ fetch_stats: fetchStats }));
    const before = controller.getState().record;
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ error: message, busy: false });
    expect(controller.getState().record).toBe(before);
  });

  it('is cleared by the next refresh and by dismissing the alert', async () => {
    let fail = true;
    const host = new FakeHost({
      fetch_stats: () => (fail ? Promise.reject('Hors ligne') : Promise.resolve({})),
    });
    const { controller } = setUp(stored([brakko]), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    controller.dismissError();
    expect(controller.getState().error).toBe('');
    await controller.refresh();
    expect(controller.getState().error).toBe('Hors ligne');
    fail = false;
    const pending = controller.refresh();
    expect(controller.getState()).toMatchObject({ error: '', busy: true });
    await pending;
  });
});

describe('a refresh', () => {
  it('appends an empty snapshot like any other and shows no error', async () => {
    const host = new FakeHost({ fetch_stats: () => Promise.resolve({ message: 'ok' }) });
    const { controller, storage } = setUp(stored([brakko]), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    const { record, error } = controller.getState();
    expect(record.snapshots).toEqual([
      {
        id: expect.any(String),
        profileId: 'p1',
        capturedAt: '2026-12-15T09:00:00.000Z',
        modes: {},
      },
    ]);
    expect(record.profiles[0]?.lastRefresh).toBe('2026-12-15T09:00:00.000Z');
    expect(error).toBe('');
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '')).toEqual(record);
  });

  it('applies overlapping results to the record as it is when each completes', async () => {
    const answers = [deferred(), deferred(), deferred()];
    let next = 0;
    const host = new FakeHost({
      fetch_stats: () => (answers[next++] as { promise: Promise<unknown> }).promise,
    });
    const { controller } = setUp(stored([brakko]), host);
    controller.start();
    const second = controller.refresh();
    expect(controller.addProfile('Nova')).toBe(true);
    // The first refreshes wait for the host's word on the source.
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchedNames(host)).toEqual(['Brakko', 'Brakko', 'Nova']);
    const busy: boolean[] = [];
    controller.subscribe(() => busy.push(controller.getState().busy));

    answers[2]?.resolve({ stats: { solo: { kills: 3 } } });
    await vi.advanceTimersByTimeAsync(0);
    answers[0]?.resolve({ stats: { solo: { kills: 1 } } });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().busy).toBe(true);
    answers[1]?.resolve({ stats: { solo: { kills: 2 } } });
    await second;

    const { record } = controller.getState();
    expect(record.profiles.map((p) => p.epicName)).toEqual(['Brakko', 'Nova']);
    expect(record.snapshots.map((s) => s.modes.solo?.kills)).toEqual([3, 1, 2]);
    expect(busy.at(-1)).toBe(false);
    expect(busy.slice(0, -1).every(Boolean)).toBe(true);
  });

  it('ending after its profile was deleted still appends its snapshot', async () => {
    const answer = deferred();
    const host = new FakeHost({ fetch_stats: () => answer.promise });
    const { controller } = setUp(stored([brakko]), host);
    controller.start();
    controller.deleteProfile('p1');
    answer.resolve({ stats: { solo: { kills: 4 } } });
    await vi.advanceTimersByTimeAsync(0);
    const { record } = controller.getState();
    expect(record.profiles).toEqual([]);
    expect(record.snapshots.map((s) => s.profileId)).toEqual(['p1']);
  });

  it('tells the user once that old snapshots were dropped to fit a full storage', async () => {
    let kills = 0;
    const host = new FakeHost({
      fetch_stats: () => Promise.resolve({ stats: { solo: { kills: ++kills, matches: 90 } } }),
    });
    const { controller, storage } = setUp(new MemoryStorage(1_500), host);
    controller.addProfile('Brakko');
    const errors: string[] = [];
    for (let i = 0; i < 12; i++) {
      await controller.refresh();
      errors.push(controller.getState().error);
      if (i === 8) controller.dismissError();
    }
    const firstNotice = errors.indexOf(STORAGE_FULL_MESSAGE);
    expect(firstNotice).toBeGreaterThan(0);
    expect(errors.slice(firstNotice, 9).every((error) => error === STORAGE_FULL_MESSAGE)).toBe(
      true,
    );
    expect(errors.slice(9)).toEqual(['', '', '']);
    const { record } = controller.getState();
    expect(record.snapshots.at(-1)?.modes.solo?.kills).toBe(kills);
    expect(record.snapshots.length).toBeLessThan(kills / 2);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '')).toEqual(record);
  });

  it('keeps the storage notice of the start-up save through the first refresh', async () => {
    const profiles = [brakko];
    const storage = stored(profiles, {
      snapshots: Array.from({ length: 40 }, (_, i) => ({
        id: `s${i}`,
        profileId: 'p1',
        capturedAt: new Date(Date.UTC(2026, 10, 1) + i * MINUTE).toISOString(),
        modes: {
          solo: {
            kills: i,
            wins: 0,
            matches: i,
            kd: i,
            winRate: 0,
            minutesPlayed: 0,
            avgPlacement: 0,
            avgDamage: 0,
          },
        },
      })),
    });
    const text = storage.getItem(STORE_KEY) ?? '';
    const full = new MemoryStorage(text.length - 200);
    full.items.set(STORE_KEY, text);
    const { controller } = setUp(full);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().error).toBe(STORAGE_FULL_MESSAGE);
    expect(controller.getState().record.snapshots.length).toBeLessThan(41);
  });
});

describe('profiles', () => {
  it('adds a trimmed profile, saves it, selects it and refreshes it; refuses a blank name', async () => {
    const { controller, host, storage } = setUp(stored([brakko]));
    controller.start();
    const before = controller.getState();
    expect(controller.addProfile('   ')).toBe(false);
    expect(controller.getState()).toBe(before);
    expect(controller.addProfile('  Nova Prime ')).toBe(true);
    const { record, selectedProfileId } = controller.getState();
    expect(record.profiles.at(-1)).toMatchObject({ epicName: 'Nova Prime', id: selectedProfileId });
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').profiles).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchedNames(host)).toEqual(['Brakko', 'Nova Prime']);
  });

  it.each([
    ['the selected one, first in list', 'p1', 'p1', 'p2'],
    ['the selected one, later in list', 'p2', 'p2', 'p1'],
    ['another one', 'p1', 'p3', 'p1'],
  ])('deleting %s leaves the right selection', async (_, selected, deleted, expected) => {
    const { controller, host } = setUp(stored([brakko, nova, kyra]));
    controller.start();
    controller.selectProfile(selected);
    await vi.advanceTimersByTimeAsync(0);
    const asked = fetchedNames(host).length;
    controller.deleteProfile(deleted);
    await vi.advanceTimersByTimeAsync(0);
    const state = controller.getState();
    expect(state.selectedProfileId).toBe(expected);
    expect(state.record.profiles.map((p) => p.id)).not.toContain(deleted);
    expect(fetchedNames(host).length - asked).toBe(selected === deleted ? 1 : 0);
  });

  it('deleting the only profile leaves none selected and stops the timer', async () => {
    const { controller, host } = setUp(stored([brakko]));
    controller.start();
    controller.deleteProfile('p1');
    await vi.advanceTimersByTimeAsync(60 * MINUTE);
    expect(controller.getState().selectedProfileId).toBeNull();
    expect(fetchedNames(host)).toEqual(['Brakko']);
  });
});

describe('the update at start', () => {
  const handle = { rid: 7, currentVersion: '0.1.4', version: '0.2.0', date: null, body: null };

  it.each([
    ['no update', () => Promise.resolve(null), []],
    ['a failing check', () => Promise.reject('offline'), []],
    [
      'an update',
      () => Promise.resolve(handle),
      ['plugin:updater|download_and_install', 'plugin:process|restart'],
    ],
  ])('with %s, 2,500 ms after start, asks nothing of the user', async (_, check, after) => {
    const host = new FakeHost({ 'plugin:updater|check': check });
    const { controller } = setUp(new MemoryStorage(), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(2499);
    expect(host.updateCalls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.updateCalls.map(([command]) => command)).toEqual([
      'plugin:updater|check',
      ...after,
    ]);
    if (after.length) expect(host.updateCalls[1]?.[1]).toEqual({ rid: 7 });
    expect(controller.getState().error).toBe('');
  });

  it('does not restart after a failed installation', async () => {
    const host = new FakeHost({
      'plugin:updater|check': () => Promise.resolve(handle),
      'plugin:updater|download_and_install': () => Promise.reject('signature invalide'),
    });
    setUp(new MemoryStorage(), host).controller.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.named('plugin:process|restart')).toEqual([]);
  });

  it('does not check when torn down before the delay ends, nor outside the host', async () => {
    const host = new FakeHost();
    const { controller } = setUp(new MemoryStorage(), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(2000);
    controller.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.updateCalls).toEqual([]);

    const fetch = vi.fn<typeof globalThis.fetch>();
    createController({ storage: new MemoryStorage(), bridge: null, fetch }).start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('state for the views', () => {
  it('keeps the same state object until something changes and tells subscribers', async () => {
    const { controller } = setUp(stored([brakko, nova]));
    const listener = vi.fn();
    const unsubscribe = controller.subscribe(listener);
    const first = controller.getState();
    expect(controller.getState()).toBe(first);
    controller.selectProfile('p1');
    expect(controller.getState()).toBe(first);
    expect(listener).not.toHaveBeenCalled();
    controller.selectProfile('p2');
    expect(controller.getState()).not.toBe(first);
    expect(listener).toHaveBeenCalled();
    unsubscribe();
    listener.mockClear();
    await controller.refresh();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('a snapshot the storage cannot take', () => {
  it('is left out with an alert each time; the record and the stored text stay as they were', async () => {
    // Full for any text holding the new figures, however many earlier snapshots go.
    const storage = new MemoryStorage(Infinity, () => undefined);
    storage.setItem = function (key: string, value: string) {
      this.writes++;
      if (value.includes('"kills":4242')) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      this.items.set(key, value);
    };
    storage.items.set(STORE_KEY, JSON.stringify({ profiles: [brakko], snapshots: [] }));
    const host = new FakeHost({
      fetch_stats: () => Promise.resolve({ stats: { solo: { kills: 4242 } } }),
    });
    const { controller } = setUp(storage, host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    const { record } = controller.getState();
    const text = storage.getItem(STORE_KEY);
    expect(controller.getState().error).toBe(SNAPSHOT_REFUSED_MESSAGE);
    expect(record.snapshots).toEqual([]);
    expect(record.profiles[0]?.lastRefresh).toBeUndefined();

    controller.dismissError();
    await controller.refresh();
    expect(controller.getState()).toMatchObject({ error: SNAPSHOT_REFUSED_MESSAGE, busy: false });
    expect(controller.getState().record).toBe(record);
    expect(storage.getItem(STORE_KEY)).toBe(text);
  });
});

describe('an answer with an enormous text', () => {
  // Engines give an origin's local storage about 5 MiB of text.
  const QUOTA = 5 * 1024 * 1024;

  function history(count: number): MemoryStorage {
    const storage = new MemoryStorage(QUOTA);
    const snapshots = Array.from({ length: count }, (_, i) => ({
      id: `h${i}`,
      profileId: 'p1',
      capturedAt: new Date(Date.UTC(2026, 0, 1) + i * 3_600_000).toISOString(),
      modes: {
        solo: { ...ZERO_LINE, kills: i, matches: 2 * i },
        ranked: { ...ZERO_LINE, rank: 'Or 1' },
      },
    }));
    storage.items.set(
      STORE_KEY,
      JSON.stringify({ profiles: [brakko], snapshots, autoRefreshMinutes: 0 }),
    );
    return storage;
  }

  function rankedAnswer(divisionName: string) {
    return {
      stats: { solo: { kills: 900, matches: 1300 } },
      ranked: { modes: [{ rankingType: 'ranked-br-combined', currentDivision: { divisionName } }] },
    };
  }

  it.each([
    ['5.5 million characters, once', 5_500_000, 1],
    ['2.7 million characters, twice', 2_700_000, 2],
  ])('never costs the stored history: a rank of %s', async (_, size, refreshes) => {
    const answer = rankedAnswer('D'.repeat(size));
    const host = new FakeHost({ fetch_stats: () => Promise.resolve(answer) });
    const { controller, storage } = setUp(history(600), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 1; i < refreshes; i++) await controller.refresh();

    const { record } = controller.getState();
    expect(record.snapshots).toHaveLength(600 + refreshes);
    expect(record.snapshots.slice(0, 600).map((s) => s.id)).toEqual(
      Array.from({ length: 600 }, (_, i) => `h${i}`),
    );
    const stored = JSON.parse(storage.getItem(STORE_KEY) ?? '') as StoreRecord;
    expect(stored.snapshots).toHaveLength(600 + refreshes);
    expect(stored.snapshots.at(-1)?.modes.ranked?.rank?.length).toBeLessThanOrEqual(300);
  });
});

describe('the user’s data', () => {
  const backupText = JSON.stringify({
    profiles: [brakko],
    snapshots: [{ id: 's1', profileId: 'p1', capturedAt: '2026-12-10T10:00:00.000Z', modes: {} }],
    autoRefreshMinutes: 30,
  });

  it('backs up the saved record at most once a day, and never an empty one', async () => {
    const empty = setUp(new MemoryStorage());
    empty.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    empty.controller.setAutoRefreshMinutes(5);
    expect(empty.host.named(BACKUP_COMMAND)).toEqual([]);

    const { controller, host } = setUp(stored([brakko]));
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    await controller.refresh();
    const backups = host.named(BACKUP_COMMAND) as { text: string }[];
    expect(backups).toHaveLength(1);
    // The refresh at start saved first: its record, with one snapshot, is the day's backup.
    const backedUp = JSON.parse(backups[0]?.text ?? '') as StoreRecord;
    expect(backedUp.profiles.map(({ id }) => id)).toEqual(['p1']);
    expect(backedUp.snapshots).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(24 * 60 * MINUTE);
    expect(host.named(BACKUP_COMMAND)).toHaveLength(2);
    const [first, second] = (host.named(BACKUP_COMMAND) as { text: string }[]).map(
      ({ text }) => (JSON.parse(text) as StoreRecord).snapshots.length,
    );
    expect(second).toBeGreaterThan(first ?? Infinity);
  });

  it('backs up the record as loaded some time after start, unless a change backed up first', async () => {
    const pending = new FakeHost({ fetch_stats: () => deferred().promise });
    const quiet = setUp(stored([brakko]), pending);
    quiet.controller.start();
    await vi.advanceTimersByTimeAsync(START_BACKUP_DELAY_MS - 1);
    expect(pending.named(BACKUP_COMMAND)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const [loaded] = pending.named(BACKUP_COMMAND) as { text: string }[];
    expect(loaded?.text).toBe(quiet.storage.getItem(STORE_KEY));

    const { controller, host } = setUp(stored([brakko]));
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named(BACKUP_COMMAND)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(START_BACKUP_DELAY_MS);
    expect(host.named(BACKUP_COMMAND)).toHaveLength(1);
  });

  it('writes nothing at start over a record stored complete, and still backs it up', async () => {
    const host = new FakeHost({ fetch_stats: () => deferred().promise });
    const storage = new MemoryStorage();
    // Not the order the page writes in: only a save would change the text.
    const text = JSON.stringify({ autoRefreshMinutes: 30, snapshots: [], profiles: [brakko] });
    storage.items.set(STORE_KEY, text);
    const { controller } = setUp(storage, host);
    controller.start();
    await vi.advanceTimersByTimeAsync(START_BACKUP_DELAY_MS);
    expect(storage.writes).toBe(0);
    expect(storage.getItem(STORE_KEY)).toBe(text);
    const [backup] = host.named(BACKUP_COMMAND) as { text: string }[];
    expect(JSON.parse(backup?.text ?? '')).toEqual(JSON.parse(text));
  });

  it('keeps the start backup across a dispose and a new start, and makes it once', async () => {
    const host = new FakeHost({ fetch_stats: () => deferred().promise });
    const { controller } = setUp(stored([brakko]), host);
    controller.start();
    controller.dispose();
    await vi.advanceTimersByTimeAsync(START_BACKUP_DELAY_MS);
    expect(host.named(BACKUP_COMMAND)).toEqual([]);
    controller.start();
    await vi.advanceTimersByTimeAsync(2 * START_BACKUP_DELAY_MS);
    expect(host.named(BACKUP_COMMAND)).toHaveLength(1);
  });

  it.each([
    ['an empty store', () => new MemoryStorage()],
    ['an unreadable store', () => stored([], { profiles: 'oops' as never })],
  ])('with %s, offers the newest backup and restores it only when asked', async (_, storage) => {
    const host = new FakeHost({
      [LATEST_BACKUP_COMMAND]: () => Promise.resolve({ date: '2026-12-14', text: backupText }),
    });
    const { controller } = setUp(storage(), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().restoreOffer).toEqual({ date: '14/12/2026' });
    expect(controller.getState().record.profiles).toEqual([]);
    controller.restoreBackup();
    const { record, restoreOffer, selectedProfileId, error } = controller.getState();
    expect(restoreOffer).toBeNull();
    expect(error).toBe(RESTORED_MESSAGE);
    expect(record.profiles.map((p) => p.epicName)).toEqual(['Brakko']);
    expect(record.snapshots.map((s) => s.id)).toEqual(['s1']);
    expect(record.autoRefreshMinutes).toBe(30);
    expect(selectedProfileId).toBe('p1');
  });

  it('asks for no backup when the store holds a history, and offers none that is empty', async () => {
    const full = setUp(stored([brakko]));
    full.controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(full.host.named(LATEST_BACKUP_COMMAND)).toEqual([]);

    const host = new FakeHost({
      [LATEST_BACKUP_COMMAND]: () =>
        Promise.resolve({ date: '2026-12-14', text: '{"profiles":[],"snapshots":[]}' }),
    });
    const { controller } = setUp(new MemoryStorage(), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named(LATEST_BACKUP_COMMAND)).toHaveLength(1);
    expect(controller.getState().restoreOffer).toBeNull();
  });

  it('tells where a damaged record was set aside, and the first refresh keeps the notice', async () => {
    const storage = stored([brakko], { autoRefreshMinutes: 'x' as never });
    const { controller } = setUp(storage);
    const error = controller.getState().error;
    expect(error).toBe(damagedRecordMessage('velkor:data:v1:corrupt:2026-12-15T09:00:00.000Z'));
    expect(error).toContain('mis de côté');
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().error).toBe(error);
  });

  it('shows a French alert when even a trimmed record cannot be written', () => {
    const storage = new MemoryStorage(Infinity, (key) =>
      key === STORE_KEY ? new DOMException('full', 'QuotaExceededError') : undefined,
    );
    const { controller } = setUp(storage);
    controller.start();
    expect(controller.getState().error).toBe(SAVE_FAILED_MESSAGE);
  });

  it('imports an export file into the record and says what was added; a bad file changes nothing', () => {
    const source = setUp(stored([brakko])).controller;
    const file = source.exportHistory();
    expect(file.name).toBe('velkor-historique-2026-12-15.json');

    const { controller, storage } = setUp(stored([{ ...nova, epicName: 'BRAKKO' }]));
    controller.start();
    const before = storage.getItem(STORE_KEY);
    expect(controller.importHistory('{"profiles":[]}').ok).toBe(false);
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(controller.importHistory(file.text)).toEqual({
      ok: true,
      message:
        'Import terminé : rien de nouveau, tout l’historique de ce fichier est déjà présent.',
    });
    expect(controller.getState().record.profiles).toHaveLength(1);
  });
});

describe('the account behind a profile', () => {
  const MINE = '4735ce9132924caf8a5b17789b40f79c';
  const OTHER = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';
  const answer = (kills: number, id?: string) => ({
    data: {
      ...(id === undefined ? {} : { account: { id, name: 'Brakko' } }),
      stats: { solo: { kills, matches: 2 * kills } },
    },
  });

  it('is the one of its first stored answer; an answer for another is refused, nothing stored', async () => {
    const answers = [
      answer(1, 'not-an-account-id'),
      answer(2, MINE),
      answer(3, OTHER),
      answer(4),
      answer(5, MINE.toUpperCase()),
    ];
    let next = 0;
    const host = new FakeHost({ fetch_stats: () => Promise.resolve(answers[next++]) });
    const { controller, storage } = setUp(stored([brakko]), host);
    const accountOf = () => controller.getState().record.profiles[0]?.accountId;
    const kills = () => controller.getState().record.snapshots.map((s) => s.modes.solo?.kills);

    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(accountOf()).toBeUndefined();
    await controller.refresh();
    expect(accountOf()).toBe(MINE);
    const before = storage.getItem(STORE_KEY);

    await controller.refresh();
    expect(controller.getState().error).toBe(OTHER_ACCOUNT_MESSAGE);
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(kills()).toEqual([1, 2]);

    await controller.refresh();
    await controller.refresh();
    expect(controller.getState().error).toBe('');
    expect(kills()).toEqual([1, 2, 4, 5]);
    expect(accountOf()).toBe(MINE);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').profiles[0].accountId).toBe(MINE);
  });
});

describe('players followed through their names', () => {
  const MINE = '4735ce9132924caf8a5b17789b40f79c';
  /** The backend's answer for MINE under `name`, its ranked division `rank`. */
  const mine = (name: string, kills = 10, rank?: string) => ({
    data: {
      account: { id: MINE, name },
      stats: { solo: { kills, matches: 20 } },
    },
    ...(rank === undefined
      ? {}
      : {
          ranked: {
            modes: [{ rankingType: 'ranked-br-combined', currentDivision: { divisionName: rank } }],
          },
        }),
  });

  it('asks by id once the account is known, and follows a rename with the whole history', async () => {
    let name = 'Brakko';
    const host = new FakeHost({ fetch_stats: () => Promise.resolve(mine(name)) });
    const { controller, storage } = setUp(stored([brakko]), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    name = 'Corbeau';
    await controller.refresh();
    expect(host.named('fetch_stats')).toEqual([
      { username: 'Brakko' },
      { username: 'Brakko', accountId: MINE },
    ]);
    const state = controller.getState();
    expect(state.record.profiles).toEqual([
      { ...brakko, epicName: 'Corbeau', accountId: MINE, lastRefresh: expect.any(String) },
    ]);
    expect(state.record.snapshots.map((snapshot) => snapshot.profileId)).toEqual(['p1', 'p1']);
    expect(state.error).toBe(
      'Ce joueur s’appelle désormais « Corbeau » (auparavant « Brakko ») : son profil et son historique suivent son nouveau nom.',
    );
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').profiles[0].epicName).toBe('Corbeau');
    // Said once: the next refresh under the same name says nothing more.
    controller.dismissError();
    await controller.refresh();
    expect(controller.getState().error).toBe('');
    expect(host.named('fetch_stats').at(-1)).toEqual({ username: 'Corbeau', accountId: MINE });
  });

  it('leads a name added again for a followed account back to its profile', async () => {
    const followed = { ...brakko, epicName: 'Corbeau', accountId: MINE };
    const host = new FakeHost({ fetch_stats: () => Promise.resolve(mine('Corbeau', 30)) });
    const { controller } = setUp(stored([followed]), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    // An old name of the same player, as the user still knows it.
    expect(controller.addProfile(' Brakko ')).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    const state = controller.getState();
    expect(state.record.profiles.map((p) => p.id)).toEqual(['p1']);
    expect(state.selectedProfileId).toBe('p1');
    expect(state.record.snapshots.map((snapshot) => snapshot.profileId)).toEqual(['p1', 'p1']);
    expect(state.error).toBe(
      'Ce joueur est déjà suivi sous le nom « Corbeau » : son profil est sélectionné.',
    );
    // The followed profile was not asked again for being selected.
    expect(host.named('fetch_stats')).toHaveLength(2);
  });

  it('looks a console name up on its platform, then follows the account by id', async () => {
    const host = new FakeHost({ fetch_stats: () => Promise.resolve(mine('Corbeau')) });
    const { controller } = setUp(stored([]), host, { randomUUID: () => 'new' });
    controller.start();
    expect(controller.addProfile('Brak_PS', 'psn')).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    await controller.refresh();
    expect(host.named('fetch_stats')).toEqual([
      { username: 'Brak_PS', platform: 'psn' },
      { username: 'Corbeau', accountId: MINE },
    ]);
    expect(controller.getState().record.profiles[0]).toMatchObject({
      epicName: 'Corbeau',
      platform: 'psn',
      accountId: MINE,
    });
  });

  it('tells a promotion, a demotion and a new best on the desktop, unless turned off', async () => {
    const ranks = [
      'Or I · 50 %',
      'Or II · 10 %',
      'Or II · 60 %',
      'Or I · 90 %',
      'Or III',
      'Platine I',
    ];
    let next = 0;
    const host = new FakeHost({
      fetch_stats: () => Promise.resolve(mine('Brakko', next, ranks[next++])),
    });
    const { controller, storage } = setUp(stored([brakko]), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 1; i < 5; i++) await controller.refresh();
    expect(host.named('show_notification')).toEqual([
      {
        title: 'Nouveau record de rang · Brakko',
        body: 'Brakko atteint Or II, sa meilleure division de la saison.',
      },
      { title: 'Rétrogradation · Brakko', body: 'Brakko redescend en Or I.' },
      {
        title: 'Nouveau record de rang · Brakko',
        body: 'Brakko atteint Or III, sa meilleure division de la saison.',
      },
    ]);
    controller.setRankAlerts(false);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').rankAlerts).toBe(false);
    await controller.refresh();
    expect(host.named('show_notification')).toHaveLength(3);
    controller.setRankAlerts(true);
    expect(Object.hasOwn(JSON.parse(storage.getItem(STORE_KEY) ?? ''), 'rankAlerts')).toBe(false);
  });
});

describe('today’s backup in the settings', () => {
  /** The host names its backups after the local day. */
  function day(time: number): string {
    const date = new Date(time);
    const two = (n: number) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  }
  const mine = {
    id: 's1',
    profileId: 'p1',
    capturedAt: '2026-12-14T10:00:00.000Z',
    modes: { solo: { ...ZERO_LINE, kills: 4 } },
  };
  const backupText = JSON.stringify({
    profiles: [brakko, nova],
    snapshots: [mine, { ...mine, id: 's2', profileId: 'p2' }],
    autoRefreshMinutes: 60,
  });

  function withBackup(date: string, text = backupText) {
    const host = new FakeHost({
      fetch_stats: () => deferred().promise,
      [LATEST_BACKUP_COMMAND]: () => Promise.resolve({ date, text }),
    });
    const storage = stored([brakko], { snapshots: [mine] as never, autoRefreshMinutes: 5 });
    return setUp(storage, host);
  }

  it('is offered with a store that holds a history, and merged in only once the user agrees', async () => {
    const { controller, storage } = withBackup(day(Date.now()));
    controller.start();
    expect(controller.keepsBackups()).toBe(true);
    const date = new Date().toLocaleDateString('fr-FR');
    const before = storage.getItem(STORE_KEY);

    const asked = await controller.restoreTodaysBackup();
    expect(asked.proposal?.text).toBe(
      `Ce que la sauvegarde du ${date} contient et qui manque à l’historique actuel y sera ajouté (1 profil et 1 relevé) ; rien de l’historique actuel n’est retiré ni remplacé. Voulez-vous la restaurer ?`,
    );
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(asked.proposal?.declinedMessage).toBe(RESTORE_DECLINED_MESSAGE);

    expect(asked.proposal?.accept()).toEqual({
      ok: true,
      message: `Sauvegarde du ${date} restaurée : 1 profil ajouté, 1 relevé ajouté, 1 relevé déjà présent.`,
    });
    const record = JSON.parse(storage.getItem(STORE_KEY) ?? '') as StoreRecord;
    expect(record.profiles.map((p) => p.epicName)).toEqual(['Brakko', 'Nova']);
    expect(record.snapshots.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(record.autoRefreshMinutes).toBe(5);
    expect(await controller.restoreTodaysBackup()).toEqual({
      ok: false,
      message: NOTHING_TO_RESTORE_MESSAGE,
    });
  });

  it.each([
    ['of yesterday', () => day(Date.now() - 86_400_000)],
    ['dated in the future', () => '2099-12-31'],
    ['with a day that is no date', () => 'demain'],
  ])('is not offered for a backup %s', async (_, date) => {
    const { controller } = withBackup(date());
    expect(await controller.restoreTodaysBackup()).toEqual({
      ok: false,
      message: NO_TODAYS_BACKUP_MESSAGE,
    });
  });

  it('a backup dated in the future is not offered to an empty store either', async () => {
    const host = new FakeHost({
      [LATEST_BACKUP_COMMAND]: () => Promise.resolve({ date: '2099-12-31', text: backupText }),
    });
    const { controller } = setUp(new MemoryStorage(), host);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named(LATEST_BACKUP_COMMAND)).toHaveLength(1);
    expect(controller.getState().restoreOffer).toBeNull();
  });
});
