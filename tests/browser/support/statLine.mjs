// A stat line as the backend sends it, from its counts: K/D and win rate unrounded, so that
// the page's rounding is the only one. Shared by the page's unit tests and the browser tests.

export function line(kills, wins, matches, minutesPlayed, extra = {}) {
  return {
    kills,
    wins,
    matches,
    kd: kills / Math.max(matches - wins, 1),
    winRate: (wins / Math.max(matches, 1)) * 100,
    minutesPlayed,
    avgPlacement: 0,
    avgDamage: 0,
    ...extra,
  };
}
