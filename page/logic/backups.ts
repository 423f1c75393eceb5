/**
 * The host's backups of the saved record: the daily one, and the newest one to restore. The host
 * keeps one a day anyway, so the page asks once a local day; the record as loaded at start waits
 * a little, out of the way of the first frames and the chart, unless a change backs up sooner.
 */
import { invokeQuietly, type HostBridge } from './bridge.ts';
import { isContainer } from './json.ts';
import { recordText } from './store.ts';
import { readBackup } from './transfer.ts';
import { timed } from './timing.ts';
import { systemTimers, type TimerId, type Timers } from './timers.ts';
import type { StoreRecord } from './types.ts';

/** The host's own commands for the user's data (main window only). */
export const BACKUP_COMMAND = 'backup_store';
export const LATEST_BACKUP_COMMAND = 'latest_backup';
export const START_BACKUP_DELAY_MS = 3000;

export interface BackupScheduler {
  /** The record now in storage; the one saved at start is backed up after the delay. */
  saved(record: StoreRecord, atStart: boolean): void;
  /** Arms the start's backup again if it still waits (after a pause). */
  resume(): void;
  /** Holds the start's backup; it is still wanted, and resume() arms it again. */
  pause(): void;
}

export interface BackupDeps {
  bridge: HostBridge | null;
  /** Milliseconds since the epoch. */
  now: () => number;
  timers?: Timers;
}

export function createBackupScheduler({
  bridge,
  now,
  timers = systemTimers,
}: BackupDeps): BackupScheduler {
  /** The local day of the last backup asked for. */
  let backupDay = '';
  let lastSaved: StoreRecord | undefined;
  let startBackup: TimerId | undefined;
  let startBackupWanted = false;

  /** An empty record is never backed up: after a storage reset it would push a real one out. */
  function backUp(record: StoreRecord): void {
    if (!bridge || (record.profiles.length === 0 && record.snapshots.length === 0)) return;
    const day = new Date(now()).toDateString();
    if (day === backupDay) return;
    backupDay = day;
    timed('backup', () => {
      let text: string;
      try {
        text = recordText(record);
      } catch {
        return;
      }
      void invokeQuietly(bridge, BACKUP_COMMAND, { text });
    });
  }

  function resume(): void {
    if (!startBackupWanted || startBackup !== undefined) return;
    startBackup = timers.setTimeout(() => {
      startBackup = undefined;
      startBackupWanted = false;
      if (lastSaved) backUp(lastSaved);
    }, START_BACKUP_DELAY_MS);
  }

  return {
    saved(record, atStart) {
      lastSaved = record;
      if (!atStart) {
        backUp(record);
        return;
      }
      startBackupWanted = true;
      resume();
    },
    resume,
    pause() {
      if (startBackup !== undefined) timers.clearTimeout(startBackup);
      startBackup = undefined;
    },
  };
}

/** The local day of the moment, as the host names its backups: "2026-12-14". */
export function localDay(now: number): string {
  const date = new Date(now);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** A backup's day, "2026-12-14", as the page shows dates: "14/12/2026". */
export function frenchDate(day: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return day;
  const [, year, month, date] = match;
  return new Date(Number(year), Number(month) - 1, Number(date)).toLocaleDateString('fr-FR');
}

/**
 * The host's newest backup with its day, when that day has come (a backup dated later was not
 * written by this clock) and the text is a history worth restoring.
 */
export async function newestBackup(
  bridge: HostBridge,
  now: () => number,
): Promise<{ day: string; record: StoreRecord } | undefined> {
  const answer = await invokeQuietly(bridge, LATEST_BACKUP_COMMAND);
  if (!isContainer(answer)) return undefined;
  const { date, text } = answer as { date?: unknown; text?: unknown };
  if (typeof date !== 'string' || typeof text !== 'string') return undefined;
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date) || date > localDay(now())) return undefined;
  const record = readBackup(text, now());
  return record && { day: date, record };
}
