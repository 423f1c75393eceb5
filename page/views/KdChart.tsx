import { memo, useMemo } from 'react';
import {
  Area,
  AreaChart,
  CartesianGrid,
  ResponsiveContainer,
  Text,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import { markStep } from '../logic/timing';
import type { ChartPoint } from '../logic/types';

// The chart's module arrives after the first frame; the start-up benchmark reads when.
markStep('chart-loaded');

const KD_BLUE = '#00d4ff';
const AXIS_GREY = '#8888aa';
// Room on the left for tick texts wider than the 32-pixel axis, such as 0.45.
const MARGIN = { top: 5, right: 5, bottom: 5, left: 12 };
const TOOLTIP_BOX = { background: '#12122a', border: `1px solid ${KD_BLUE}`, borderRadius: 8 };

/**
 * Recharts' default placement of the horizontal labels measures every label at every drawing,
 * which costs tens of milliseconds with a long history; past a few dozen points a fixed step
 * shows about as many labels for a fraction of the work.
 */
function labelInterval(count: number): number | 'preserveEnd' {
  return count <= 60 ? 'preserveEnd' : Math.ceil(count / 7) - 1;
}

/**
 * A point as the chart sees it. Its place on the horizontal axis must be unique: two points with
 * the same day label would otherwise share one category, and the tooltip finds neither.
 */
interface PlacedPoint extends ChartPoint {
  at: string;
}

const PLACE_SEPARATOR = '\u0000';

function placed(points: readonly ChartPoint[]): PlacedPoint[] {
  return points.map((point, index) => ({
    ...point,
    at: `${index}${PLACE_SEPARATOR}${point.label}`,
  }));
}

/** The day label of a place on the axis. */
export function labelOfPlace(at: unknown): string {
  const text = String(at);
  return text.slice(text.indexOf(PLACE_SEPARATOR) + 1);
}

function isFirstPlace(at: unknown): boolean {
  return String(at).startsWith(`0${PLACE_SEPARATOR}`);
}

interface TickProps {
  payload?: { value?: unknown };
  textAnchor?: string;
  [prop: string]: unknown;
}

/**
 * The axis's own label, except that the first point's label starts at its point instead of being
 * centred on it, so that it never runs into the vertical axis's "0".
 */
function DayTick({ payload, textAnchor, ...props }: TickProps) {
  const value = payload?.value;
  const anchor = isFirstPlace(value) ? 'start' : textAnchor;
  return (
    <Text {...props} textAnchor={anchor as 'start' | 'middle' | 'end' | 'inherit'}>
      {labelOfPlace(value)}
    </Text>
  );
}

const tooltipLabel = (at: unknown) => labelOfPlace(at);

/** The grid has no vertical lines; skip placing them. */
const noVerticalLines = () => [];

/**
 * The chart's pieces. They read the figures from the chart's own store, so they need not be
 * drawn again when the chart receives new points: drawn with the chart they would compute the
 * old curve once more before the store has the new points, a wasted pass over every point.
 */
function chartPieces(interval: number | 'preserveEnd') {
  return (
    <>
      <defs>
        <linearGradient id="kd" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={KD_BLUE} stopOpacity={0.5} />
          <stop offset="100%" stopColor={KD_BLUE} stopOpacity={0} />
        </linearGradient>
      </defs>
      <CartesianGrid
        vertical={false}
        stroke="#ffffff12"
        verticalCoordinatesGenerator={noVerticalLines}
      />
      <XAxis
        dataKey="at"
        stroke={AXIS_GREY}
        tickLine={false}
        axisLine={false}
        interval={interval}
        tickFormatter={labelOfPlace}
        tick={DayTick}
      />
      <YAxis stroke={AXIS_GREY} tickLine={false} axisLine={false} width={32} />
      <Tooltip contentStyle={TOOLTIP_BOX} labelFormatter={tooltipLabel} />
      <Area
        type="monotone"
        dataKey="kd"
        name="K/D"
        stroke={KD_BLUE}
        strokeWidth={3}
        fill="url(#kd)"
        // Redrawing a path of up to 2,000 points on every animation frame makes mode switches
        // lag; the new curve is drawn at once instead.
        isAnimationActive={false}
      />
    </>
  );
}

interface KdChartProps {
  points: readonly ChartPoint[];
  /** The chart's accessible name. */
  summary: string;
}

/** K/D ratio per snapshot, oldest first. Memoised: the points only change with the figures. */
export const KdChart = memo(function KdChart({ points, summary }: KdChartProps) {
  const interval = labelInterval(points.length);
  const pieces = useMemo(() => chartPieces(interval), [interval]);
  const data = useMemo(() => placed(points), [points]);
  return (
    <ResponsiveContainer width="100%" height="100%">
      <AreaChart data={data} margin={MARGIN} aria-label={summary}>
        {pieces}
      </AreaChart>
    </ResponsiveContainer>
  );
});
