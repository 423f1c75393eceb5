import { memo, useMemo, useRef, type CSSProperties } from 'react';
import type { RankPoint } from '../logic/rankHistory';
import { useBoxSize } from './KdChart';
import { rankChartGeometry } from './rankChartGeometry';
import { textWidth, useFacesLoaded } from './textWidth';

const RANK_GOLD = '#ffd700';
const AXIS_GREY = '#8888aa';
const GRID_WHITE = '#ffffff12';
const TIER_LABEL_INSET = 4;

const FRAME_STYLE: CSSProperties = { position: 'relative', width: '100%', height: '100%' };
const SURFACE_STYLE: CSSProperties = { display: 'block', width: '100%', height: '100%' };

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
  const frame = useRef<HTMLDivElement>(null);
  const box = useBoxSize(frame);
  const facesLoaded = useFacesLoaded();
  const geometry = useMemo(() => {
    if (box === null || box.size.width <= 0 || box.size.height <= 0) return null;
    return rankChartGeometry(points, box.size, (text) => textWidth(text, box.font));
    // The faces' arrival changes the labels' widths.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points, box, facesLoaded]);

  return (
    <div ref={frame} style={FRAME_STYLE}>
      <svg
        className="rank-chart"
        role="img"
        aria-label={summary}
        width={box?.size.width}
        height={box?.size.height}
        style={SURFACE_STYLE}
      >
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
              {geometry.days.map(({ index, x, anchor, text }) => (
                <text
                  key={index}
                  x={x}
                  y={geometry.plot.bottom + 8}
                  dy="0.71em"
                  textAnchor={anchor}
                >
                  {text}
                </text>
              ))}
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
      </svg>
    </div>
  );
});
