import { afterEach, describe, expect, it } from 'vitest';
import { endSpan, startSpan, timed } from '../../../page/logic/timing.ts';

const measures = (name: string) => performance.getEntriesByName(`velkor:${name}`, 'measure');

afterEach(() => {
  performance.clearMeasures();
  performance.clearMarks();
});

describe('start-up spans on the performance timeline', () => {
  it('times the work, hands back its result, and records a failed work too', () => {
    expect(timed('load', () => 42)).toBe(42);
    expect(() =>
      timed('save', () => {
        throw new Error('refused');
      }),
    ).toThrow('refused');
    expect(measures('load')).toHaveLength(1);
    expect(measures('save')).toHaveLength(1);
    expect(measures('load')[0]?.duration).toBeGreaterThanOrEqual(0);
  });

  it('closes a span once, and records nothing for a span never started', () => {
    endSpan('first-render');
    expect(measures('first-render')).toHaveLength(0);
    startSpan('first-render');
    endSpan('first-render');
    endSpan('first-render');
    expect(measures('first-render')).toHaveLength(1);
  });
});
