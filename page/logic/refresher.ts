/**
 * The refreshes of the selected profile: on demand, on selection and on the timer, whose pace
 * quickens while the player is in a session. A refresh waits for a usable statistics source and
 * is made up for when one comes; its answer goes to the filing, its failure to the alert.
 */
import { statsRequestOf } from './accounts.ts';
import { requestStats } from './backend.ts';
import { alertOf, type StateCell } from './controllerState.ts';
import type { ControllerDeps } from './controllerTypes.ts';
import { profileHistory } from './history.ts';
import { buildSnapshot } from './normalize.ts';
import { isAboutData, refreshFailed } from './notices.ts';
import { fastRefreshOf, nextRefreshDelay } from './refreshPace.ts';
import { createRefreshTimer } from './refreshTimer.ts';
import { latestAddedMatches } from './session.ts';
import type { StatsSourceModel } from './statsSource.ts';
import type { Profile, Snapshot } from './types.ts';

export interface RefresherDeps extends Pick<
  ControllerDeps,
  'bridge' | 'fetch' | 'backendBaseUrl' | 'now' | 'randomUUID' | 'timers'
> {
  cell: StateCell;
  statsSource: StatsSourceModel;
  /** Files an answer in the history. */
  file(snapshot: Snapshot, answer: unknown): void;
}

export interface Refresher {
  /** Refreshes the selected profile, if any. */
  refresh(): Promise<void>;
  /** These profiles one after the other, each as the selected one would be; unknown ids skipped. */
  refreshProfiles(ids: readonly string[]): Promise<void>;
  selectProfile(id: string | null): void;
  /** Selects the profile an answer was just filed under: it needs no refresh of its own. */
  selectFiled(id: string): void;
  /** Refreshes the selection unless it was refreshed on being selected already. */
  refreshNewSelection(): void;
  /** Starts the timer's period afresh for the record's interval, or stops it when inactive. */
  arm(): void;
  /** Whether the page runs: an inactive refresher arms no timer and makes up for nothing. */
  setActive(on: boolean): void;
  active(): boolean;
}

export function createRefresher(deps: RefresherDeps): Refresher {
  const { cell, statsSource } = deps;
  const source = { bridge: deps.bridge, fetch: deps.fetch, backendBaseUrl: deps.backendBaseUrl };
  const sources = { now: deps.now, randomUUID: deps.randomUUID };
  let active = false;
  /** A refresh was skipped for want of a source: the first usable one makes up for it. */
  let waitingForSource = false;
  let runningRefreshes = 0;
  let lastSelectionRefresh: string | null = null;
  /** When a refresh of the selected profile last added matches, in this run. */
  let lastPlayAt: number | null = null;
  const timer = createRefreshTimer(() => void refresh(), deps.timers, {
    now: deps.now,
    delayOf: (minutes) =>
      nextRefreshDelay({
        intervalMinutes: minutes,
        fastWhilePlaying: fastRefreshOf(cell.get().record),
        lastPlayAt,
        now: deps.now(),
      }),
  });

  statsSource.subscribe(() => {
    if (!waitingForSource || !active || !statsSource.usable()) return;
    waitingForSource = false;
    void refresh();
  });

  function selectedProfile(): Profile | undefined {
    const { selectedProfileId: id, record } = cell.get();
    return id === null ? undefined : record.profiles.find((profile) => profile.id === id);
  }

  /** A session in progress brings the next automatic refresh closer. */
  function notePlay(snapshot: Snapshot): void {
    const { selectedProfileId, record } = cell.get();
    if (snapshot.profileId !== selectedProfileId) return;
    const history = profileHistory(record.snapshots, snapshot.profileId);
    // A snapshot that was refused or replaced says nothing new.
    if (history.at(-1) !== snapshot || !latestAddedMatches(history)) return;
    lastPlayAt = deps.now();
    timer.hurry();
  }

  function refresh(): Promise<void> {
    const profile = selectedProfile();
    return profile ? refreshProfile(profile) : Promise.resolve();
  }

  async function refreshProfile(profile: Profile): Promise<void> {
    // The host's answer about the source comes first; it is asked once and then known.
    if (!statsSource.usable()) await statsSource.load();
    if (!statsSource.usable()) {
      waitingForSource = true;
      return;
    }
    runningRefreshes++;
    // A notice about the user's data must not vanish with the refresh that follows it (at start,
    // that is the same instant): it stays until dismissed or replaced by a failure.
    const { notice } = cell.get();
    const keep = notice !== null && isAboutData(notice);
    cell.set(keep ? { busy: true } : { busy: true, ...alertOf(null) });
    try {
      const answer = await requestStats(source, statsRequestOf(profile));
      const snapshot = buildSnapshot(profile.id, answer, sources);
      deps.file(snapshot, answer);
      notePlay(snapshot);
    } catch (failure) {
      cell.set(alertOf(refreshFailed(failure)));
    } finally {
      runningRefreshes--;
      cell.set({ busy: runningRefreshes > 0 });
    }
  }

  function refreshNewSelection(): void {
    const profile = selectedProfile();
    if (!profile || profile.id === lastSelectionRefresh) return;
    lastSelectionRefresh = profile.id;
    void refresh();
  }

  function arm(): void {
    if (active && selectedProfile()) timer.arm(cell.get().record.autoRefreshMinutes);
    else timer.stop();
  }

  function selectProfile(id: string | null): void {
    if (id === cell.get().selectedProfileId) return;
    lastPlayAt = null;
    cell.set({ selectedProfileId: id });
    refreshNewSelection();
    arm();
  }

  return {
    refresh,
    async refreshProfiles(ids) {
      // One at a time, as the user would press them: the backend's limits are per caller.
      for (const id of new Set(ids)) {
        const profile = cell.get().record.profiles.find((candidate) => candidate.id === id);
        if (profile) await refreshProfile(profile);
      }
    },
    selectProfile,
    selectFiled(id) {
      lastSelectionRefresh = id;
      selectProfile(id);
    },
    refreshNewSelection,
    arm,
    setActive(on) {
      active = on;
      if (!on) arm();
    },
    active: () => active,
  };
}
