import {
  memo,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DOMAttributes,
  type ReactNode,
  type RefObject,
  type SVGAttributes,
} from 'react';
import type { DayLabel, Plot, Size, ValueTick, WidthOf } from './chartGeometry';
import { textWidth, useFacesLoaded } from './textWidth';

export const AXIS_GREY = '#8888aa';
export const GRID_WHITE = '#ffffff12';

const FRAME_STYLE: CSSProperties = { position: 'relative', width: '100%', height: '100%' };
const SURFACE_STYLE: CSSProperties = { display: 'block', width: '100%', height: '100%' };

/** What a chart is drawn in: its size, and the font its labels are measured in. */
export interface ChartBox {
  size: Size;
  font: string;
}

/** The chart's box, measured before the first paint and followed as it changes. */
function useBoxSize(frame: RefObject<HTMLDivElement | null>): ChartBox | null {
  const [box, setBox] = useState<ChartBox | null>(null);
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    // The shorthand may read empty in WebKit; its parts always have a value.
    const style = getComputedStyle(element);
    const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const update = (width: number, height: number) =>
      setBox((old) =>
        old?.size.width === width && old.size.height === height
          ? old
          : { size: { width, height }, font },
      );
    // Read at once, so that the first frame already holds the curve.
    const { width, height } = element.getBoundingClientRect();
    update(width, height);
    const observer = new ResizeObserver(([entry]) => {
      if (entry) update(entry.contentRect.width, entry.contentRect.height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [frame]);
  return box;
}

/**
 * A chart's frame, its measured box and what is drawn in it: nothing until the box has an area.
 * `draw` is the chart's geometry for a size, memoised by the caller on the chart's data; it is
 * drawn again when the faces arrive, as they change the labels' widths.
 */
export function useChartGeometry<Geometry>(draw: (size: Size, widthOf: WidthOf) => Geometry): {
  frame: RefObject<HTMLDivElement | null>;
  box: ChartBox | null;
  geometry: Geometry | null;
} {
  const frame = useRef<HTMLDivElement>(null);
  const box = useBoxSize(frame);
  const facesLoaded = useFacesLoaded();
  const geometry = useMemo(() => {
    if (box === null || box.size.width <= 0 || box.size.height <= 0) return null;
    return draw(box.size, (text) => textWidth(text, box.font));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draw, box, facesLoaded]);
  return { frame, box, geometry };
}

interface ChartSurfaceProps extends Omit<
  SVGAttributes<SVGSVGElement>,
  'width' | 'height' | 'style' | 'aria-label'
> {
  frame: RefObject<HTMLDivElement | null>;
  box: ChartBox | null;
  /** The chart's accessible name: what it shows, in words. */
  summary: string;
  /** Handlers on the frame, where the pointer is followed across the drawing and its overlay. */
  frameEvents?: DOMAttributes<HTMLDivElement>;
  /** What floats above the drawing inside the frame, such as a tooltip. */
  overlay?: ReactNode;
  children?: ReactNode;
}

/** The frame every chart shares: a box that fills its card and an svg of the box's size in it. */
export function ChartSurface({
  frame,
  box,
  summary,
  frameEvents,
  overlay,
  children,
  ...surface
}: ChartSurfaceProps) {
  return (
    <div ref={frame} style={FRAME_STYLE} {...frameEvents}>
      <svg
        role="img"
        {...surface}
        aria-label={summary}
        width={box?.size.width}
        height={box?.size.height}
        style={SURFACE_STYLE}
      >
        {children}
      </svg>
      {overlay}
    </div>
  );
}

/** The value axis' lines across the drawing area, one a tick. */
export const GridLines = memo(function GridLines({
  plot,
  ticks,
}: {
  plot: Plot;
  ticks: readonly ValueTick[];
}) {
  return (
    <g>
      {ticks.map(({ y, text }) => (
        <line key={text} x1={plot.left} x2={plot.right} y1={y} y2={y} stroke={GRID_WHITE} />
      ))}
    </g>
  );
});

/** The days under the drawing area, each at its point, `y` being the labels' top. */
export function DayLabels({ days, y }: { days: readonly DayLabel[]; y: number }) {
  return days.map(({ index, x, anchor, text }) => (
    <text key={index} x={x} y={y} dy="0.71em" textAnchor={anchor}>
      {text}
    </text>
  ));
}
