import { describe, expect, it } from 'vitest';
import { createRefreshTimer, MAX_TIMER_DELAY_MS } from '../../../page/logic/refreshTimer.ts';
import { FakeClock } from './fakeClock.ts';

const MINUTE = 60_000;

function setUp() {
  const clock = new FakeClock();
  const runs: number[] = [];
  const timer = createRefreshTimer(() => runs.push(clock.now), clock);
  return { clock, runs, timer };
}

describe('the refresh timer', () => {
  it('runs every full period, and a new arming starts the period afresh', () => {
    const { clock, runs, timer } = setUp();
    timer.arm(15);
    clock.advance(15 * MINUTE - 1);
    expect(runs).toEqual([]);
    clock.advance(1);
    clock.advance(15 * MINUTE);
    expect(runs).toEqual([15 * MINUTE, 30 * MINUTE]);
    clock.advance(3 * MINUTE);
    timer.arm(5);
    clock.advance(5 * MINUTE);
    expect(runs).toEqual([15 * MINUTE, 30 * MINUTE, 38 * MINUTE]);
    expect(clock.waiting).toBe(1);
  });

  it.each([
    ['0 minutes', (timer: ReturnType<typeof createRefreshTimer>) => timer.arm(0)],
    ['a negative period', (timer: ReturnType<typeof createRefreshTimer>) => timer.arm(-5)],
    ['not a number', (timer: ReturnType<typeof createRefreshTimer>) => timer.arm(Number.NaN)],
    ['stop()', (timer: ReturnType<typeof createRefreshTimer>) => timer.stop()],
  ])('%s leaves no timer behind', (_name, end) => {
    const { clock, runs, timer } = setUp();
    timer.arm(5);
    end(timer);
    clock.advance(120 * MINUTE);
    expect(runs).toEqual([]);
    expect(clock.waiting).toBe(0);
  });

  it('holds a period too long for the browsers’ timers at their longest, instead of running at once', () => {
    const { clock, runs, timer } = setUp();
    timer.arm(60 * 24 * 365);
    clock.advance(MAX_TIMER_DELAY_MS - 1);
    expect(runs).toEqual([]);
    clock.advance(1);
    expect(runs).toEqual([MAX_TIMER_DELAY_MS]);
  });
});
