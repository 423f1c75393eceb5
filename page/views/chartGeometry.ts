import { nice, ticks } from 'd3-array';
import type { ChartPoint } from '../logic/types';

/** The drawing area inside the chart's box, in the box's pixels. */
export interface Plot {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Room on the left for K/D texts wider than the 32-pixel axis, such as 0.45. */
const MARGIN = { top: 5, right: 5, bottom: 5, left: 12 };
export const VALUE_AXIS_WIDTH = 32;
const DAY_AXIS_HEIGHT = 30;
/** Between a label and the drawing area, where tick marks would have been. */
export const LABEL_SPACING = 8;
/** The least free space between two day labels. */
export const LABEL_GAP = 12;
/** About as many K/D lines as the eye takes in at a glance in 200 pixels. */
const TICK_COUNT = 5;
/** Keeps the topmost K/D label's glyphs inside the box. */
const TOP_LABEL_CLEARANCE = 6;
const TOOLTIP_OFFSET = 10;

export function plotOf({ width, height }: Size): Plot {
  return {
    left: MARGIN.left + VALUE_AXIS_WIDTH,
    top: MARGIN.top,
    right: width - MARGIN.right,
    bottom: height - MARGIN.bottom - DAY_AXIS_HEIGHT,
  };
}

/** The horizontal place of each point: evenly spread from edge to edge, a lone point centred. */
export function placeOf(count: number, plot: Plot): (index: number) => number {
  if (count <= 1) {
    const middle = (plot.left + plot.right) / 2;
    return () => middle;
  }
  const width = plot.right - plot.left;
  const last = count - 1;
  // A fraction of the width rather than a multiple of a step, so that the last point is exactly
  // at the right edge.
  return (index) => plot.left + (index / last) * width;
}

/** The drawing area of a chart of `count` points at even steps, and the steps' places in it. */
export function stepsOf(count: number, size: Size): { plot: Plot; x: (index: number) => number } {
  const plot = plotOf(size);
  return { plot, x: placeOf(count, plot) };
}

/** A label's width in the chart's font. */
export type WidthOf = (text: string) => number;

/** The point under a horizontal position, or null outside the drawing area. */
export function pointAt(x: number, y: number, count: number, plot: Plot): number | null {
  const inside = x >= plot.left && x <= plot.right && y >= plot.top && y <= plot.bottom;
  if (!inside || count === 0) return null;
  if (count === 1) return 0;
  const step = (plot.right - plot.left) / (count - 1);
  return Math.min(count - 1, Math.max(0, Math.round((x - plot.left) / step)));
}

export interface ValueTick {
  y: number;
  /** Where its label is centred: the topmost is moved down into the box. */
  labelY: number;
  text: string;
}

export interface ValueAxis {
  y: (kd: number) => number;
  ticks: ValueTick[];
  /** The vertical place of the axis's lowest value, where the area's fill ends. */
  baseline: number;
}

/** A linear K/D axis from zero (or the lowest K/D, if below) to a round value above the highest. */
export function valueAxisOf(points: readonly ChartPoint[], plot: Plot): ValueAxis {
  let low = 0;
  let high = 0;
  for (const { kd } of points) {
    if (kd < low) low = kd;
    if (kd > high) high = kd;
  }
  if (high === low) high = low + 1;
  const [start, stop] = nice(low, high, TICK_COUNT);
  const pixelsPerUnit = (plot.bottom - plot.top) / (stop - start);
  const y = (kd: number) => plot.bottom - (kd - start) * pixelsPerUnit;
  const marks = ticks(start, stop, TICK_COUNT).map((value) => {
    const at = y(value);
    return { y: at, labelY: Math.max(at, plot.top + TOP_LABEL_CLEARANCE), text: String(value) };
  });
  return { y, ticks: marks, baseline: plot.bottom };
}

/**
 * The points drawn, as [x, y]. While each point has a pixel column of its own, all of them; past
 * that, one a column (with the first and last points, so that the curve spans the whole width):
 * the one farthest from the point drawn before, so that a lone spike stays in sight.
 */
export function drawnPoints(
  points: readonly ChartPoint[],
  x: (index: number) => number,
  y: (kd: number) => number,
  plot: Plot,
): [number, number][] {
  const count = points.length;
  const kdOf = (index: number) => points[index]?.kd ?? 0;
  const all = (index: number): [number, number] => [x(index), y(kdOf(index))];
  if (count - 1 <= plot.right - plot.left) return points.map((_, index) => all(index));

  const drawn: [number, number][] = [all(0)];
  let previous = kdOf(0);
  let column = Math.floor(x(1));
  let pick = 1;
  let farthest = -1;
  for (let index = 1; index < count - 1; index++) {
    const here = Math.floor(x(index));
    if (here !== column) {
      drawn.push(all(pick));
      previous = kdOf(pick);
      column = here;
      farthest = -1;
    }
    const distance = Math.abs(kdOf(index) - previous);
    if (distance > farthest) {
      farthest = distance;
      pick = index;
    }
  }
  drawn.push(all(pick), all(count - 1));
  return drawn;
}

const round = (value: number) => Math.round(value * 100) / 100;

/**
 * Each point's slope for a monotone cubic through the points (Steffen's method): between two
 * points the curve stays within their values, so a K/D never looks higher or lower than it was.
 */
function monotoneSlopes(drawn: readonly [number, number][]): number[] {
  const count = drawn.length;
  const secant = (i: number) => {
    const [x0, y0] = drawn[i] ?? [0, 0];
    const [x1, y1] = drawn[i + 1] ?? [0, 0];
    return (y1 - y0) / (x1 - x0);
  };
  const width = (i: number) => (drawn[i + 1]?.[0] ?? 0) - (drawn[i]?.[0] ?? 0);
  const slopes = new Array<number>(count).fill(0);
  for (let i = 1; i < count - 1; i++) {
    const [before, after] = [secant(i - 1), secant(i)];
    const [h0, h1] = [width(i - 1), width(i)];
    const weighted = (before * h1 + after * h0) / (h0 + h1);
    const sameSign = Math.sign(before) === Math.sign(after) && before !== 0 && after !== 0;
    slopes[i] = sameSign
      ? Math.sign(before) *
        Math.min(Math.abs(before), Math.abs(after), 0.5 * Math.abs(weighted)) *
        2
      : 0;
  }
  // The ends follow from their neighbour's slope and the first and last secants.
  slopes[0] = (3 * secant(0) - (slopes[1] ?? 0)) / 2;
  slopes[count - 1] = (3 * secant(count - 2) - (slopes[count - 2] ?? 0)) / 2;
  return slopes;
}

/** The SVG path of a monotone cubic curve through the points, left to right. */
export function monotoneCurve(drawn: readonly [number, number][]): string {
  const [first, second] = drawn;
  if (first === undefined) return '';
  const start = `M${round(first[0])},${round(first[1])}`;
  if (second === undefined) return `${start}Z`;
  if (drawn.length === 2) return `${start}L${round(second[0])},${round(second[1])}`;
  const slopes = monotoneSlopes(drawn);
  const parts = [start];
  for (let i = 0; i < drawn.length - 1; i++) {
    const [x0, y0] = drawn[i] ?? [0, 0];
    const [x1, y1] = drawn[i + 1] ?? [0, 0];
    const third = (x1 - x0) / 3;
    parts.push(
      `C${round(x0 + third)},${round(y0 + third * (slopes[i] ?? 0))},` +
        `${round(x1 - third)},${round(y1 - third * (slopes[i + 1] ?? 0))},${round(x1)},${round(y1)}`,
    );
  }
  return parts.join('');
}

/** The monotone cubic line through the points, and the area under it down to the baseline. */
export function pathsOf(
  drawn: readonly [number, number][],
  baseline: number,
): { line: string; area: string } {
  const first = drawn[0];
  const last = drawn.at(-1);
  if (first === undefined || last === undefined) return { line: '', area: '' };
  const through = monotoneCurve(drawn);
  if (drawn.length === 1) return { line: through, area: '' };
  return {
    line: through,
    area: `${through}L${round(last[0])},${round(baseline)}L${round(first[0])},${round(baseline)}Z`,
  };
}

export type Anchor = 'start' | 'middle' | 'end';

export interface DayLabel {
  index: number;
  x: number;
  anchor: Anchor;
  text: string;
}

/**
 * Which day labels to show: from the last point back, each label that keeps at least
 * `LABEL_GAP` from the one after it, so that they are evenly spread whatever the number of points,
 * and each day once: the points of one day share its label, which stands under the last of them.
 * The first and last points' labels start and end at their point, which keeps them inside the
 * drawing area, clear of the K/D labels.
 */
export function dayLabelsOf(
  points: readonly ChartPoint[],
  x: (index: number) => number,
  plot: Plot,
  widthOf: WidthOf,
): DayLabel[] {
  const count = points.length;
  const only = points[0];
  if (count === 1 && only) return [{ index: 0, x: x(0), anchor: 'middle', text: only.label }];

  const labels: DayLabel[] = [];
  const shown = new Set<string>();
  let limit = Infinity;
  for (let index = count - 1; index >= 0; index--) {
    const text = points[index]?.label ?? '';
    if (shown.has(text)) continue;
    const at = x(index);
    // Labels are centred on their point: none fits until the last one shown is far enough.
    if (at + LABEL_GAP >= limit) continue;
    const width = widthOf(text);
    const anchor: Anchor = index === count - 1 ? 'end' : index === 0 ? 'start' : 'middle';
    const left = anchor === 'end' ? at - width : anchor === 'start' ? at : at - width / 2;
    const right = left + width;
    if (left < plot.left || right > plot.right || right + LABEL_GAP > limit) continue;
    labels.push({ index, x: at, anchor, text });
    shown.add(text);
    limit = left;
  }
  return labels.reverse();
}

/**
 * Where the tooltip's box goes: below and right of the point it shows, or above or left of it
 * where it would leave the drawing area, never past its top or left edge.
 */
export function tooltipPlace(
  at: { x: number; y: number },
  box: Size,
  plot: Plot,
): { x: number; y: number } {
  const along = (point: number, size: number, start: number, end: number) => {
    const after = point + TOOLTIP_OFFSET;
    const before = point - TOOLTIP_OFFSET - size;
    return Math.max(after + size > end ? before : after, start);
  };
  return {
    x: along(at.x, box.width, plot.left, plot.right),
    y: along(at.y, box.height, plot.top, plot.bottom),
  };
}

/** A chart of one curve whose points stand at even steps, one an index, oldest first. */
export interface SteppedGeometry {
  plot: Plot;
  x: (index: number) => number;
  y: (value: number) => number;
  ticks: ValueTick[];
  days: DayLabel[];
  line: string;
}

export interface ChartGeometry extends SteppedGeometry {
  area: string;
}

export function chartGeometry(
  points: readonly ChartPoint[],
  size: Size,
  widthOf: WidthOf,
): ChartGeometry {
  const { plot, x } = stepsOf(points.length, size);
  const { y, ticks, baseline } = valueAxisOf(points, plot);
  const paths = pathsOf(drawnPoints(points, x, y, plot), baseline);
  return { plot, x, y, ticks, days: dayLabelsOf(points, x, plot, widthOf), ...paths };
}

/** One curve of a chart that places its points by time. */
export interface TimedCurve {
  points: readonly { time: number; kd: number; label: string }[];
}

export interface CurvesGeometry {
  plot: Plot;
  ticks: ValueTick[];
  /** One path per curve, in the curves' order; '' for a curve without points. */
  lines: string[];
  /**
   * Where each curve's latest point is marked, in the curves' order; null for a curve without
   * points. A curve of one point is its marker alone.
   */
  markers: ({ x: number; y: number } | null)[];
  /** The first and the last day of the time span, under its ends. */
  days: DayLabel[];
}

/**
 * Several K/D curves over one time span and one value axis. Points that fall on the same pixel
 * column of one curve are drawn once, the later one, so that the curve always moves right.
 */
export function curvesGeometry(curves: readonly TimedCurve[], size: Size): CurvesGeometry {
  const plot = plotOf(size);
  const all = curves.flatMap((curve) => curve.points);
  if (all.length === 0) {
    return {
      plot,
      ticks: [],
      lines: curves.map(() => ''),
      markers: curves.map(() => null),
      days: [],
    };
  }
  const times = all.map((point) => point.time);
  const first = Math.min(...times);
  const last = Math.max(...times);
  const span = last - first;
  const middle = (plot.left + plot.right) / 2;
  const x = (time: number) =>
    span > 0 ? plot.left + ((time - first) / span) * (plot.right - plot.left) : middle;
  const { y, ticks } = valueAxisOf(all, plot);
  const lines: string[] = [];
  const ends: ({ x: number; y: number } | null)[] = [];
  for (const curve of curves) {
    const drawn: [number, number][] = [];
    for (const point of curve.points) {
      const at: [number, number] = [round(x(point.time)), y(point.kd)];
      if (drawn.length > 0 && (drawn.at(-1) as [number, number])[0] >= at[0]) drawn.pop();
      drawn.push(at);
    }
    const end = drawn.at(-1);
    ends.push(end ? { x: end[0], y: end[1] } : null);
    lines.push(drawn.length > 1 ? monotoneCurve(drawn) : '');
  }
  const days: DayLabel[] = [];
  const earliest = all.find((point) => point.time === first);
  const latest = all.find((point) => point.time === last);
  if (earliest)
    days.push({
      index: 0,
      x: x(first),
      anchor: span > 0 ? 'start' : 'middle',
      text: earliest.label,
    });
  if (latest && span > 0 && latest.label !== earliest?.label) {
    days.push({ index: 1, x: x(last), anchor: 'end', text: latest.label });
  }
  return { plot, ticks, lines, markers: spreadMarkers(ends, plot), days };
}

/** The least distance between two markers' centres: closer, one would hide the other. */
export const MARKER_GAP = 14;

/**
 * Markers moved apart sideways where they would cover each other (profiles refreshed at the
 * same moment with about the same K/D, or a short period where each profile is one point): a
 * cluster of them is spread at `MARKER_GAP` around its middle, within the drawing area, each
 * keeping its height, so that every profile stays in sight.
 */
export function spreadMarkers(
  markers: readonly ({ x: number; y: number } | null)[],
  plot: Plot,
): ({ x: number; y: number } | null)[] {
  const near = (a: { x: number; y: number }, b: { x: number; y: number }) =>
    Math.abs(a.x - b.x) < MARKER_GAP && Math.abs(a.y - b.y) < MARKER_GAP;
  const clusters: number[][] = [];
  markers.forEach((marker, index) => {
    if (!marker) return;
    const joined = clusters.filter((cluster) =>
      cluster.some((other) => near(marker, markers[other] as { x: number; y: number })),
    );
    const merged = [...joined.flat(), index].sort((a, b) => a - b);
    for (const cluster of joined) clusters.splice(clusters.indexOf(cluster), 1);
    clusters.push(merged);
  });
  const spread = [...markers];
  for (const cluster of clusters) {
    if (cluster.length < 2) continue;
    const width = (cluster.length - 1) * MARKER_GAP;
    const middle =
      cluster.reduce((sum, index) => sum + (markers[index]?.x ?? 0), 0) / cluster.length;
    const left = Math.min(Math.max(middle - width / 2, plot.left), plot.right - width);
    cluster.forEach((index, place) => {
      const marker = markers[index];
      if (marker) spread[index] = { x: round(left + place * MARKER_GAP), y: marker.y };
    });
  }
  return spread;
}
