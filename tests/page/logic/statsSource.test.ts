import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BACKUP_COMMAND,
  createController,
  START_BACKUP_DELAY_MS,
} from '../../../page/logic/controller.ts';
import {
  createStatsSource,
  KEY_FORMAT_MESSAGE,
  modesNotGiven,
  needsSetup,
  readKeyTest,
  readSourceState,
  serviceIsSource,
  sourceUsable,
  type SourceStatus,
  type StatsSourceState,
} from '../../../page/logic/statsSource.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import { MODE_KEYS } from '../../../page/logic/types.ts';
import { answerFor, MemoryStorage } from './fixtures.ts';
import { DEFAULT_SERVICE, FakeSourceHost, GOOD_KEY } from './fakeSourceHost.ts';

const BASE: StatsSourceState = {
  source: 'none',
  serviceUrl: DEFAULT_SERVICE,
  defaultServiceUrl: DEFAULT_SERVICE,
  environmentOverride: false,
  key: { kept: false, place: null, lastFour: null },
  keyring: 'available',
};
const KEPT = { kept: true, place: 'keyring', lastFour: '5678' } as const;

function host(state: Partial<StatsSourceState>): SourceStatus {
  return { kind: 'host', state: { ...BASE, ...state } };
}

describe('reading the host’s answers', () => {
  it('takes a whole state and nothing less', () => {
    expect(readSourceState({ ...BASE, key: KEPT })).toEqual({ ...BASE, key: KEPT });
    for (const broken of [
      null,
      [],
      'none',
      { ...BASE, source: 'epic' },
      { ...BASE, serviceUrl: 42 },
      { ...BASE, environmentOverride: 'no' },
      { ...BASE, keyring: 'maybe' },
      { ...BASE, key: null },
      { ...BASE, key: { kept: 'yes' } },
    ]) {
      expect(readSourceState(broken)).toBeUndefined();
    }
  });

  it('never holds more of a key than its last four characters', () => {
    const said = readSourceState({ ...BASE, key: { ...KEPT, lastFour: GOOD_KEY } });
    expect(said?.key).toEqual({ kept: true, place: 'keyring', lastFour: null });
    const notKept = readSourceState({
      ...BASE,
      key: { kept: false, place: 'keyring', lastFour: 'abcd' },
    });
    expect(notKept?.key).toEqual({ kept: false, place: null, lastFour: null });
  });

  it.each([
    [
      { outcome: 'accepted', message: 'ok' },
      { outcome: 'accepted', message: 'ok' },
    ],
    [
      { outcome: 'rate-limited', message: '', retryAfterSeconds: 1.2 },
      { outcome: 'rate-limited', message: '', retryAfterSeconds: 2 },
    ],
    [
      { outcome: 'refused', retryAfterSeconds: -3 },
      { outcome: 'refused', message: '' },
    ],
    [{ outcome: 'maybe', message: 'x' }, undefined],
    ['accepted', undefined],
  ])('a test answer %j reads as %j', (answer, read) => {
    expect(readKeyTest(answer)).toEqual(read);
  });
});

describe('whether a refresh may be attempted', () => {
  it.each([
    ['loading', { kind: 'loading' } as SourceStatus, false, false, false],
    ['outside the host', { kind: 'built-in' } as SourceStatus, true, false, true],
    ['nothing chosen', host({}), false, true, false],
    [
      'nothing chosen, address set from outside',
      host({ environmentOverride: true }),
      true,
      false,
      true,
    ],
    ['a service', host({ source: 'service' }), true, false, true],
    ['the key, none kept', host({ source: 'provider' }), false, true, false],
    ['the key, one kept', host({ source: 'provider', key: KEPT }), true, false, false],
  ])('%s', (_, status, usable, setup, service) => {
    expect(sourceUsable(status)).toBe(usable);
    expect(needsSetup(status)).toBe(setup);
    expect(serviceIsSource(status)).toBe(service);
  });

  it('only the player’s own key in force leaves modes out, and never the Battle Royale teams', () => {
    const own = modesNotGiven(host({ source: 'provider', key: KEPT }));
    expect(MODE_KEYS.filter((mode) => !own.has(mode))).toEqual([
      'all',
      'solo',
      'duo',
      'trio',
      'squad',
    ]);
    expect(own.has('zeroBuildSolo') && own.has('ranked') && own.has('reload')).toBe(true);
    const overridden = host({ source: 'provider', key: KEPT, environmentOverride: true });
    expect(modesNotGiven(overridden).size).toBe(0);
    expect(modesNotGiven(host({ source: 'service' })).size).toBe(0);
  });
});

describe('the model over the bridge', () => {
  it('outside the host a service is the source at once; a host without the commands keeps it so', async () => {
    expect(createStatsSource(null).getStatus()).toEqual({ kind: 'built-in' });
    const older = createStatsSource({
      invoke: () => Promise.reject('Command stats_source_state not found'),
    });
    expect(older.usable()).toBe(false);
    await older.load();
    expect(older.getStatus()).toEqual({ kind: 'built-in' });
    expect(older.usable()).toBe(true);
  });

  it('asks the host once however often it is loaded', async () => {
    const fake = new FakeSourceHost();
    const model = createStatsSource(fake);
    await Promise.all([model.load(), model.load()]);
    await model.load();
    expect(fake.named('stats_source_state')).toHaveLength(1);
    expect(needsSetup(model.getStatus())).toBe(true);
  });

  it.each([
    ['too short', 'abc1234'],
    ['too long', 'k'.repeat(129)],
    ['a space inside', 'abcd efgh'],
    ['a letter outside ASCII', 'clé-fortnite'],
    ['a control character', 'abcdefgh\u0007'],
  ])('a key with %s is refused before it reaches the host', async (_, key) => {
    const fake = new FakeSourceHost();
    const model = createStatsSource(fake);
    await expect(model.storeKey(key, false)).rejects.toThrow(KEY_FORMAT_MESSAGE);
    await expect(model.testKey(key)).rejects.toThrow(KEY_FORMAT_MESSAGE);
    expect(fake.calls).toEqual([]);
  });

  it('keeps a good key with the system and learns only where and its last four', async () => {
    const fake = new FakeSourceHost();
    const model = createStatsSource(fake);
    await model.load();
    await model.storeKey(GOOD_KEY, false);
    await model.choose('provider');
    expect(fake.keptKey).toBe(GOOD_KEY);
    const status = model.getStatus();
    expect(status).toMatchObject({ kind: 'host', state: { key: KEPT } });
    expect(JSON.stringify(status)).not.toContain(GOOD_KEY.slice(0, -4));
    expect(model.usable()).toBe(true);
  });

  it('masks the key in whatever the host sends back, rejection or verdict', async () => {
    const echo = (args: Record<string, unknown>) =>
      `Refusée : ${String(args.key)} (${String(args.key)})`;
    const fake = new FakeSourceHost({
      override: {
        store_provider_key: (args) => Promise.reject(echo(args)),
        test_provider_key: (args) => Promise.resolve({ outcome: 'refused', message: echo(args) }),
      },
    });
    const model = createStatsSource(fake);
    const stored = await model.storeKey(GOOD_KEY, false).catch((failure: Error) => failure.message);
    const tested = await model.testKey(GOOD_KEY);
    for (const text of [stored, tested.message]) {
      expect(text).not.toContain(GOOD_KEY);
      expect(text).toBe('Refusée : •••• (••••)');
    }
  });

  it('with no keyring the key goes to the private file only when the user said so', async () => {
    const fake = new FakeSourceHost({ keyring: 'unavailable' });
    const model = createStatsSource(fake);
    await model.load();
    await expect(model.storeKey(GOOD_KEY, false)).rejects.toThrow(
      'Aucun trousseau n’est disponible dans cette session.',
    );
    expect(fake.keptKey).toBeNull();
    await model.storeKey(GOOD_KEY, true);
    expect(fake.named('store_provider_key').at(-1)).toEqual({
      key: GOOD_KEY,
      allowPrivateFile: true,
    });
    expect(model.getStatus()).toMatchObject({ state: { key: { place: 'private-file' } } });
  });

  it('a service is chosen with its address; the host’s refusal comes back as its text', async () => {
    const fake = new FakeSourceHost();
    const model = createStatsSource(fake);
    await model.choose('service', 'https://stats.example.org/velkor');
    expect(fake.named('set_stats_source')).toEqual([
      { source: 'service', serviceUrl: 'https://stats.example.org/velkor' },
    ]);
    await expect(model.choose('service', 'ftp://stats')).rejects.toThrow(
      'L’adresse du service doit commencer par http:// ou https://.',
    );
    await model.choose('provider');
    expect(fake.named('set_stats_source').at(-1)).toEqual({ source: 'provider' });
  });
});

describe('the controller waits for a source', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const brakko = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };

  function setUp(fake: FakeSourceHost) {
    const storage = new MemoryStorage();
    storage.setItem(
      STORE_KEY,
      JSON.stringify({ profiles: [brakko], snapshots: [], autoRefreshMinutes: 5 }),
    );
    const controller = createController({ storage, bridge: fake, fetch: globalThis.fetch });
    return { controller, storage };
  }

  it('attempts nothing while no source is chosen, then refreshes the selection once one is', async () => {
    const fake = new FakeSourceHost({ answers: { Brakko: answerFor('Brakko') } });
    const { controller, storage } = setUp(fake);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    await controller.refresh();
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(fake.named('fetch_stats')).toEqual([]);
    expect(controller.getState().error).toBe('');

    await controller.statsSource.storeKey(GOOD_KEY, false);
    await controller.statsSource.choose('provider');
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
    expect(controller.getState().record.snapshots).toHaveLength(1);
    expect(storage.getItem(STORE_KEY)).not.toContain(GOOD_KEY);
    expect(controller.exportHistory().text).not.toContain(GOOD_KEY);
    // The host's backups get the record after a while: the key is never in what they get, nor
    // in any call but the two that hand it to the system.
    await vi.advanceTimersByTimeAsync(START_BACKUP_DELAY_MS + 1000);
    expect(fake.named(BACKUP_COMMAND).length).toBeGreaterThan(0);
    const handedOn = fake.calls.filter(([command]) => command !== 'store_provider_key');
    expect(JSON.stringify(handedOn)).not.toContain(GOOD_KEY);
    controller.dispose();
  });

  it.each([
    ['a service chosen', { source: 'service' } as const],
    ['an address set from outside', { environmentOverride: true }],
    ['a key kept', { source: 'provider', keptKey: GOOD_KEY } as const],
  ])('refreshes at start with %s', async (_, options) => {
    const fake = new FakeSourceHost({ ...options, answers: { Brakko: answerFor('Brakko') } });
    const { controller } = setUp(fake);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
    controller.dispose();
  });

  it('shows the host’s text as it comes when the key is refused by the provider', async () => {
    const text =
      'Clé API invalide ou non autorisée. Ouvrez Réglages et vérifiez votre clé fortnite-api.com.';
    const fake = new FakeSourceHost({
      source: 'provider',
      keptKey: GOOD_KEY,
      override: { fetch_stats: () => Promise.reject(text) },
    });
    const { controller } = setUp(fake);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().error).toBe(text);
    controller.dispose();
  });
});
