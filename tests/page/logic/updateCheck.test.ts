import { describe, expect, it } from 'vitest';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import { createUpdateCheck, UPDATE_DELAY_MS } from '../../../page/logic/updateCheck.ts';
import { FakeClock } from './fakeClock.ts';

function recordingHost(): HostBridge & { commands: string[] } {
  const commands: string[] = [];
  return {
    commands,
    invoke(command) {
      commands.push(command);
      return Promise.resolve(null);
    },
  };
}

type Step = (check: ReturnType<typeof createUpdateCheck>, clock: FakeClock) => void;
const schedule: Step = (check) => check.schedule();
const cancel: Step = (check) => check.cancel();
const wait =
  (ms: number): Step =>
  (_check, clock) =>
    clock.advance(ms);

describe('the update check', () => {
  it.each<[string, Step[], number]>([
    ['not before its delay', [schedule, wait(UPDATE_DELAY_MS - 1)], 0],
    ['once its delay has passed', [schedule, wait(UPDATE_DELAY_MS)], 1],
    ['once for two schedulings', [schedule, wait(1000), schedule, wait(UPDATE_DELAY_MS)], 1],
    ['not when cancelled in its delay', [schedule, wait(1000), cancel, wait(UPDATE_DELAY_MS)], 0],
    [
      'a whole delay after it is scheduled again',
      [schedule, wait(1000), cancel, schedule, wait(UPDATE_DELAY_MS - 1)],
      0,
    ],
    ['never twice in the page’s life', [schedule, wait(UPDATE_DELAY_MS), schedule, wait(1e9)], 1],
  ])('checks %s', async (_name, steps, checks) => {
    const clock = new FakeClock();
    const host = recordingHost();
    const check = createUpdateCheck(host, clock);
    for (const step of steps) step(check, clock);
    await Promise.resolve();
    expect(host.commands.filter((command) => command === 'plugin:updater|check')).toHaveLength(
      checks,
    );
  });

  it('arms nothing without a host', () => {
    const clock = new FakeClock();
    createUpdateCheck(null, clock).schedule();
    expect(clock.waiting).toBe(0);
  });
});
