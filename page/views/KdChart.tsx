import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
} from 'react';
import type { ChartPoint } from '../logic/types';
import {
  chartGeometry,
  LABEL_SPACING,
  pointAt,
  tooltipPlace,
  type ChartGeometry,
  type Size,
  type WidthOf,
} from './chartGeometry';
import { AXIS_GREY, ChartSurface, DayLabels, GridLines, useChartGeometry } from './ChartSurface';

export const KD_BLUE = '#00d4ff';
const CURSOR_GREY = '#ccc';

const TOOLTIP_WRAPPER: CSSProperties = {
  position: 'absolute',
  top: 0,
  left: 0,
  pointerEvents: 'none',
  visibility: 'hidden',
};
const TOOLTIP_BOX: CSSProperties = {
  margin: 0,
  padding: 10,
  background: '#12122a',
  border: `1px solid ${KD_BLUE}`,
  borderRadius: 8,
  whiteSpace: 'nowrap',
};
const TOOLTIP_LABEL: CSSProperties = { margin: 0 };
const TOOLTIP_LIST: CSSProperties = { padding: 0, margin: 0 };
const TOOLTIP_ITEM: CSSProperties = {
  display: 'block',
  paddingTop: 4,
  paddingBottom: 4,
  color: KD_BLUE,
};

/** The point the tooltip shows, and where the pointer is when it chose it. */
interface Shown {
  index: number;
  pointerY: number | null;
}

const Series = memo(function Series({ geometry }: { geometry: ChartGeometry }) {
  return (
    <g>
      {geometry.area !== '' && (
        <path className="kd-area" d={geometry.area} fill="url(#kd)" fillOpacity={0.6} />
      )}
      <path className="kd-curve" d={geometry.line} fill="none" stroke={KD_BLUE} strokeWidth={3} />
    </g>
  );
});

const Axes = memo(function Axes({ geometry }: { geometry: ChartGeometry }) {
  const { plot, ticks, days } = geometry;
  const valueX = plot.left - LABEL_SPACING;
  const dayY = plot.bottom + LABEL_SPACING;
  return (
    <g fill={AXIS_GREY}>
      <g className="kd-value-labels" textAnchor="end">
        {ticks.map(({ labelY, text }) => (
          <text key={text} x={valueX} y={labelY} dy="0.355em">
            {text}
          </text>
        ))}
      </g>
      <g className="kd-day-labels">
        <DayLabels days={days} y={dayY} />
      </g>
    </g>
  );
});

function Dot({ x, y }: { x: number; y: number }) {
  return (
    <circle className="kd-dot" cx={x} cy={y} r={4} fill={KD_BLUE} stroke="#fff" strokeWidth={2} />
  );
}

/** The shown point: a line down the drawing area through it, and its dot. */
function ActivePoint({ geometry, x, y }: { geometry: ChartGeometry; x: number; y: number }) {
  const { plot } = geometry;
  return (
    <g pointerEvents="none">
      <line
        className="kd-cursor"
        x1={x}
        x2={x}
        y1={plot.top}
        y2={plot.bottom}
        stroke={CURSOR_GREY}
      />
      <Dot x={x} y={y} />
    </g>
  );
}

type Step = number | 'first' | 'last';

const KEY_STEPS: Partial<Record<string, Step>> = {
  ArrowLeft: -1,
  ArrowRight: 1,
  Home: 'first',
  End: 'last',
};

interface KdChartProps {
  points: readonly ChartPoint[];
  /** The chart's accessible name. */
  summary: string;
}

/**
 * K/D ratio per snapshot, oldest first, as an area under a monotone curve. Memoised: the points
 * only change with the figures. The tooltip follows the pointer, or the arrow keys once the chart
 * has the focus.
 */
export const KdChart = memo(function KdChart({ points, summary }: KdChartProps) {
  const tooltip = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  // Where the keys start from: the latest point, or the one last shown.
  const keyIndex = useRef<number | null>(null);

  const draw = useCallback(
    (size: Size, widthOf: WidthOf) => chartGeometry(points, size, widthOf),
    [points],
  );
  const { frame, box, geometry } = useChartGeometry(draw);

  const count = points.length;
  const index = shown !== null && shown.index < count ? shown.index : null;
  const point = index === null ? undefined : points[index];
  const at =
    geometry && index !== null && point ? { x: geometry.x(index), y: geometry.y(point.kd) } : null;

  // Placed once drawn, since where it goes depends on its own size.
  useLayoutEffect(() => {
    const element = tooltip.current;
    if (!element) return;
    if (at === null || geometry === null) {
      element.style.visibility = 'hidden';
      return;
    }
    const anchor = { x: at.x, y: shown?.pointerY ?? at.y };
    const size = { width: element.offsetWidth, height: element.offsetHeight };
    const place = tooltipPlace(anchor, size, geometry.plot);
    element.style.transform = `translate(${place.x}px, ${place.y}px)`;
    element.style.visibility = 'visible';
  });

  const show = useCallback((next: Shown | null) => {
    if (next !== null) keyIndex.current = next.index;
    setShown((old) =>
      old?.index === next?.index && old?.pointerY === next?.pointerY ? old : next,
    );
  }, []);

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const element = frame.current;
    if (!element || !geometry) return;
    const rect = element.getBoundingClientRect();
    const y = event.clientY - rect.top;
    const under = pointAt(event.clientX - rect.left, y, count, geometry.plot);
    show(under === null ? null : { index: under, pointerY: y });
  };

  const moveBy = (step: Step) => {
    const from = index ?? keyIndex.current ?? count - 1;
    const to =
      step === 'first'
        ? 0
        : step === 'last'
          ? count - 1
          : index === null
            ? from
            : Math.min(count - 1, Math.max(0, from + step));
    show({ index: Math.min(to, count - 1), pointerY: null });
  };

  const onKeyDown = (event: KeyboardEvent<SVGSVGElement>) => {
    if (count === 0) return;
    const step = KEY_STEPS[event.key];
    if (step !== undefined) {
      event.preventDefault();
      moveBy(step);
    } else if (event.key === 'Escape' && index !== null) {
      event.preventDefault();
      show(null);
    }
  };

  return (
    <ChartSurface
      frame={frame}
      box={box}
      summary={summary}
      className="kd-chart"
      role="application"
      tabIndex={0}
      onKeyDown={onKeyDown}
      onFocus={() => count > 0 && moveBy(0)}
      onBlur={() => show(null)}
      frameEvents={{ onPointerMove, onPointerLeave: () => show(null) }}
      overlay={
        <div ref={tooltip} className="kd-tooltip" style={TOOLTIP_WRAPPER}>
          <div role="status" style={TOOLTIP_BOX}>
            {point && (
              <>
                <p style={TOOLTIP_LABEL}>{point.label}</p>
                <ul style={TOOLTIP_LIST}>
                  <li style={TOOLTIP_ITEM}>K/D : {point.kd}</li>
                </ul>
              </>
            )}
          </div>
        </div>
      }
    >
      <defs>
        <linearGradient id="kd" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={KD_BLUE} stopOpacity={0.5} />
          <stop offset="100%" stopColor={KD_BLUE} stopOpacity={0} />
        </linearGradient>
      </defs>
      {geometry && (
        <>
          <GridLines plot={geometry.plot} ticks={geometry.ticks} />
          <Series geometry={geometry} />
          {/* A lone point draws no line: its dot stands for it. */}
          {count === 1 && at === null && (
            <Dot x={geometry.x(0)} y={geometry.y(points[0]?.kd ?? 0)} />
          )}
          {at && <ActivePoint geometry={geometry} x={at.x} y={at.y} />}
          <Axes geometry={geometry} />
        </>
      )}
    </ChartSurface>
  );
});
