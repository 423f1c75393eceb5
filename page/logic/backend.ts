/** Getting one account's statistics: through the host inside it, straight from the backend outside. */
import type { StatsRequest } from './accounts.ts';
import type { HostBridge } from './bridge.ts';

/** The same backend the host asks when no override is set. */
export const DEFAULT_BACKEND_URL = 'https://api.velkor.app';

export const NOT_FOUND_MESSAGE = 'Profil Epic introuvable';
export const UNAVAILABLE_MESSAGE = 'L’API Fortnite est temporairement indisponible';

export interface StatsSource {
  /** The host's bridge, or null outside the host. */
  bridge: HostBridge | null;
  fetch: typeof globalThis.fetch;
  backendBaseUrl: string;
}

export function statsUrl(baseUrl: string, request: string | StatsRequest): string {
  const base = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  const asked = typeof request === 'string' ? { username: request } : request;
  if (asked.accountId !== undefined) {
    return `${base}/v1/stats/id/${encodeURIComponent(asked.accountId)}`;
  }
  const url = `${base}/v1/stats/${encodeURIComponent(asked.username)}`;
  return asked.platform === undefined || asked.platform === 'epic'
    ? url
    : `${url}?platform=${asked.platform}`;
}

async function requestDirectly(source: StatsSource, request: StatsRequest): Promise<unknown> {
  // Called detached: a browser's fetch refuses any receiver other than the window.
  const fetchStats = source.fetch;
  const response = await fetchStats(statsUrl(source.backendBaseUrl, request));
  if (response.status < 200 || response.status > 299) {
    // The body is not read; release the connection rather than leave it waiting.
    response.body?.cancel().catch(() => undefined);
    throw new Error(response.status === 404 ? NOT_FOUND_MESSAGE : UNAVAILABLE_MESSAGE);
  }
  return (await response.json()) as unknown;
}

/**
 * The backend's answer for a name (an Epic name, or the request of a profile: by account id, or
 * by name on a platform); fails with the host's text or an Error.
 */
export async function requestStats(
  source: StatsSource,
  request: string | StatsRequest,
): Promise<unknown> {
  const asked = typeof request === 'string' ? { username: request } : request;
  // Only the members set go to the host, so a plain name is asked exactly as before.
  if (source.bridge) return source.bridge.invoke('fetch_stats', { ...asked });
  return requestDirectly(source, asked);
}
