/**
 * The page's controller: owns the Store record while the page runs, refreshes the selected
 * profile (on demand, on selection, on a timer), and installs an update shortly after start. It
 * knows nothing of React; the root view reads it through useSyncExternalStore.
 */
import { requestStats, DEFAULT_BACKEND_URL, type StatsSource } from './backend.ts';
import { hostBridge, invokeQuietly, type HostBridge } from './bridge.ts';
import { randomId } from './ids.ts';
import { isContainer } from './json.ts';
import { buildSnapshot } from './normalize.ts';
import {
  browserStorage,
  loadStore,
  newProfile,
  removeProfile,
  saveStore,
  saveWithSnapshot,
  SNAPSHOT_REFUSED_MESSAGE,
  STORAGE_FULL_MESSAGE,
  type SaveResult,
  type TextStorage,
} from './store.ts';
import type { Profile, Snapshot, StoreRecord } from './types.ts';

export const REFRESH_FAILED_MESSAGE = 'Impossible d’actualiser les statistiques.';
export const UPDATE_DELAY_MS = 2500;
/** Browsers run a longer interval at once and then without end; no real setting comes near it. */
const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

export interface ControllerState {
  record: StoreRecord;
  /** At least one refresh is running. */
  busy: boolean;
  /** The dashboard's alert; '' means none. */
  error: string;
  selectedProfileId: string | null;
}

export interface Controller {
  /** The same object until something changes. */
  getState(): ControllerState;
  subscribe(listener: () => void): () => void;
  /** Saves the loaded record, schedules the update check, refreshes the selection, arms the timer. */
  start(): void;
  /** Cancels the update delay and the refresh timer; start() may arm them again. */
  dispose(): void;
  refresh(): Promise<void>;
  dismissError(): void;
  selectProfile(id: string | null): void;
  /** Trims the name; a blank one is refused with false and nothing changes. */
  addProfile(epicName: string): boolean;
  deleteProfile(id: string): void;
  setAutoRefreshMinutes(minutes: number): void;
}

export interface ControllerDeps {
  storage: TextStorage | undefined;
  /** The host's bridge; null runs the page as in an ordinary browser. */
  bridge: HostBridge | null;
  fetch: typeof globalThis.fetch;
  /** Milliseconds since the epoch. */
  now: () => number;
  randomUUID: () => string;
  backendBaseUrl: string;
}

function defaultDeps(): ControllerDeps {
  return {
    storage: browserStorage(),
    bridge: hostBridge() ?? null,
    fetch: (input, init) => globalThis.fetch(input, init),
    now: () => Date.now(),
    randomUUID: randomId,
    backendBaseUrl: DEFAULT_BACKEND_URL,
  };
}

/** The text of the alert for a failed refresh; a failure never shows as an empty alert. */
export function failureMessage(failure: unknown): string {
  let text = '';
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  return text || REFRESH_FAILED_MESSAGE;
}

function isUpdateHandle(value: unknown): value is { rid: number } {
  return isContainer(value) && typeof (value as { rid?: unknown }).rid === 'number';
}

/** Check, download and install, restart; silent throughout, and a failed step ends it. */
async function installUpdateIfAny(bridge: HostBridge): Promise<void> {
  const update = await invokeQuietly(bridge, 'plugin:updater|check');
  if (!isUpdateHandle(update)) return;
  try {
    await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid });
  } catch {
    return;
  }
  await invokeQuietly(bridge, 'plugin:process|restart');
}

export function createController(overrides: Partial<ControllerDeps> = {}): Controller {
  const deps: ControllerDeps = { ...defaultDeps() };
  for (const [name, value] of Object.entries(overrides)) {
    if (value !== undefined) Object.assign(deps, { [name]: value });
  }
  const source: StatsSource = {
    bridge: deps.bridge,
    fetch: deps.fetch,
    backendBaseUrl: deps.backendBaseUrl,
  };
  const sources = { now: deps.now, randomUUID: deps.randomUUID };

  const loaded = loadStore(deps.storage);
  let state: ControllerState = {
    record: loaded,
    busy: false,
    error: '',
    selectedProfileId: loaded.profiles[0]?.id ?? null,
  };
  const listeners = new Set<() => void>();

  let active = false;
  let startSaveDone = false;
  let updateCheckStarted = false;
  let updateDelay: ReturnType<typeof setTimeout> | undefined;
  let refreshTimer: ReturnType<typeof setInterval> | undefined;
  let runningRefreshes = 0;
  let lastSelectionRefresh: string | null = null;
  let storageNoticeShown = false;

  function setState(patch: Partial<ControllerState>): void {
    const next = { ...state, ...patch };
    const changed = (Object.keys(patch) as (keyof ControllerState)[]).some(
      (key) => !Object.is(next[key], state[key]),
    );
    if (!changed) return;
    state = next;
    for (const listener of [...listeners]) listener();
  }

  /** Takes the saved record; a trimmed one is told once, a refused snapshot every time. */
  function accept(result: SaveResult): void {
    if (result.status === 'refused') {
      setState({ record: result.record, error: SNAPSHOT_REFUSED_MESSAGE });
      return;
    }
    if (result.status === 'trimmed' && !storageNoticeShown) {
      storageNoticeShown = true;
      setState({ record: result.record, error: STORAGE_FULL_MESSAGE });
      return;
    }
    setState({ record: result.record });
  }

  /** Replaces the record and saves it; a full storage trims it. */
  function commit(record: StoreRecord): void {
    accept(saveStore(record, deps.storage));
  }

  /** Adds a snapshot to the record as it is now, so changes made meanwhile are kept. */
  function commitSnapshot(snapshot: Snapshot): void {
    accept(saveWithSnapshot(state.record, snapshot, deps.storage));
  }

  function selectedProfile(): Profile | undefined {
    const id = state.selectedProfileId;
    return id === null ? undefined : state.record.profiles.find((profile) => profile.id === id);
  }

  async function refresh(): Promise<void> {
    const profile = selectedProfile();
    if (!profile) return;
    runningRefreshes++;
    // The storage notice is told once and must not vanish with the refresh that follows it (at
    // start, that is the same instant): it stays until dismissed or replaced by a failure.
    setState(state.error === STORAGE_FULL_MESSAGE ? { busy: true } : { busy: true, error: '' });
    try {
      const answer = await requestStats(source, profile.epicName);
      commitSnapshot(buildSnapshot(profile.id, answer, sources));
    } catch (failure) {
      setState({ error: failureMessage(failure) });
    } finally {
      runningRefreshes--;
      setState({ busy: runningRefreshes > 0 });
    }
  }

  function refreshNewSelection(): void {
    const profile = selectedProfile();
    if (!profile || profile.id === lastSelectionRefresh) return;
    lastSelectionRefresh = profile.id;
    void refresh();
  }

  function armRefreshTimer(): void {
    if (refreshTimer !== undefined) clearInterval(refreshTimer);
    refreshTimer = undefined;
    const minutes = state.record.autoRefreshMinutes;
    if (!active || !selectedProfile() || !(minutes > 0)) return;
    const period = Math.min(minutes * 60_000, MAX_TIMER_DELAY_MS);
    refreshTimer = setInterval(() => void refresh(), period);
  }

  function scheduleUpdateCheck(): void {
    const bridge = deps.bridge;
    if (!bridge || updateCheckStarted || updateDelay !== undefined) return;
    updateDelay = setTimeout(() => {
      updateDelay = undefined;
      updateCheckStarted = true;
      void installUpdateIfAny(bridge);
    }, UPDATE_DELAY_MS);
  }

  function selectProfile(id: string | null): void {
    if (id === state.selectedProfileId) return;
    setState({ selectedProfileId: id });
    refreshNewSelection();
    armRefreshTimer();
  }

  return {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    start() {
      if (active) return;
      active = true;
      if (!startSaveDone) {
        startSaveDone = true;
        // Writes back a record that was loaded with defaults or missing members, complete.
        commit(state.record);
      }
      scheduleUpdateCheck();
      refreshNewSelection();
      armRefreshTimer();
    },

    dispose() {
      active = false;
      if (updateDelay !== undefined) clearTimeout(updateDelay);
      updateDelay = undefined;
      armRefreshTimer();
    },

    refresh,

    dismissError() {
      setState({ error: '' });
    },

    selectProfile,

    addProfile(epicName) {
      const name = epicName.trim();
      if (name === '') return false;
      const profile = newProfile(name, sources);
      commit({ ...state.record, profiles: [...state.record.profiles, profile] });
      selectProfile(profile.id);
      return true;
    },

    deleteProfile(id) {
      const before = state.record.profiles;
      commit(removeProfile(state.record, id));
      if (id !== state.selectedProfileId) return;
      selectProfile(before.find((profile) => profile.id !== id)?.id ?? null);
    },

    setAutoRefreshMinutes(minutes) {
      if (!Number.isFinite(minutes) || minutes < 0) return;
      if (minutes === state.record.autoRefreshMinutes) return;
      commit({ ...state.record, autoRefreshMinutes: minutes });
      armRefreshTimer();
    },
  };
}
