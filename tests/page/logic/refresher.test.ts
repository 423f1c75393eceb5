import { describe, expect, it } from 'vitest';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { STORAGE_FULL_MESSAGE } from '../../../page/logic/store.ts';
import { createRefresher } from '../../../page/logic/refresher.ts';
import { createStatsSource } from '../../../page/logic/statsSource.ts';
import type { Profile, Snapshot } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';
import { FakeSourceHost, GOOD_KEY, type FakeSourceOptions } from './fakeSourceHost.ts';
import { answerFor } from './fixtures.ts';

const MINUTE = 60_000;
const profiles: Profile[] = [
  { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' },
  { id: 'p2', epicName: 'Nova', createdAt: '2026-12-01T10:00:00.000Z' },
];

/** The player's answer with the solo line at that many matches. */
function playedAnswer(name: string, matches: number): unknown {
  const answer = structuredClone(answerFor(name));
  answer.data.stats.all.solo.matches = matches;
  answer.data.stats.all.overall.matches = matches + 310;
  return answer;
}

/** Lets the promises of a refresh the clock started settle. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp(options: FakeSourceOptions = {}) {
  const clock = new FakeClock();
  clock.now = Date.UTC(2026, 11, 15, 19, 0, 0);
  const host = new FakeSourceHost({
    source: 'service',
    answers: { Brakko: answerFor('Brakko'), Nova: answerFor('Nova') },
    ...options,
  });
  const cell = createStateCell({
    record: { profiles, snapshots: [], autoRefreshMinutes: 15 },
    busy: false,
    ...alertOf(null),
    selectedProfileId: 'p1',
    restoreOffer: null,
  });
  const statsSource = createStatsSource(host);
  let ids = 0;
  const refresher = createRefresher({
    bridge: host,
    fetch: () => Promise.reject(new Error('the host answers, not the network')),
    backendBaseUrl: 'https://api.velkor.app',
    now: () => clock.now,
    randomUUID: () => `s${++ids}`,
    timers: clock,
    cell,
    statsSource,
    // Filed as the record's latest snapshot, as the filing does for a plain answer.
    file(snapshot: Snapshot) {
      const { record } = cell.get();
      cell.set({ record: { ...record, snapshots: [...record.snapshots, snapshot] } });
    },
  });
  const asked = () => host.named('fetch_stats').map((args) => args.username);
  return { clock, host, cell, refresher, asked, statsSource };
}

function run(refresher: ReturnType<typeof setUp>['refresher']) {
  refresher.setActive(true);
  refresher.refreshNewSelection();
  refresher.arm();
}

describe('the refresher', () => {
  it('refreshes the selection at once, then every full period while active, and stops when not', async () => {
    const { clock, refresher, asked, cell } = setUp();
    run(refresher);
    await settle();
    expect(asked()).toEqual(['Brakko']);
    expect(cell.get().record.snapshots).toHaveLength(1);
    clock.advance(15 * MINUTE - 1);
    await settle();
    expect(asked()).toHaveLength(1);
    clock.advance(1);
    await settle();
    expect(asked()).toEqual(['Brakko', 'Brakko']);
    refresher.setActive(false);
    expect(clock.waiting).toBe(0);
    clock.advance(60 * MINUTE);
    await settle();
    expect(asked()).toHaveLength(2);
  });

  it('refreshes a new selection once, but not the profile an answer was just filed under', async () => {
    const { refresher, asked, cell } = setUp();
    run(refresher);
    refresher.selectProfile('p2');
    refresher.selectProfile('p2');
    await settle();
    expect(asked()).toEqual(['Brakko', 'Nova']);
    refresher.selectFiled('p1');
    await settle();
    expect(cell.get().selectedProfileId).toBe('p1');
    expect(asked()).toEqual(['Brakko', 'Nova']);
    refresher.selectProfile('p2');
    await settle();
    expect(asked()).toEqual(['Brakko', 'Nova', 'Nova']);
  });

  it.each([
    ['while active', true, ['Brakko']],
    ['not once torn down', false, []],
  ])('waits for a usable source, then makes up for the refresh, %s', async (_, active, after) => {
    const { refresher, asked, statsSource } = setUp({ source: 'none' });
    run(refresher);
    await refresher.refresh();
    expect(asked()).toEqual([]);
    refresher.setActive(active);
    await statsSource.storeKey(GOOD_KEY, false);
    await statsSource.choose('provider');
    await settle();
    expect(asked()).toEqual(after);
  });

  it('shows a failure in the alert, and keeps a notice about the data through the refresh’s start', async () => {
    const { refresher, cell } = setUp({ answers: {} });
    cell.set(alertOf({ kind: 'storage-full' }));
    const seen: { busy: boolean; error: string }[] = [];
    cell.subscribe(() => seen.push(cell.get()));
    await refresher.refresh();
    expect(seen.map(({ busy, error }) => [busy, error])).toEqual([
      [true, STORAGE_FULL_MESSAGE],
      [true, 'Profil Epic introuvable'],
      [false, 'Profil Epic introuvable'],
    ]);
  });

  it('brings the next run to two minutes after a refresh that added matches', async () => {
    let matches = 300;
    const minutes: number[] = [];
    const { clock, refresher } = setUp({
      override: {
        fetch_stats() {
          minutes.push((clock.now - Date.UTC(2026, 11, 15, 19, 0, 0)) / MINUTE);
          return Promise.resolve(playedAnswer('Brakko', matches++));
        },
      },
    });
    run(refresher);
    await settle();
    for (let minute = 0; minute < 20; minute++) {
      clock.advance(MINUTE);
      await settle();
    }
    // Every answer adds a match: from the second one on, the refreshes come every two minutes.
    expect(minutes).toEqual([0, 15, 17, 19]);
  });
});
