// Backend answers and stored records shared by the browser tests and the page benchmark.
import { line } from './statLine.mjs';

export { line };

export const STORE_KEY = 'velkor:data:v1';
const DAY_MS = 86_400_000;

/** A nested answer: solo and duo lines, a computed total and a ranked division. */
export const BRAKKO_ANSWER = {
  stats: {
    solo: {
      kills: 1234,
      wins: 56,
      matches: 789,
      kd: 2.5,
      minutesPlayed: 4321,
      avgPlacement: 12.44,
      avgDamage: 345.6,
    },
    duo: { kills: 300, wins: 20, matches: 200, minutesPlayed: 61 },
  },
  ranked: {
    modes: [
      {
        rankingType: 'ranked-br-combined',
        currentDivision: { divisionName: 'Or 2' },
        promotionProgress: 45,
      },
    ],
  },
};

export const PROFILE_ID = '3f2b8c4e-6a1d-4e7b-9c0a-5d8e7f6a1b2c';

/**
 * A stored record with one profile "Brakko" and `count` snapshots, one every six hours up to an
 * hour ago, whose counters grow steadily.
 */
export function storedRecord({ count = 1, now = Date.now(), epicName = 'Brakko' } = {}) {
  const snapshots = [];
  for (let i = 0; i < count; i++) {
    const age = DAY_MS / 24 + (count - 1 - i) * (DAY_MS / 4);
    const kills = 1000 + i * 7;
    const capturedAt = new Date(now - age).toISOString();
    const solo = line(kills, 40 + (i >> 3), 700 + i * 2, 4000 + i * 20);
    const duo = line(200 + i, 10, 150 + i, 30 + i);
    snapshots.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      profileId: PROFILE_ID,
      capturedAt,
      modes: {
        solo,
        duo,
        all: line(solo.kills + duo.kills, solo.wins + duo.wins, solo.matches + duo.matches, 0),
        ranked: { ...line(0, 0, 0, 0), rank: 'Or 1 · 10 %' },
      },
    });
  }
  return {
    profiles: [
      {
        id: PROFILE_ID,
        epicName,
        createdAt: new Date(now - 400 * DAY_MS).toISOString(),
        ...(count > 0 ? { lastRefresh: snapshots.at(-1).capturedAt } : {}),
      },
    ],
    snapshots,
    autoRefreshMinutes: 15,
  };
}
