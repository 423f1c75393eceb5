/**
 * Page logic benchmark: the dashboard's computations, the store's save and load, and the reading
 * of a large flat answer. Prints the median of many runs next to the budget of each.
 */
import { dashboardFigures } from '../../page/logic/history.ts';
import { buildSnapshot } from '../../page/logic/normalize.ts';
import { loadStore, saveStore, type TextStorage } from '../../page/logic/store.ts';
import {
  MODE_KEYS,
  PERIOD_KEYS,
  type ModeLines,
  type PeriodKey,
  type Snapshot,
  type StoreRecord,
} from '../../page/logic/types.ts';

class MapStorage implements TextStorage {
  private readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

/** Deterministic pseudo-random numbers, so every run measures the same record. */
function generator(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state / 2_147_483_648;
  };
}

const NOW = Date.UTC(2026, 11, 15, 12);
const PROFILES = ['9b2f6c1e-3d4a-4f5b-8c7d-0e1f2a3b4c5d', '1f0e2d3c-4b5a-4968-8776-5a4b3c2d1e0f'];
PROFILES.push('c7d8e9f0-a1b2-4c3d-9e4f-5a6b7c8d9e0f');

function bigRecord(): StoreRecord {
  const random = generator(7);
  const totals = PROFILES.map(() => ({ kills: 0, wins: 0, matches: 0, minutes: 0 }));
  const snapshots: Snapshot[] = [];
  for (let i = 0; i < 2000; i++) {
    const profile = i % 3;
    const total = totals[profile] as (typeof totals)[number];
    total.matches += 1 + Math.floor(random() * 6);
    total.kills += Math.floor(random() * 14);
    total.wins += random() < 0.1 ? 1 : 0;
    total.minutes += 20 + Math.floor(random() * 90);
    const modes: ModeLines = {};
    MODE_KEYS.forEach((mode, m) => {
      const share = (m + 3) / 30;
      const kills = Math.round(total.kills * share);
      const wins = Math.round(total.wins * share);
      const matches = Math.max(Math.round(total.matches * share), wins);
      modes[mode] = {
        kills,
        wins,
        matches,
        kd: kills / Math.max(matches - wins, 1),
        winRate: (wins / Math.max(matches, 1)) * 100,
        minutesPlayed: Math.round(total.minutes * share),
        // Epic's counters carry no placement or damage; some nested answers give them, rounded.
        avgPlacement: m < 5 ? Math.round(random() * 400) / 10 : 0,
        avgDamage: m < 5 ? Math.round(1500 + random() * 4000) / 10 : 0,
        ...(mode === 'ranked' ? { rank: `Platine ${1 + (i % 3)} \u00b7 ${i % 100} %` } : {}),
      };
    });
    snapshots.push({
      id: crypto.randomUUID(),
      profileId: PROFILES[profile] as string,
      capturedAt: new Date(NOW - (2000 - i) * 4 * 3_600_000).toISOString(),
      modes,
    });
  }
  return {
    profiles: PROFILES.map((id, n) => ({
      id,
      epicName: `Joueur ${n}`,
      createdAt: new Date(NOW - 400 * 86_400_000).toISOString(),
    })),
    snapshots,
    autoRefreshMinutes: 15,
  };
}

function flatAnswer(counters: number): unknown {
  const random = generator(11);
  const stats = ['kills', 'placetop1', 'matchesplayed', 'minutesplayed', 'score', 'deaths'];
  const inputs = ['keyboardmouse', 'gamepad', 'touch'];
  const playlists = ['defaultsolo', 'defaultduo', 'trios', 'defaultsquad', 'nobuildbr_solo'];
  playlists.push('nobuildbr_duo', 'habanerosolo', 'blastberry_squad', 'figment_nobuildsquads');
  playlists.push(
    'playlist_og_duo',
    'ranked_zerobuild_solo',
    'showdownalt_solo',
    'creative_playonly',
  );
  const answer: Record<string, number> = {};
  for (let i = 0; Object.keys(answer).length < counters; i++) {
    const name = `br_${stats[i % stats.length]}_${inputs[i % inputs.length]}_m0_playlist_${
      playlists[i % playlists.length]
    }_${Math.floor(i / 50)}`;
    answer[name] = Math.floor(random() * 5000);
  }
  return { stats: answer };
}

function middle(samples: number[]): number {
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)] as number;
}

/**
 * Median wall time and median CPU time of the process per run. On a machine shared with other
 * work the wall time also counts the time the run waited for a core; the CPU time does not.
 */
function measure(run: () => unknown, times: number): { wall: number; cpu: number } {
  const wall: number[] = [];
  const cpu: number[] = [];
  for (let i = 0; i < Math.min(5, times); i++) run();
  for (let i = 0; i < times; i++) {
    const cpuStart = process.cpuUsage();
    const start = performance.now();
    run();
    wall.push(performance.now() - start);
    const used = process.cpuUsage(cpuStart);
    cpu.push((used.user + used.system) / 1000);
  }
  return { wall: middle(wall), cpu: middle(cpu) };
}

interface Row {
  name: string;
  wall: number;
  cpu: number;
  budget: number;
}

const rows: Row[] = [];
const record = bigRecord();

for (const period of PERIOD_KEYS as readonly PeriodKey[]) {
  const input = {
    snapshots: record.snapshots,
    profileId: PROFILES[0] as string,
    mode: 'solo' as const,
    period,
    now: NOW,
  };
  rows.push({
    name: `dashboardFigures (solo, ${period})`,
    ...measure(() => dashboardFigures(input), 200),
    budget: 2,
  });
}

const storage = new MapStorage();
rows.push({
  name: 'saveStore (2,000 snapshots)',
  ...measure(() => saveStore(record, storage), 30),
  budget: 40,
});
rows.push({
  name: 'loadStore (2,000 snapshots)',
  ...measure(() => loadStore(storage), 30),
  budget: 40,
});
// Saves serialise only snapshots not written before, and the dashboard keeps each snapshot's
// parsed time: the first of each after start does all the work, so it is timed apart, on freshly
// loaded records (no budget of its own).
const loadedRecords = Array.from({ length: 30 }, () => loadStore(storage));
rows.push({
  name: 'saveStore, first save after load',
  ...measure(() => saveStore(loadedRecords.pop() ?? record, new MapStorage()), 10),
  budget: Infinity,
});
rows.push({
  name: 'dashboardFigures (solo, all), first',
  ...measure(() => {
    const snapshots = (loadedRecords.pop() ?? record).snapshots;
    const input = { snapshots, profileId: PROFILES[0] as string, now: NOW };
    return dashboardFigures({ ...input, mode: 'solo', period: 'all' });
  }, 10),
  budget: Infinity,
});

const answer = flatAnswer(5000);
rows.push({
  name: 'buildSnapshot (5,000 flat counters)',
  ...measure(() => buildSnapshot('p', answer), 200),
  budget: 3,
});

const size = (storage.getItem('velkor:data:v1') ?? '').length;
console.log(`Store text: ${(size / 1e6).toFixed(2)} million characters`);
console.log(
  'benchmark (median of runs)'.padEnd(40),
  'wall ms'.padStart(10),
  'cpu ms'.padStart(10),
  'budget ms'.padStart(10),
);
let failed = false;
for (const row of rows) {
  const over = row.wall > row.budget;
  failed ||= over;
  console.log(
    row.name.padEnd(40),
    row.wall.toFixed(3).padStart(10),
    row.cpu.toFixed(3).padStart(10),
    (Number.isFinite(row.budget) ? String(row.budget) : '-').padStart(10),
    over ? ' OVER BUDGET' : '',
  );
}
if (failed) process.exitCode = 1;
