/** The host's command bridge, as its start-up script installs it on the page's global object. */

export interface HostBridge {
  /** Resolves with the host's JSON answer or rejects with a plain text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** The bridge when the page runs inside the host, otherwise undefined (an ordinary browser). */
export function hostBridge(): HostBridge | undefined {
  const candidate: unknown = (globalThis as { __VELKOR__?: unknown }).__VELKOR__;
  if (typeof candidate !== 'object' || candidate === null) return undefined;
  return typeof (candidate as { invoke?: unknown }).invoke === 'function'
    ? (candidate as HostBridge)
    : undefined;
}

export function insideHost(): boolean {
  return hostBridge() !== undefined;
}

/** Invokes a command and drops any failure, for operations whose outcome nobody waits on. */
export async function invokeQuietly(
  bridge: HostBridge | undefined,
  command: string,
  args: Record<string, unknown> = {},
): Promise<unknown> {
  if (!bridge) return undefined;
  try {
    return await bridge.invoke(command, args);
  } catch {
    return undefined;
  }
}
