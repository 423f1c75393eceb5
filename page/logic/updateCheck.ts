/**
 * The update check: shortly after start, check, download and install, restart; silent
 * throughout, and a failed step ends it. It runs once in the page's life.
 */
import { invokeQuietly, type HostBridge } from './bridge.ts';
import { isContainer } from './json.ts';
import { systemTimers, type TimerId, type Timers } from './timers.ts';

/** Out of the way of the first frames and the first refresh. */
export const UPDATE_DELAY_MS = 2500;

export interface UpdateCheck {
  /** Arms the delay, unless it is armed already or the check has run. */
  schedule(): void;
  /** Drops a delay still waiting; schedule() may arm it again. */
  cancel(): void;
}

function isUpdateHandle(value: unknown): value is { rid: number } {
  return isContainer(value) && typeof (value as { rid?: unknown }).rid === 'number';
}

export async function installUpdateIfAny(bridge: HostBridge): Promise<void> {
  const update = await invokeQuietly(bridge, 'plugin:updater|check');
  if (!isUpdateHandle(update)) return;
  try {
    await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid });
  } catch {
    return;
  }
  await invokeQuietly(bridge, 'plugin:process|restart');
}

/** Without a host there is nothing to update: the check then never runs. */
export function createUpdateCheck(
  bridge: HostBridge | null,
  timers: Timers = systemTimers,
): UpdateCheck {
  let started = false;
  let delay: TimerId | undefined;
  return {
    schedule() {
      if (!bridge || started || delay !== undefined) return;
      delay = timers.setTimeout(() => {
        delay = undefined;
        started = true;
        void installUpdateIfAny(bridge);
      }, UPDATE_DELAY_MS);
    },
    cancel() {
      if (delay !== undefined) timers.clearTimeout(delay);
      delay = undefined;
    },
  };
}
