/**
 * The clock's timers as the page's schedulers use them, so that a test can hand them a fake
 * clock. The system's are looked up at each call: a test may swap the global ones after import.
 */
export type TimerId = ReturnType<typeof setTimeout>;

export interface Timers {
  setTimeout(work: () => void, delayMs: number): TimerId;
  clearTimeout(id: TimerId): void;
  setInterval(work: () => void, periodMs: number): TimerId;
  clearInterval(id: TimerId): void;
}

export const systemTimers: Timers = {
  setTimeout: (work, delayMs) => globalThis.setTimeout(work, delayMs),
  clearTimeout: (id) => globalThis.clearTimeout(id),
  setInterval: (work, periodMs) => globalThis.setInterval(work, periodMs),
  clearInterval: (id) => globalThis.clearInterval(id),
};
