import { useEffect, type RefObject } from 'react';

const FOCUSABLE = [
  'button:not(:disabled)',
  'input:not(:disabled)',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** The controls Tab can reach inside the container, in document order. */
export function focusableIn(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/**
 * Where Tab (or Shift+Tab) should go instead of the browser's choice, so that focus cycles through
 * the dialog's controls; undefined when the browser's own step stays inside.
 */
export function wrappedFocusTarget(
  items: readonly HTMLElement[],
  active: Element | null,
  backwards: boolean,
): HTMLElement | undefined {
  const first = items[0];
  const last = items.at(-1);
  if (!first || !last) return undefined;
  const index = active instanceof HTMLElement ? items.indexOf(active) : -1;
  if (index < 0) return backwards ? last : first;
  if (backwards && index === 0) return last;
  if (!backwards && index === items.length - 1) return first;
  return undefined;
}

/**
 * Keyboard focus for a modal dialog: it moves in when the dialog opens (to `initial`, or the
 * dialog's first control), Tab and Shift+Tab stay inside while it is open, and it goes back to the
 * control that had it before once the dialog closes.
 */
export function useDialogFocus(
  dialog: RefObject<HTMLElement | null>,
  initial?: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    const container = dialog.current;
    if (!container) return undefined;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (initial?.current ?? focusableIn(container)[0])?.focus();

    function keepTabInside(event: KeyboardEvent): void {
      if (event.key !== 'Tab' || !container) return;
      const items = focusableIn(container);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const target = wrappedFocusTarget(items, document.activeElement, event.shiftKey);
      if (target) {
        event.preventDefault();
        target.focus();
      }
    }

    document.addEventListener('keydown', keepTabInside, true);
    return () => {
      document.removeEventListener('keydown', keepTabInside, true);
      if (opener?.isConnected) opener.focus();
    };
  }, [dialog, initial]);
}
