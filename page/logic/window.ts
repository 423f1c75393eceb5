/**
 * The window buttons of the page's own title bar. A window operation that fails changes nothing
 * the user could act on, so failures are dropped; outside the host there is no window to move.
 */
import { hostBridge, invokeQuietly } from './bridge.ts';

async function windowCommand(command: string): Promise<void> {
  await invokeQuietly(hostBridge(), `plugin:window|${command}`);
}

export function minimizeWindow(): Promise<void> {
  return windowCommand('minimize');
}

export function toggleMaximizeWindow(): Promise<void> {
  return windowCommand('toggle_maximize');
}

export function closeWindow(): Promise<void> {
  return windowCommand('close');
}

export function startDragging(): Promise<void> {
  return windowCommand('start_dragging');
}
