import { memo, useMemo, useRef, type CSSProperties } from 'react';
import type { TimedPoint } from '../logic/compare';
import { curvesGeometry, LABEL_SPACING } from './chartGeometry';
import { AXIS_GREY, GRID_WHITE, KD_BLUE, useBoxSize } from './KdChart';

/** One colour per compared profile, in the order they are listed: the stat cards' accents. */
export const CURVE_COLOURS = [KD_BLUE, '#f8c630', '#ff007f', '#00ff88'] as const;

export function curveColour(index: number): string {
  return CURVE_COLOURS[index % CURVE_COLOURS.length] ?? KD_BLUE;
}

const FRAME_STYLE: CSSProperties = { position: 'relative', width: '100%', height: '100%' };
const SURFACE_STYLE: CSSProperties = { display: 'block', width: '100%', height: '100%' };

interface CompareChartProps {
  curves: readonly (readonly TimedPoint[])[];
  /** The chart's accessible name: what it shows, in words. */
  summary: string;
}

/** The compared profiles' K/D over one time span, a curve each in its own colour. */
export const CompareChart = memo(function CompareChart({ curves, summary }: CompareChartProps) {
  const frame = useRef<HTMLDivElement>(null);
  const box = useBoxSize(frame);
  const geometry = useMemo(() => {
    if (box === null || box.size.width <= 0 || box.size.height <= 0) return null;
    return curvesGeometry(
      curves.map((points) => ({ points })),
      box.size,
    );
  }, [curves, box]);
  return (
    <div ref={frame} style={FRAME_STYLE}>
      <svg
        className="compare-chart"
        role="img"
        aria-label={summary}
        width={box?.size.width}
        height={box?.size.height}
        style={SURFACE_STYLE}
      >
        {geometry && (
          <>
            <g>
              {geometry.ticks.map(({ y, text }) => (
                <line
                  key={text}
                  x1={geometry.plot.left}
                  x2={geometry.plot.right}
                  y1={y}
                  y2={y}
                  stroke={GRID_WHITE}
                />
              ))}
            </g>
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
              {geometry.days.map(({ index, x, anchor, text }) => (
                <text
                  key={index}
                  x={x}
                  y={geometry.plot.bottom + LABEL_SPACING}
                  dy="0.71em"
                  textAnchor={anchor}
                >
                  {text}
                </text>
              ))}
            </g>
          </>
        )}
      </svg>
    </div>
  );
});
