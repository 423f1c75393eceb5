import { lazy, Suspense, type ComponentProps } from 'react';

/**
 * The chart library is most of the page's script. Kept out of the entry module, it no longer
 * delays the first frame, and it is fetched as soon as a curve is asked for.
 */
const loadChart = () => import('./KdChart').then(({ KdChart }) => ({ default: KdChart }));

const Chart = lazy(loadChart);

/**
 * Starts fetching the chart when the first frame has nothing to chart, so that the curve of the
 * first refresh does not wait for it.
 */
export function prefetchChart(): void {
  void loadChart();
}

/** The chart, once its module is there; until then its panel keeps its place, empty. */
export function LazyKdChart(props: ComponentProps<typeof Chart>) {
  return (
    <Suspense fallback={null}>
      <Chart {...props} />
    </Suspense>
  );
}
