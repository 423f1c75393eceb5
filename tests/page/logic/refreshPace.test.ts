import { describe, expect, it } from 'vitest';
import {
  fastRefreshOf,
  nextRefreshDelay,
  type PaceInput,
} from '../../../page/logic/refreshPace.ts';
import { defaultRecord } from '../../../page/logic/store.ts';

const MINUTE = 60_000;
const now = Date.UTC(2026, 11, 15, 20, 0, 0);

describe('the pace of automatic refreshes', () => {
  const base: PaceInput = { intervalMinutes: 15, fastWhilePlaying: true, lastPlayAt: null, now };
  it.each<[string, Partial<PaceInput>, number | null]>([
    ['no play yet: the chosen interval', {}, 15 * MINUTE],
    ['matches just added: two minutes', { lastPlayAt: now }, 2 * MINUTE],
    ['still within twenty quiet minutes', { lastPlayAt: now - 19 * MINUTE }, 2 * MINUTE],
    ['twenty quiet minutes: back to the interval', { lastPlayAt: now - 20 * MINUTE }, 15 * MINUTE],
    ['turned off by the user', { lastPlayAt: now, fastWhilePlaying: false }, 15 * MINUTE],
    ['automatic refresh off: none, playing or not', { lastPlayAt: now, intervalMinutes: 0 }, null],
    ['never slower than the chosen interval', { lastPlayAt: now, intervalMinutes: 1 }, MINUTE],
  ])('%s', (_, input, expected) => {
    expect(nextRefreshDelay({ ...base, ...input })).toBe(expected);
  });

  it('is on for records that never stored the choice, off only when stored as false', () => {
    expect(fastRefreshOf(defaultRecord())).toBe(true);
    expect(fastRefreshOf({ ...defaultRecord(), fastRefreshWhilePlaying: false })).toBe(false);
    // A value edited by hand into local storage is no choice of the user's.
    const edited = { ...defaultRecord(), ['fastRefreshWhilePlaying' as string]: 'non' };
    expect(fastRefreshOf(edited)).toBe(true);
  });
});
