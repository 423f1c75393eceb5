import { vi } from 'vitest';

/**
 * jsdom lays nothing out: the chart's container only needs the resize observer to exist, and
 * then warns that it measured nothing.
 */
export function stubLayout(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
}
