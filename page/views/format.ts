// Number formats of the dashboard: counts follow the French grouping, ratios and averages keep a
// decimal point so that "1,5" never appears next to "1.50".

const frenchCounts = new Intl.NumberFormat('fr-FR');

function finite(value: number | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Rounded to `digits` decimals, decimal point, no grouping, trailing zeros kept. */
export function fixed(value: number | undefined, digits: number): string {
  const text = finite(value).toFixed(digits);
  // toFixed keeps the sign of a negative value that rounds to zero ("-0.00").
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** A count written by the fr-FR locale (narrow no-break space between groups of three). */
export function count(value: number | undefined): string {
  return frenchCounts.format(finite(value));
}

/** "{h}h {m}m" above 59 minutes, "{m} min" otherwise; hours never become days. */
export function playTime(minutes: number | undefined): string {
  // Summed play times may carry fractions of a minute; whole minutes read better.
  const whole = Math.round(finite(minutes));
  if (whole > 59) return `${Math.floor(whole / 60)}h ${whole % 60}m`;
  return `${whole} min`;
}

export const DASH = '—';

/** The "#" stays in front of the dash when no placement is known. */
export function placement(avgPlacement: number | undefined): string {
  const value = finite(avgPlacement);
  return `#${value === 0 ? DASH : fixed(value, 1)}`;
}

export function damage(avgDamage: number | undefined): string {
  const value = finite(avgDamage);
  return value === 0 ? DASH : fixed(value, 0);
}

export const UNRANKED = 'Mode non classé';

export function rankText(rank: string | undefined): string {
  return rank ? rank : UNRANKED;
}

/** Eliminations per match with one decimal, or a bare 0 when no match was played. */
export function killsPerMatch(kills: number | undefined, matches: number | undefined): string {
  const played = finite(matches);
  return played === 0 ? '0' : fixed(finite(kills) / played, 1);
}

export function lastUpdateText(isoTime: string | undefined): string {
  if (isoTime) {
    const time = new Date(isoTime);
    if (!Number.isNaN(time.getTime())) {
      const text = time.toLocaleString('fr-FR', { dateStyle: 'medium', timeStyle: 'short' });
      return `Dernière mise à jour · ${text}`;
    }
  }
  return 'Ajoutez un compte Epic Games puis lancez votre premier relevé.';
}
