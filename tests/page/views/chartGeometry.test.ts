import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { ChartPoint } from '../../../page/logic/types';
import {
  curvesGeometry,
  dayLabelsOf,
  drawnPoints,
  LABEL_GAP,
  MARKER_GAP,
  monotoneCurve,
  pathsOf,
  placeOf,
  plotOf,
  pointAt,
  tooltipPlace,
  valueAxisOf,
  type Plot,
} from '../../../page/views/chartGeometry';

const kds = (values: readonly number[]): ChartPoint[] =>
  values.map((kd, index) => ({ label: `${(index % 28) + 1} déc.`, kd }));

const plotArbitrary = fc
  .record({ width: fc.integer({ min: 120, max: 1600 }), height: fc.integer({ min: 80, max: 400 }) })
  .map(plotOf);

// K/D ratios as the history gives them: rounded to hundredths.
const kdArbitrary = fc.integer({ min: 0, max: 4000 }).map((hundredths) => hundredths / 100);

describe('the K/D axis', () => {
  it('runs from zero to a round value at or above every K/D, with every point inside', () => {
    fc.assert(
      fc.property(
        plotArbitrary,
        fc.array(kdArbitrary, { minLength: 1, maxLength: 300 }),
        (plot, values) => {
          const { y, ticks, baseline } = valueAxisOf(kds(values), plot);
          const tickValues = ticks.map(({ text }) => Number(text));
          expect(tickValues[0]).toBe(0);
          expect(baseline).toBe(plot.bottom);
          expect(ticks.length).toBeGreaterThanOrEqual(3);
          expect(ticks.length).toBeLessThanOrEqual(11);
          // Evenly spaced, the highest at the top of the drawing area.
          const steps = tickValues.slice(1).map((value, i) => value - (tickValues[i] ?? 0));
          for (const step of steps) expect(step).toBeCloseTo(steps[0] ?? 0, 9);
          expect(ticks.at(-1)?.y).toBeCloseTo(plot.top, 9);
          for (const kd of values) {
            expect(y(kd)).toBeGreaterThanOrEqual(plot.top - 1e-9);
            expect(y(kd)).toBeLessThanOrEqual(plot.bottom + 1e-9);
          }
          for (const { text } of ticks) expect(text).toMatch(/^\d+(\.\d+)?$/);
        },
      ),
    );
  });

  it('still has a height when every K/D is zero', () => {
    const plot = plotOf({ width: 500, height: 200 });
    const { y, ticks } = valueAxisOf(kds([0, 0]), plot);
    expect(y(0)).toBe(plot.bottom);
    expect(ticks.length).toBeGreaterThan(1);
  });
});

describe('the points drawn', () => {
  it('are all the points while each has a pixel column of its own', () => {
    const plot = plotOf({ width: 600, height: 200 });
    const points = kds(Array.from({ length: 400 }, (_, i) => Math.sin(i)));
    const x = placeOf(points.length, plot);
    const { y } = valueAxisOf(points, plot);
    expect(drawnPoints(points, x, y, plot)).toHaveLength(400);
  });

  it('past that, keep the ends and one point a pixel column, a lone spike among them', () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 100, max: 700 }),
        fc.integer({ min: 800, max: 2500 }),
        fc.nat(),
        kdArbitrary,
        (width, count, spikeAt, level) => {
          const plot = plotOf({ width, height: 215 });
          const spike = 1 + (spikeAt % (count - 2));
          const values = Array.from({ length: count }, (_, i) => (i === spike ? level + 5 : level));
          const points = kds(values);
          const x = placeOf(count, plot);
          const { y } = valueAxisOf(points, plot);
          const drawn = drawnPoints(points, x, y, plot);
          expect(drawn[0]).toEqual([x(0), y(level)]);
          expect(drawn.at(-1)).toEqual([x(count - 1), y(level)]);
          const columns = drawn.slice(1, -1).map(([px]) => Math.floor(px));
          expect(new Set(columns).size).toBe(columns.length);
          expect(drawn.length).toBeLessThanOrEqual(plot.right - plot.left + 3);
          for (let i = 1; i < drawn.length; i++) {
            expect(drawn[i]?.[0]).toBeGreaterThan(drawn[i - 1]?.[0] ?? -Infinity);
          }
          expect(drawn).toContainEqual([x(spike), y(level + 5)]);
        },
      ),
      { numRuns: 40 },
    );
  });

  it('make a curve through every point that stays between each two of them', () => {
    fc.assert(
      fc.property(
        fc.array(fc.tuple(fc.integer({ min: 1, max: 30 }), fc.integer({ min: 0, max: 400 })), {
          minLength: 3,
          maxLength: 60,
        }),
        (steps) => {
          let x = 44;
          const drawn = steps.map(([dx, y]): [number, number] => [(x += dx), y]);
          const path = monotoneCurve(drawn);
          const segments = path
            .split('C')
            .slice(1)
            .map((part) => part.split(',').map(Number));
          expect(path.startsWith(`M${drawn[0]?.[0]},${drawn[0]?.[1]}C`)).toBe(true);
          expect(segments).toHaveLength(drawn.length - 1);
          segments.forEach(([, c1y = 0, , c2y = 0, endX, endY], i) => {
            expect([endX, endY]).toEqual(drawn[i + 1]);
            const [low, high] = [drawn[i]?.[1] ?? 0, drawn[i + 1]?.[1] ?? 0].sort((a, b) => a - b);
            // Inner segments only: the ends' slopes come from one side alone.
            if (i === 0 || i === segments.length - 1) return;
            for (const c of [c1y, c2y]) {
              expect(c).toBeGreaterThanOrEqual((low ?? 0) - 0.01);
              expect(c).toBeLessThanOrEqual((high ?? 0) + 0.01);
            }
          });
        },
      ),
    );
  });

  it('make a line through them, and an area down to the baseline; a lone point has no area', () => {
    const lone = pathsOf([[100, 50]], 150);
    expect(lone.line).toMatch(/^M100,50/);
    expect(lone.area).toBe('');
    const { line, area } = pathsOf(
      [
        [44, 20],
        [100, 40],
        [200, 10],
      ],
      150,
    );
    expect(line).toMatch(/^M44,20C.*,200,10$/);
    expect(area.startsWith(line)).toBe(true);
    expect(area.endsWith('L200,150L44,150Z')).toBe(true);
  });
});

describe('the day labels', () => {
  const box = (plot: Plot, x: number, width: number, anchor: string) =>
    anchor === 'start'
      ? [x, x + width]
      : anchor === 'end'
        ? [x - width, x]
        : [x - width / 2, x + width / 2];

  it('keep their gap, stay in the drawing area and keep the last point’s label when it fits', () => {
    fc.assert(
      fc.property(
        plotArbitrary,
        fc.integer({ min: 2, max: 2500 }),
        fc.array(fc.double({ min: 20, max: 80, noNaN: true }), { minLength: 1, maxLength: 40 }),
        (plot, count, widths) => {
          const points = Array.from({ length: count }, (_, i) => ({
            label: `l${i % widths.length}`,
            kd: 1,
          }));
          const widthOf = (text: string) => widths[Number(text.slice(1))] ?? 0;
          const x = placeOf(count, plot);
          const labels = dayLabelsOf(points, x, plot, widthOf);
          const boxes = labels.map(({ x: at, text, anchor }) =>
            box(plot, at, widthOf(text), anchor),
          );
          for (const [left, right] of boxes) {
            expect(left).toBeGreaterThanOrEqual(plot.left);
            expect(right).toBeLessThanOrEqual(plot.right + 1e-9);
          }
          for (let i = 1; i < boxes.length; i++) {
            expect((boxes[i]?.[0] ?? 0) - (boxes[i - 1]?.[1] ?? 0)).toBeGreaterThanOrEqual(
              LABEL_GAP - 1e-9,
            );
          }
          const lastWidth = widthOf(points[count - 1]?.label ?? '');
          if (lastWidth <= plot.right - plot.left) expect(labels.at(-1)?.index).toBe(count - 1);
          // Each label is its point's own, and no day is named twice.
          for (const label of labels) expect(label.text).toBe(points[label.index]?.label);
          expect(new Set(labels.map((label) => label.text)).size).toBe(labels.length);
        },
      ),
    );
  });

  it('name a day once, under its last point, however many refreshes it had', () => {
    const plot = plotOf({ width: 600, height: 200 });
    const points = ['16 déc.', '17 déc.', '17 déc.', '17 déc.', '18 déc.'].map((label) => ({
      label,
      kd: 1,
    }));
    const labels = dayLabelsOf(points, placeOf(points.length, plot), plot, () => 40);
    expect(labels.map(({ index, text }) => [index, text])).toEqual([
      [0, '16 déc.'],
      [3, '17 déc.'],
      [4, '18 déc.'],
    ]);
  });

  it('of a lone point is centred on it', () => {
    const plot = plotOf({ width: 400, height: 200 });
    const labels = dayLabelsOf(kds([1.2]), placeOf(1, plot), plot, () => 50);
    expect(labels).toEqual([
      { index: 0, x: (plot.left + plot.right) / 2, anchor: 'middle', text: '1 déc.' },
    ]);
  });
});

describe('the point under the pointer', () => {
  const plot = plotOf({ width: 549, height: 200 }); // 500 pixels from left to right

  it.each([
    // x, y, count, point
    [plot.left, 50, 11, 0],
    [plot.left + 24, 50, 11, 0],
    [plot.left + 26, 50, 11, 1],
    [plot.right, 50, 11, 10],
    [plot.left + 250, 50, 1, 0],
    [plot.left + 0.4, 50, 1001, 1],
    [plot.left - 1, 50, 11, null],
    [plot.right + 1, 50, 11, null],
    [plot.left + 10, plot.bottom + 1, 11, null],
    [plot.left + 10, 50, 0, null],
  ])('at %d, %d among %d points is %s', (x, y, count, expected) => {
    expect(pointAt(x, y, count, plot)).toBe(expected);
  });

  it('is where the point is drawn', () => {
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 3000 }), fc.nat(), (count, pick) => {
        const index = pick % count;
        const x = placeOf(count, plot)(index);
        expect(pointAt(x, 50, count, plot)).toBe(index);
      }),
    );
  });
});

describe('the tooltip', () => {
  const plot: Plot = { left: 44, top: 5, right: 591, bottom: 154 };
  const size = { width: 80, height: 70 };

  it.each([
    ['below and right of the point', { x: 100, y: 20 }, { x: 110, y: 30 }],
    ['left of a point near the right edge', { x: 560, y: 20 }, { x: 470, y: 30 }],
    ['above a point near the bottom', { x: 100, y: 120 }, { x: 110, y: 40 }],
    ['at the top when above would leave the area', { x: 100, y: 80 }, { x: 110, y: 5 }],
  ])('goes %s', (_, at, expected) => {
    expect(tooltipPlace(at, size, plot)).toEqual(expected);
  });
});

describe('the compared curves’ markers', () => {
  const size = { width: 600, height: 240 };
  const at = (time: number, kd: number) => ({ time, kd, label: '15 déc.' });

  it.each([
    ['one dot each at the same place', [[at(0, 2)], [at(0, 2)], [at(0, 2.01)]]],
    [
      'curves ending together',
      [
        [at(0, 1), at(10, 3)],
        [at(5, 2), at(10, 3)],
      ],
    ],
  ])('keeps %s apart, each at its own height', (_, points) => {
    const geometry = curvesGeometry(
      points.map((curve) => ({ points: curve })),
      size,
    );
    const markers = geometry.markers.map((marker) => marker as { x: number; y: number });
    const kdOf = (index: number) => points[index]?.at(-1)?.kd ?? NaN;
    markers.forEach((marker, index) => {
      expect(marker.x).toBeGreaterThanOrEqual(geometry.plot.left);
      expect(marker.x).toBeLessThanOrEqual(geometry.plot.right);
      markers.forEach((other, next) => {
        if (next <= index) return;
        expect(Math.hypot(other.x - marker.x, other.y - marker.y)).toBeGreaterThanOrEqual(
          MARKER_GAP,
        );
        // Moved sideways only: a higher K/D stays higher.
        expect(Math.sign(other.y - marker.y)).toBe(Math.sign(kdOf(index) - kdOf(next)));
      });
    });
  });

  it('leaves markers far apart where they are, and marks no curve without points', () => {
    const geometry = curvesGeometry(
      [{ points: [at(0, 1), at(10, 1)] }, { points: [] }, { points: [at(0, 4)] }],
      size,
    );
    expect(geometry.markers[0]).toEqual({ x: geometry.plot.right, y: expect.any(Number) });
    expect(geometry.markers[1]).toBeNull();
    expect(geometry.markers[2]?.x).toBe(geometry.plot.left);
  });
});
