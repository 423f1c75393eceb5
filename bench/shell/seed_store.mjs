// Seeds the start-up benchmark's stored record, run by startup_bench.py.
//
//   node bench/shell/seed_store.mjs record            prints the record (compact JSON)
//   VELKOR_BINARY=<program> node bench/shell/seed_store.mjs velkor
//                                                    stores it in that program's data folders
//
// The record: 2,000 snapshots over three profiles, one every two hours, the first profile
// selected at start (VELKOR_BENCH_SNAPSHOTS sets another count, to tell the cost that follows
// the history's length from the rest). The program is seeded the way a user's history gets
// there, through its own page's local storage, in the data folders that XDG_DATA_HOME names (and
// DISPLAY shows it on).
import { pathToFileURL } from 'node:url';
import { attachDriver, execute, startVelkor, waitForPage } from '../../tests/e2e/harness.mjs';

export const SNAPSHOTS = Number(process.env.VELKOR_BENCH_SNAPSHOTS ?? 2000);
const PROFILES = [
  ['3f2b8c4e-6a1d-4e7b-9c0a-5d8e7f6a1b2c', 'Brakko'],
  ['9b2f6c1e-3d4a-4f5b-8c7d-0e1f2a3b4c5d', 'Nyxelle'],
  ['c7d8e9f0-a1b2-4c3d-9e4f-5a6b7c8d9e0f', 'Torvane'],
];
const HOUR_MS = 3_600_000;

function line(kills, wins, matches, minutesPlayed, extra = {}) {
  const deaths = Math.max(1, matches - wins);
  return {
    kills,
    wins,
    matches,
    kd: kills / deaths,
    winRate: matches > 0 ? (wins / matches) * 100 : 0,
    minutesPlayed,
    avgPlacement: 0,
    avgDamage: 0,
    ...extra,
  };
}

function uuid(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export function benchRecord(now = Date.now()) {
  const snapshots = [];
  for (let i = 0; i < SNAPSHOTS; i++) {
    const [profileId] = PROFILES[i % PROFILES.length];
    const n = Math.floor(i / PROFILES.length);
    // Uneven growth, so that the curve has a shape to draw.
    const solo = line(1000 + n * 7 + (n % 5) * 3, 40 + (n >> 3), 700 + n * 2, 4000 + n * 20);
    const duo = line(200 + n * 2 + (n % 3), 10 + (n >> 4), 150 + n, 900 + n * 9);
    const zeroBuildSquad = line(300 + n * 4, 12 + (n >> 5), 220 + n * 2, 1200 + n * 15);
    snapshots.push({
      id: uuid(i),
      profileId,
      capturedAt: new Date(now - HOUR_MS - (SNAPSHOTS - 1 - i) * 2 * HOUR_MS).toISOString(),
      modes: {
        all: line(
          solo.kills + duo.kills + zeroBuildSquad.kills,
          solo.wins + duo.wins + zeroBuildSquad.wins,
          solo.matches + duo.matches + zeroBuildSquad.matches,
          solo.minutesPlayed + duo.minutesPlayed + zeroBuildSquad.minutesPlayed,
        ),
        solo,
        duo,
        zeroBuild: zeroBuildSquad,
        zeroBuildSquad,
        ranked: { ...line(0, 0, 0, 0), rank: 'Or 1 · 10 %' },
      },
    });
  }
  const last = new Map(snapshots.map((snapshot) => [snapshot.profileId, snapshot.capturedAt]));
  return {
    profiles: PROFILES.map(([id, epicName]) => ({
      id,
      epicName,
      createdAt: new Date(now - 400 * 24 * HOUR_MS).toISOString(),
      lastRefresh: last.get(id),
    })),
    snapshots,
    autoRefreshMinutes: 15,
  };
}

/** Stores the record in the data folders that `env` names, through the program's own page. */
export async function seedVelkor(env = process.env) {
  const app = await startVelkor({ display: env.DISPLAY, env });
  const driver = await attachDriver(app.inspectorPort);
  try {
    await waitForPage(driver);
    await execute(driver, `localStorage.setItem('velkor:data:v1', arguments[0]); return null;`, [
      JSON.stringify(benchRecord()),
    ]);
    // Closing the window, not ending the process, lets WebKit write the storage to disk.
    await execute(
      driver,
      `globalThis.__VELKOR__.invoke('plugin:window|close'); return null;`,
    ).catch(() => null);
    await app.exited();
  } finally {
    await driver.stop();
    await app.stop();
  }
}

// Run as a command, not when another benchmark imports the functions above.
if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [what] = process.argv.slice(2);
  if (what === 'record') process.stdout.write(JSON.stringify(benchRecord()));
  else if (what === 'velkor') await seedVelkor();
  else {
    console.error('usage: seed_store.mjs record | velkor');
    process.exit(2);
  }
}
