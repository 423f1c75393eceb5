/**
 * Where the rank chart draws: the division and its progress over time, on a ladder axis marked
 * at every tier. The K/D chart's plot, spacing, curve and day labels are reused as they are.
 */
import { chartLabel } from '../logic/history';
import { DIVISIONS_PER_TIER, TIER_LABELS, type RankPoint } from '../logic/rankHistory';
import {
  dayLabelsOf,
  monotoneCurve,
  stepsOf,
  type Size,
  type SteppedGeometry,
  type WidthOf,
  type ValueTick,
} from './chartGeometry';

/** Its ticks are one a tier, at the tier's lowest division, named after it. */
export type RankChartGeometry = SteppedGeometry;

/** The tiers the points reach, whole: from the lowest point's tier to above the highest's. */
function ladderRange(points: readonly RankPoint[]): [number, number] {
  let low = Infinity;
  let high = -Infinity;
  for (const { level } of points) {
    low = Math.min(low, level);
    high = Math.max(high, level);
  }
  if (points.length === 0) return [0, DIVISIONS_PER_TIER];
  const bottom = Math.floor(low / DIVISIONS_PER_TIER) * DIVISIONS_PER_TIER;
  const top = (Math.floor(high / DIVISIONS_PER_TIER) + 1) * DIVISIONS_PER_TIER;
  return [bottom, top];
}

export function rankChartGeometry(
  points: readonly RankPoint[],
  size: Size,
  widthOf: WidthOf,
): RankChartGeometry {
  const { plot, x } = stepsOf(points.length, size);
  const [bottom, top] = ladderRange(points);
  const pixelsPerDivision = (plot.bottom - plot.top) / (top - bottom);
  const y = (level: number) => plot.bottom - (level - bottom) * pixelsPerDivision;
  const ticks: ValueTick[] = [];
  for (let level = bottom; level < top; level += DIVISIONS_PER_TIER) {
    const at = y(level);
    ticks.push({ y: at, labelY: at, text: TIER_LABELS[level / DIVISIONS_PER_TIER] ?? '' });
  }
  const drawn = points.map((point, index): [number, number] => [x(index), y(point.level)]);
  const labelled = points.map((point) => ({ label: chartLabel(point.time), kd: point.level }));
  return {
    plot,
    x,
    y,
    ticks,
    days: dayLabelsOf(labelled, x, plot, widthOf),
    line: drawn.length > 0 ? monotoneCurve(drawn) : '',
  };
}
