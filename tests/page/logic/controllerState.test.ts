import { describe, expect, it, vi } from 'vitest';
import { alertOf, createStateCell } from '../../../page/logic/controllerState.ts';
import { SAVE_FAILED_MESSAGE } from '../../../page/logic/notices.ts';

const initial = {
  record: { profiles: [], snapshots: [], autoRefreshMinutes: 15 },
  busy: false,
  ...alertOf(null),
  selectedProfileId: null,
  restoreOffer: null,
};

describe('the controller’s state', () => {
  it('stays the same object, and tells no one, until a member really changes', () => {
    const cell = createStateCell(initial);
    const listener = vi.fn();
    const unsubscribe = cell.subscribe(listener);
    cell.set({ busy: false, selectedProfileId: null });
    expect(cell.get()).toBe(initial);
    expect(listener).not.toHaveBeenCalled();
    cell.set({ busy: true });
    expect(cell.get()).toEqual({ ...initial, busy: true });
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    cell.set({ busy: false });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('sets the alert’s notice and its text together', () => {
    expect(alertOf({ kind: 'save-failed' })).toEqual({
      notice: { kind: 'save-failed' },
      error: SAVE_FAILED_MESSAGE,
    });
    expect(alertOf(null)).toEqual({ notice: null, error: '' });
  });
});
