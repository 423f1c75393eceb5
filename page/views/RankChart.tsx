import { memo, useCallback } from 'react';
import type { RankPoint } from '../logic/rankHistory';
import { LABEL_SPACING, type Size, type WidthOf } from './chartGeometry';
import { AXIS_GREY, ChartSurface, DayLabels, GRID_WHITE, useChartGeometry } from './ChartSurface';
import { rankChartGeometry } from './rankChartGeometry';

const RANK_GOLD = '#ffd700';
const TIER_LABEL_INSET = 4;

interface RankChartProps {
  points: readonly RankPoint[];
  /** The chart's accessible name. */
  summary: string;
}

/**
 * The division and its progress per ranked snapshot, oldest first. The tiers' names sit inside
 * the drawing area, on their lines: they are wider than the K/D chart's numbers.
 */
export const RankChart = memo(function RankChart({ points, summary }: RankChartProps) {
  const draw = useCallback(
    (size: Size, widthOf: WidthOf) => rankChartGeometry(points, size, widthOf),
    [points],
  );
  const { frame, box, geometry } = useChartGeometry(draw);
  return (
    <ChartSurface frame={frame} box={box} summary={summary} className="rank-chart">
      {geometry && (
        <>
          <g fill={AXIS_GREY}>
            {geometry.ticks.map(({ y, text }) => (
              <g key={text}>
                <line
                  x1={geometry.plot.left}
                  x2={geometry.plot.right}
                  y1={y}
                  y2={y}
                  stroke={GRID_WHITE}
                />
                <text
                  className="rank-tier"
                  x={geometry.plot.left + TIER_LABEL_INSET}
                  y={y}
                  dy="-0.3em"
                >
                  {text}
                </text>
              </g>
            ))}
            <DayLabels days={geometry.days} y={geometry.plot.bottom + LABEL_SPACING} />
          </g>
          <path
            className="rank-curve"
            d={geometry.line}
            fill="none"
            stroke={RANK_GOLD}
            strokeWidth={3}
          />
          {points.length === 1 && (
            <circle
              cx={geometry.x(0)}
              cy={geometry.y(points[0]?.level ?? 0)}
              r={4}
              fill={RANK_GOLD}
            />
          )}
        </>
      )}
    </ChartSurface>
  );
});
