import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import { createController } from '../../../page/logic/controller.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import { answerFor, MemoryStorage } from './fixtures.ts';

const MINUTE = 60_000;
const start = Date.UTC(2026, 11, 15, 19, 0, 0);

/** The player's answer, under their own account, with the solo line at that many matches. */
function answerWith(name: string, matches: number): unknown {
  const answer = structuredClone(answerFor(name));
  answer.data.stats.all.solo.matches = matches;
  answer.data.stats.all.overall.matches = matches + 310;
  return answer;
}

/**
 * A host whose player has played at the given fetches of each name (counted from 1): every one
 * of those adds a match.
 */
function host(playedAt: Record<string, number[]>) {
  const fetches: [string, number][] = [];
  const bridge: HostBridge = {
    invoke(command, args) {
      if (command !== 'fetch_stats') return Promise.resolve(null);
      const name = String(args?.username);
      fetches.push([name, (Date.now() - start) / MINUTE]);
      const count = fetches.filter(([each]) => each === name).length;
      const played = (playedAt[name] ?? []).filter((at) => at <= count).length;
      return Promise.resolve(answerWith(name, 300 + played));
    },
  };
  return { bridge, fetches };
}

function storage(extra: Record<string, unknown> = {}): MemoryStorage {
  const memory = new MemoryStorage();
  const profiles = [
    { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' },
    { id: 'p2', epicName: 'Nova', createdAt: '2026-12-01T10:00:00.000Z' },
  ];
  memory.items.set(
    STORE_KEY,
    JSON.stringify({ profiles, snapshots: [], autoRefreshMinutes: 15, ...extra }),
  );
  return memory;
}

const minutesOf = (fetches: [string, number][], name = 'Brakko') =>
  fetches.filter(([each]) => each === name).map(([, minute]) => minute);

beforeEach(() => {
  vi.useFakeTimers({ now: start });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('refreshes while playing', () => {
  it('come every two minutes after matches were added, until twenty quiet minutes', async () => {
    const { bridge, fetches } = host({ Brakko: [2, 3] });
    const memory = storage();
    createController({ storage: memory, bridge }).start();
    await vi.advanceTimersByTimeAsync(70 * MINUTE);
    // Matches at the 15th and 17th minute; quiet from then on, back to 15 minutes at the 37th.
    expect(minutesOf(fetches)).toEqual([0, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 52, 67]);
    // The choice was never made, so nothing of it is written.
    expect(memory.getItem(STORE_KEY)).not.toContain('fastRefreshWhilePlaying');
  });

  it('keep the chosen interval once the user turns them off, and the choice is stored', async () => {
    const { bridge, fetches } = host({ Brakko: [2, 3] });
    const memory = storage();
    const controller = createController({ storage: memory, bridge });
    controller.start();
    await vi.advanceTimersByTimeAsync(18 * MINUTE);
    expect(minutesOf(fetches)).toEqual([0, 15, 17]);
    controller.setFastRefreshWhilePlaying(false);
    expect(JSON.parse(memory.getItem(STORE_KEY) ?? '{}').fastRefreshWhilePlaying).toBe(false);
    await vi.advanceTimersByTimeAsync(40 * MINUTE);
    expect(minutesOf(fetches)).toEqual([0, 15, 17, 33, 48]);
  });

  it('follow a stored "off" from the start, and the interval "off" stops them too', async () => {
    const off = host({ Brakko: [2, 3] });
    createController({
      storage: storage({ fastRefreshWhilePlaying: false }),
      bridge: off.bridge,
    }).start();
    await vi.advanceTimersByTimeAsync(31 * MINUTE);
    expect(minutesOf(off.fetches)).toEqual([0, 15, 30]);

    vi.setSystemTime(start);
    const none = host({ Brakko: [1, 2] });
    const controller = createController({ storage: storage(), bridge: none.bridge });
    controller.start();
    controller.setAutoRefreshMinutes(0);
    await controller.refresh();
    await vi.advanceTimersByTimeAsync(30 * MINUTE);
    expect(minutesOf(none.fetches)).toEqual([0, 0]);
  });

  it('are brought on by a refresh the user asked for, not by another profile’s play', async () => {
    const { bridge, fetches } = host({ Brakko: [2], Nova: [2] });
    const controller = createController({ storage: storage(), bridge });
    controller.start();
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    // Compared profiles are refreshed one after the other, each once, unknown ones skipped.
    await controller.refreshProfiles(['p2', 'gone', 'p2']);
    await controller.refreshProfiles(['p2']);
    expect(fetches.map(([name]) => name)).toEqual(['Brakko', 'Nova', 'Nova']);
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(minutesOf(fetches)).toEqual([0]);
    await controller.refresh();
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    expect(minutesOf(fetches)).toEqual([0, 10, 12]);
  });
});

describe('a provider flapping between two sets of figures', () => {
  /** Answers that alternate between two sets of counters (and divisions), no play between. */
  function flapping(divisions: [string, string], matches: [number, number] = [5000, 4980]) {
    const fetches: number[] = [];
    const bridge: HostBridge = {
      invoke(command, args) {
        if (command === 'show_notification') {
          notifications.push(args);
          return Promise.resolve(true);
        }
        if (command !== 'fetch_stats') return Promise.resolve(null);
        fetches.push((Date.now() - start) / MINUTE);
        const odd = fetches.length % 2 === 0;
        const answer = answerWith('Brakko', odd ? matches[1] : matches[0]) as {
          ranked?: unknown;
        };
        answer.ranked = {
          modes: [
            {
              rankingType: 'ranked-br-combined',
              currentDivision: { divisionName: odd ? divisions[1] : divisions[0] },
            },
          ],
        };
        return Promise.resolve(answer);
      },
    };
    const notifications: unknown[] = [];
    return { bridge, fetches, notifications };
  }

  it('keeps the chosen interval overnight: flapping is no play', async () => {
    const { bridge, fetches } = flapping(['Or I', 'Or I']);
    createController({ storage: storage(), bridge }).start();
    await vi.advanceTimersByTimeAsync(8 * 60 * MINUTE);
    // One at start, then every 15 minutes: 33 in 8 hours.
    expect(fetches).toHaveLength(33);
    expect(fetches.every((minute) => minute % 15 === 0)).toBe(true);
  });

  it.each<[string, [number, number]]>([
    ['with the same counters', [5000, 5000]],
    ['with counters flapping too', [5000, 4980]],
  ])('sends at most one rank alert for a division that comes and goes %s', async (_, matches) => {
    const { bridge, fetches, notifications } = flapping(['Or I', 'Or II'], matches);
    const controller = createController({ storage: storage(), bridge });
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 1; i < 9; i++) await controller.refresh();
    expect(fetches).toHaveLength(9);
    expect(notifications).toHaveLength(1);
  });
});
