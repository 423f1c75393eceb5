import { describe, expect, it } from 'vitest';
import type { HostBridge } from '../../../page/logic/bridge.ts';
import {
  BACKUP_COMMAND,
  createBackupScheduler,
  START_BACKUP_DELAY_MS,
} from '../../../page/logic/backups.ts';
import type { StoreRecord } from '../../../page/logic/types.ts';
import { FakeClock } from './fakeClock.ts';

const DAY_MS = 86_400_000;
const NOON = new Date(2026, 11, 15, 12, 0, 0).getTime();

function record(name: string): StoreRecord {
  return {
    profiles: [{ id: name, epicName: name, createdAt: '2026-12-01T10:00:00.000Z' }],
    snapshots: [],
    autoRefreshMinutes: 15,
  };
}
const EMPTY: StoreRecord = { profiles: [], snapshots: [], autoRefreshMinutes: 15 };

function setUp() {
  const clock = new FakeClock();
  clock.now = NOON;
  const backedUp: string[] = [];
  const bridge: HostBridge = {
    invoke(command, args) {
      if (command === BACKUP_COMMAND) {
        const text = String((args as { text: unknown }).text);
        backedUp.push((JSON.parse(text) as StoreRecord).profiles[0]?.epicName ?? '');
      }
      return Promise.resolve(null);
    },
  };
  const backups = createBackupScheduler({ bridge, now: () => clock.now, timers: clock });
  return { clock, backedUp, backups };
}

describe('the daily backup', () => {
  it('backs up the record saved at start only after its delay, and the newest one then', () => {
    const { clock, backedUp, backups } = setUp();
    backups.saved(record('loaded'), true);
    clock.advance(START_BACKUP_DELAY_MS - 1);
    expect(backedUp).toEqual([]);
    clock.advance(1);
    expect(backedUp).toEqual(['loaded']);
  });

  it('backs up a change at once, once a local day, and the first change of the next day', () => {
    const { clock, backedUp, backups } = setUp();
    backups.saved(record('first'), false);
    backups.saved(record('second'), false);
    clock.advance(START_BACKUP_DELAY_MS);
    clock.advance(DAY_MS);
    backups.saved(record('tomorrow'), false);
    expect(backedUp).toEqual(['first', 'tomorrow']);
  });

  it('lets a change made in the start’s delay take the day’s backup', () => {
    const { clock, backedUp, backups } = setUp();
    backups.saved(record('loaded'), true);
    backups.saved(record('changed'), false);
    clock.advance(START_BACKUP_DELAY_MS);
    expect(backedUp).toEqual(['changed']);
  });

  it('holds the start’s backup while paused and waits a whole delay again once resumed', () => {
    const { clock, backedUp, backups } = setUp();
    backups.saved(record('loaded'), true);
    clock.advance(START_BACKUP_DELAY_MS - 1);
    backups.pause();
    clock.advance(DAY_MS / 4);
    expect(backedUp).toEqual([]);
    backups.resume();
    clock.advance(START_BACKUP_DELAY_MS - 1);
    expect(backedUp).toEqual([]);
    clock.advance(1);
    backups.resume();
    clock.advance(START_BACKUP_DELAY_MS);
    expect(backedUp).toEqual(['loaded']);
  });

  it('never backs up an empty record, which would push a real backup out of the rotation', () => {
    const { clock, backedUp, backups } = setUp();
    backups.saved(EMPTY, true);
    clock.advance(START_BACKUP_DELAY_MS);
    backups.saved(EMPTY, false);
    backups.saved(record('real'), false);
    expect(backedUp).toEqual(['real']);
  });
});
