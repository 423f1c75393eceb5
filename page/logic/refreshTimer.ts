/** The automatic refresh's period: one interval at a time, re-armed whenever its inputs change. */
import { systemTimers, type TimerId, type Timers } from './timers.ts';

/** Browsers run a longer interval at once and then without end; no real setting comes near it. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

export interface RefreshTimer {
  /** Starts the period afresh; 0 minutes (or less) stops it. */
  arm(minutes: number): void;
  stop(): void;
}

export function createRefreshTimer(
  refresh: () => void,
  timers: Timers = systemTimers,
): RefreshTimer {
  let timer: TimerId | undefined;
  function stop(): void {
    if (timer !== undefined) timers.clearInterval(timer);
    timer = undefined;
  }
  return {
    arm(minutes) {
      stop();
      if (!(minutes > 0)) return;
      timer = timers.setInterval(refresh, Math.min(minutes * 60_000, MAX_TIMER_DELAY_MS));
    },
    stop,
  };
}
