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

/** The marker's outline, in the page's background: touching markers stay apart. */
const MARKER_EDGE = '#10172f';
const MARKER_SIZE = 5;

/**
 * A profile's marker, centred on the point: a shape of its own as well as a colour, so that
 * profiles are told apart where the colours are not.
 */
export function CurveMarker({ index, x, y }: { index: number; x: number; y: number }) {
  const r = MARKER_SIZE;
  const paint = { fill: curveColour(index), stroke: MARKER_EDGE, strokeWidth: 2 };
  switch (index % CURVE_COLOURS.length) {
    case 1:
      return (
        <rect
          className="compare-marker"
          x={x - r}
          y={y - r}
          width={2 * r}
          height={2 * r}
          {...paint}
        />
      );
    case 2:
      return (
        <path
          className="compare-marker"
          d={`M${x},${y - r - 1}L${x + r + 1},${y}L${x},${y + r + 1}L${x - r - 1},${y}Z`}
          {...paint}
        />
      );
    case 3:
      return (
        <path
          className="compare-marker"
          d={`M${x},${y - r - 1}L${x + r + 1},${y + r}L${x - r - 1},${y + r}Z`}
          {...paint}
        />
      );
    default:
      return <circle className="compare-marker" cx={x} cy={y} r={r} {...paint} />;
  }
}

/** The marker as the legend shows it beside the profile's name. */
export function LegendMarker({ index }: { index: number }) {
  return (
    <svg className="legend-marker" width={14} height={14} viewBox="0 0 14 14" aria-hidden="true">
      <CurveMarker index={index} x={7} y={7} />
    </svg>
  );
}

interface CompareChartProps {
  curves: readonly (readonly TimedPoint[])[];
  /** The chart's accessible name: what it shows, in words. */
  summary: string;
}

/**
 * The compared profiles' K/D over one time span, a curve each in its own colour, its latest point
 * marked with its own shape.
 */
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
          {geometry.markers.map(
            (marker, index) =>
              marker && <CurveMarker key={index} index={index} x={marker.x} y={marker.y} />,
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
