/**
 * The automatic refresh: one timer at a time, re-armed whenever its inputs change. Each run
 * asks the pace how long to wait for the next, so a session in progress can bring refreshes
 * closer without moving them when nothing is played.
 */
import { systemTimers, type TimerId, type Timers } from './timers.ts';

/** Browsers run a longer interval at once and then without end; no real setting comes near it. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

/** The chosen interval as a delay, or null when it is off. */
export function intervalDelay(minutes: number): number | null {
  return minutes > 0 ? Math.min(minutes * 60_000, MAX_TIMER_DELAY_MS) : null;
}

export interface RefreshTimer {
  /** Starts the period afresh; 0 minutes (or less) stops it. */
  arm(minutes: number): void;
  stop(): void;
  /**
   * The pace may have become quicker (a refresh just added matches): the next run comes after
   * the pace's delay from now when that is sooner than the one waiting.
   */
  hurry(): void;
}

export interface RefreshPace {
  /** The delay before the next run, for the chosen interval; null for none. */
  delayOf(minutes: number): number | null;
  /** Milliseconds since the epoch. */
  now(): number;
}

const steady: RefreshPace = { delayOf: intervalDelay, now: () => Date.now() };

export function createRefreshTimer(
  refresh: () => void,
  timers: Timers = systemTimers,
  pace: RefreshPace = steady,
): RefreshTimer {
  let timer: TimerId | undefined;
  let due = 0;
  let minutes = 0;

  function stop(): void {
    if (timer !== undefined) timers.clearTimeout(timer);
    timer = undefined;
  }

  function schedule(delay: number | null): void {
    stop();
    if (delay === null) return;
    due = pace.now() + delay;
    timer = timers.setTimeout(() => {
      timer = undefined;
      schedule(pace.delayOf(minutes));
      refresh();
    }, delay);
  }

  return {
    arm(chosen) {
      minutes = chosen;
      schedule(pace.delayOf(minutes));
    },
    stop,
    hurry() {
      if (timer === undefined) return;
      const delay = pace.delayOf(minutes);
      if (delay !== null && pace.now() + delay < due) schedule(delay);
    },
  };
}
