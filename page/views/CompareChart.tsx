import { memo, useCallback } from 'react';
import type { TimedPoint } from '../logic/compare';
import { curvesGeometry, LABEL_SPACING, type Size } from './chartGeometry';
import { AXIS_GREY, ChartSurface, DayLabels, GridLines, useChartGeometry } from './ChartSurface';
import { KD_BLUE } from './KdChart';

/** One colour per compared profile, in the order they are listed: the stat cards' accents. */
export const CURVE_COLOURS = [KD_BLUE, '#f8c630', '#ff007f', '#00ff88'] as const;

export function curveColour(index: number): string {
  return CURVE_COLOURS[index % CURVE_COLOURS.length] ?? KD_BLUE;
}

interface CompareChartProps {
  curves: readonly (readonly TimedPoint[])[];
  /** The chart's accessible name: what it shows, in words. */
  summary: string;
}

/** The compared profiles' K/D over one time span, a curve each in its own colour. */
export const CompareChart = memo(function CompareChart({ curves, summary }: CompareChartProps) {
  const draw = useCallback(
    (size: Size) =>
      curvesGeometry(
        curves.map((points) => ({ points })),
        size,
      ),
    [curves],
  );
  const { frame, box, geometry } = useChartGeometry(draw);
  return (
    <ChartSurface frame={frame} box={box} summary={summary} className="compare-chart">
      {geometry && (
        <>
          <GridLines plot={geometry.plot} ticks={geometry.ticks} />
          {geometry.lines.map((line, index) => (
            <path
              // The curves follow the chosen profiles' order, which is their identity here.
              key={index}
              className="compare-curve"
              d={line}
              fill="none"
              stroke={curveColour(index)}
              strokeWidth={3}
            />
          ))}
          {geometry.dots.map(
            (dot, index) =>
              dot && <circle key={index} cx={dot.x} cy={dot.y} r={4} fill={curveColour(index)} />,
          )}
          <g fill={AXIS_GREY}>
            {geometry.ticks.map(({ labelY, text }) => (
              <text
                key={text}
                x={geometry.plot.left - LABEL_SPACING}
                y={labelY}
                dy="0.355em"
                textAnchor="end"
              >
                {text}
              </text>
            ))}
            <DayLabels days={geometry.days} y={geometry.plot.bottom + LABEL_SPACING} />
          </g>
        </>
      )}
    </ChartSurface>
  );
});
