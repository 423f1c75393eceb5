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
 * Where Tab (or Shift+Tab) goes from the active element: the next (or previous) control of the
 * dialog, round from the last to the first; from outside the dialog, its first (or last) one.
 * The dialog decides every step itself: engines differ in what their own Tab order skips.
 */
export function nextFocusTarget(
  items: readonly HTMLElement[],
  active: Element | null,
  backwards: boolean,
): HTMLElement | undefined {
  if (items.length === 0) return undefined;
  const index = active instanceof HTMLElement ? items.indexOf(active) : -1;
  if (index < 0) return backwards ? items.at(-1) : items[0];
  const step = backwards ? items.length - 1 : 1;
  return items[(index + step) % items.length];
}

/** Engines name Tab pressed with Shift differently (WebKit may say "Unidentified"); the code is 9. */
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.keyCode === 9;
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
      if (!isTab(event) || !container) return;
      event.preventDefault();
      nextFocusTarget(focusableIn(container), document.activeElement, event.shiftKey)?.focus();
    }

    document.addEventListener('keydown', keepTabInside, true);
    return () => {
      document.removeEventListener('keydown', keepTabInside, true);
      if (opener?.isConnected) opener.focus();
    };
  }, [dialog, initial]);
}
