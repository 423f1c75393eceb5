import { createElement, useSyncExternalStore, type ComponentProps } from 'react';
import type { KdChart } from './KdChart';

type Chart = typeof KdChart;

/**
 * The chart library is most of the page's script. Kept out of the entry module, it no longer
 * delays the first frame, and it is fetched as soon as a curve is asked for.
 *
 * Not React.lazy: content that a suspense boundary reveals after its fallback is held back until
 * 300 ms after that fallback was shown, so a curve whose module arrived at once still waited the
 * rest of those 300 ms. An ordinary update shows it as soon as the module has run.
 */
let loaded: Chart | null = null;
let loading: Promise<void> | null = null;
const waiting = new Set<() => void>();

function loadChart(): Promise<void> {
  loading ??= import('./KdChart').then(
    (module) => {
      loaded = module.KdChart;
      for (const notify of [...waiting]) notify();
    },
    () => {
      // Asked again by the next chart drawn; meanwhile its panel stays empty.
      loading = null;
    },
  );
  return loading;
}

function subscribe(notify: () => void): () => void {
  waiting.add(notify);
  return () => waiting.delete(notify);
}

const loadedChart = () => loaded;

/** Starts fetching the chart's module ahead of the drawing that needs it; once is enough. */
export function prefetchChart(): void {
  void loadChart();
}

/** The chart, once its module is there; until then its panel keeps its place, empty. */
export function LazyKdChart(props: ComponentProps<Chart>) {
  // One component type from the module's arrival on, so the chart keeps its state.
  const chart = useSyncExternalStore(subscribe, loadedChart);
  if (chart !== null) return createElement(chart, props);
  // Asked for while drawing, as the first frame is being made, not once it is committed.
  void loadChart();
  return null;
}
