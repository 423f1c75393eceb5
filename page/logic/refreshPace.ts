/**
 * How soon the next automatic refresh comes. While the player is in a session (the last refresh
 * of the selected profile added matches), the journal is worth keeping close to the game, so the
 * refreshes come every two minutes until twenty minutes pass without a new match; then the
 * chosen interval holds again.
 */
import { intervalDelay } from './refreshTimer.ts';
import type { StoreRecord } from './types.ts';

export const PLAYING_REFRESH_MS = 2 * 60_000;
/**
 * The statistics backend answers the same name from its cache for this long (its default
 * freshness): asking sooner would only fetch the same answer again.
 */
export const BACKEND_FRESH_MS = 60_000;
export const QUIET_AFTER_MS = 20 * 60_000;

/** The stored choice; a record written before it existed (or by hand, wrongly) means on. */
export function fastRefreshOf(record: StoreRecord): boolean {
  return record.fastRefreshWhilePlaying !== false;
}

export interface PaceInput {
  /** The chosen interval; 0 is off, and then nothing refreshes by itself, playing or not. */
  intervalMinutes: number;
  fastWhilePlaying: boolean;
  /** When a refresh of the selected profile last added matches; null for not in this run. */
  lastPlayAt: number | null;
  now: number;
}

/** Milliseconds until the next automatic refresh, or null for none. */
export function nextRefreshDelay({
  intervalMinutes,
  fastWhilePlaying,
  lastPlayAt,
  now,
}: PaceInput): number | null {
  const regular = intervalDelay(intervalMinutes);
  if (regular === null) return null;
  if (!fastWhilePlaying || lastPlayAt === null || now - lastPlayAt >= QUIET_AFTER_MS) {
    return regular;
  }
  return Math.min(regular, Math.max(PLAYING_REFRESH_MS, BACKEND_FRESH_MS));
}
