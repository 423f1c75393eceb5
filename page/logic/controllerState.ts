/**
 * The controller's state as the views read it: one object, replaced whole on each change so that
 * useSyncExternalStore sees the same object until something changes, and its listeners.
 */
import { noticeText, type Notice } from './notices.ts';
import type { ControllerState } from './controllerTypes.ts';

export interface StateCell {
  /** The same object until something changes. */
  get(): ControllerState;
  /** Applies the patch; listeners hear of it only when some member really changed. */
  set(patch: Partial<ControllerState>): void;
  subscribe(listener: () => void): () => void;
}

export function createStateCell(initial: ControllerState): StateCell {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const next = { ...state, ...patch };
      const changed = (Object.keys(patch) as (keyof ControllerState)[]).some(
        (key) => !Object.is(next[key], state[key]),
      );
      if (!changed) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The alert's part of a state change: the notice and its text go together. */
export function alertOf(notice: Notice | null): Pick<ControllerState, 'notice' | 'error'> {
  return { notice, error: notice ? noticeText(notice) : '' };
}
