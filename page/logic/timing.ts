/**
 * Spans of the page's start-up work on the performance timeline, named "velkor:...", for the
 * benchmarks to read (the host's and the browser's). Each costs a few microseconds, so they stay
 * in the shipped page; where the timeline is missing they are simply not recorded.
 */
const PREFIX = 'velkor:';

function timeline(): Performance | undefined {
  const found = (globalThis as { performance?: Performance }).performance;
  return typeof found?.measure === 'function' ? found : undefined;
}

function record(name: string, start: number): void {
  const clock = timeline();
  try {
    clock?.measure(PREFIX + name, { start, end: clock.now() });
  } catch {
    // A timeline that refuses a measure only loses the figure.
  }
}

/** Runs the work and records how long it took under the name. */
export function timed<T>(name: string, work: () => T): T {
  const start = timeline()?.now();
  try {
    return work();
  } finally {
    if (start !== undefined) record(name, start);
  }
}

/** Starts a span that `endSpan` closes, for work that begins and ends in different places. */
export function startSpan(name: string): void {
  try {
    timeline()?.mark(PREFIX + name);
  } catch {
    // as above
  }
}

/** Closes the span the name's `startSpan` began, once; without one it records nothing. */
export function endSpan(name: string): void {
  const clock = timeline();
  const began = clock?.getEntriesByName(PREFIX + name, 'mark').at(-1);
  if (!clock || !began) return;
  record(name, began.startTime);
  clock.clearMarks(PREFIX + name);
}
