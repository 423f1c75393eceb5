import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
} from 'react';
import { rankAlertsOn, type Controller } from '../logic/controller';
import { endSpan } from '../logic/timing';
import { historyBeingBuilt, historyFigures, profileHistory } from '../logic/history';
import { chosenProfiles, MIN_COMPARED, toggleChoice } from '../logic/compare';
import { fastRefreshOf } from '../logic/refreshPace';
import { rankHistory } from '../logic/rankHistory';
import { modesNotGiven, needsSetup } from '../logic/statsSource';
import type { ModeKey, PeriodKey, Platform } from '../logic/types';
import {
  INITIAL_EXPANDED_GROUPS,
  MODE_CATALOGUE,
  PERIOD_LABELS,
  type ExpandedGroups,
  type GroupKey,
  type ViewKey,
} from './catalogue';
import { CompareView } from './CompareView';
import { Dashboard, ErrorAlert } from './Dashboard';
import { SessionView } from './SessionView';
import { ShareDialog } from './ShareDialog';
import { cardFigures, cardFileName } from './shareCard';
import { AddProfileDialog, SettingsDialog } from './Dialogs';
import { useHistoryTransfer } from './historyTransfer';
import { SetupCard } from './SetupCard';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

interface AppProps {
  controller: Controller;
  /** The clock the figures are computed against; tests pin it. */
  now?: () => number;
}

/** Wraps a menu entry's action so that the menu closes once it has run. */
function useMenuAction(setMenuOpen: (open: boolean) => void) {
  return useCallback(
    <A extends unknown[]>(action: (...args: A) => void) =>
      (...args: A) => {
        action(...args);
        setMenuOpen(false);
      },
    [setMenuOpen],
  );
}

/** Whether a dialog is open, with stable handlers to open and close it. */
function useOpenFlag(): [open: boolean, show: () => void, hide: () => void] {
  const [open, setOpen] = useState(false);
  const show = useCallback(() => setOpen(true), []);
  const hide = useCallback(() => setOpen(false), []);
  return [open, show, hide];
}

/** The root view: the shell, the dashboard and the dialogs around one controller. */
export function App({ controller, now = Date.now }: AppProps) {
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const { record, busy, error, selectedProfileId } = state;
  const statsSource = controller.statsSource;
  const sourceStatus = useSyncExternalStore(statsSource.subscribe, statsSource.getStatus);
  const notGiven = modesNotGiven(sourceStatus);

  const [mode, setMode] = useState<ModeKey>('all');
  const [period, setPeriod] = useState<PeriodKey>('all');
  const [menuOpen, setMenuOpen] = useState(false);
  const [addOpen, openAddProfile, closeAddProfile] = useOpenFlag();
  const [settingsOpen, openSettings, closeSettings] = useOpenFlag();
  const [expanded, setExpanded] = useState<ExpandedGroups>(INITIAL_EXPANDED_GROUPS);
  const [addName, setAddName] = useState('');
  const [view, setView] = useState<ViewKey>('dashboard');
  const [shareOpen, openShare, closeShare] = useOpenFlag();
  const [compared, setCompared] = useState<readonly string[] | null>(null);

  // The first drawing's script work, up to the DOM being in place (the benchmarks read it).
  useLayoutEffect(() => endSpan('first-render'), []);

  useEffect(() => {
    controller.start();
    // Tells whoever drives the page (the host's end-to-end tests) that the root view is shown
    // and the loaded record has been written back: what they store from now on stays.
    document.documentElement.dataset.ready = 'true';
    return () => controller.dispose();
  }, [controller]);

  const profile = record.profiles.find((candidate) => candidate.id === selectedProfileId) ?? null;
  const profileId = profile?.id ?? null;

  // Figures follow the record, profile, mode and period; the history flag also follows the clock,
  // so it is read again at every drawing.
  const history = useMemo(
    () => profileHistory(record.snapshots, profileId),
    [record.snapshots, profileId],
  );
  const { line, points } = useMemo(
    () => historyFigures(history, mode, period, now()),
    [history, mode, period, now],
  );
  const buildingHistory = historyBeingBuilt(history, period, now());
  const rank = useMemo(
    () =>
      mode === 'ranked' && profileId !== null
        ? rankHistory(history, profileId, period, now())
        : undefined,
    [history, mode, profileId, period, now],
  );

  // Stable handlers let the bar, the sidebar and the chart skip drawings that would not change
  // them, such as every mode switch for the bar. The controller's own methods are stable already
  // and are handed on as they are.
  // Without a usable source a refresh could only fail: the way to one is shown instead.
  const refresh = useCallback(() => {
    if (needsSetup(controller.statsSource.getStatus())) setView('dashboard');
    else void controller.refresh();
  }, [controller]);
  const toggleMenu = useCallback(() => setMenuOpen((open) => !open), []);
  const menuAction = useMenuAction(setMenuOpen);
  const selectProfile = useMemo(
    () => menuAction(controller.selectProfile),
    [menuAction, controller],
  );
  const deleteProfile = useMemo(
    () => menuAction(controller.deleteProfile),
    [menuAction, controller],
  );
  const addFromMenu = useMemo(() => menuAction(openAddProfile), [menuAction, openAddProfile]);

  const createProfile = useCallback(
    (name: string, platform: Platform): boolean => {
      if (!controller.addProfile(name, platform)) return false;
      setAddName('');
      closeAddProfile();
      // The profile waits for a source; the steps to one are on the dashboard.
      if (needsSetup(controller.statsSource.getStatus())) setView('dashboard');
      return true;
    },
    [controller, closeAddProfile],
  );

  const transfer = useHistoryTransfer(controller, profileId);
  // The picture holds what the dashboard shows, taken when the dialog opens.
  const shareContent = useMemo(
    () =>
      shareOpen && profile && line
        ? {
            name: profile.epicName,
            modeLabel: MODE_CATALOGUE[mode].label,
            periodLabel: PERIOD_LABELS.find(({ key }) => key === period)?.label ?? '',
            figures: cardFigures(line),
            points,
          }
        : null,
    // Taken once per opening: a refresh meanwhile does not change the picture under the user.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shareOpen],
  );

  // The comparison starts with the first profiles followed, and forgets any deleted since.
  const chosen = useMemo(
    () =>
      compared === null
        ? record.profiles.slice(0, MIN_COMPARED).map((each) => each.id)
        : chosenProfiles(compared, record.profiles),
    [compared, record.profiles],
  );
  const toggleCompared = useCallback(
    (id: string) => setCompared(chosenProfiles(toggleChoice(chosen, id), record.profiles)),
    [chosen, record.profiles],
  );
  const refreshCompared = useCallback(() => {
    if (needsSetup(controller.statsSource.getStatus())) setView('dashboard');
    else void controller.refreshProfiles(chosen);
  }, [controller, chosen]);

  const toggleGroup = useCallback((group: GroupKey) => {
    setExpanded((groups) => ({ ...groups, [group]: !groups[group] }));
  }, []);

  return (
    <main className="app-shell">
      <TopBar
        profiles={record.profiles}
        selectedProfile={profile}
        busy={busy}
        menuOpen={menuOpen}
        onToggleMenu={toggleMenu}
        onSelectProfile={selectProfile}
        onDeleteProfile={deleteProfile}
        onAddFromMenu={addFromMenu}
        onOpenAddProfile={openAddProfile}
        onRefresh={refresh}
        onOpenSettings={openSettings}
      />
      <Sidebar
        mode={mode}
        expanded={expanded}
        onSelectMode={setMode}
        onToggleGroup={toggleGroup}
        view={view}
        onSelectView={setView}
        notGiven={notGiven}
      />
      {view === 'session' && (
        <SessionView profile={profile} history={history} now={now()}>
          <ErrorAlert error={error} onDismiss={controller.dismissError} />
        </SessionView>
      )}
      {view === 'compare' && (
        <CompareView
          profiles={record.profiles}
          chosen={chosen}
          onToggleProfile={toggleCompared}
          snapshots={record.snapshots}
          mode={mode}
          period={period}
          onSelectPeriod={setPeriod}
          now={now()}
          busy={busy}
          onRefreshChosen={refreshCompared}
        >
          <ErrorAlert error={error} onDismiss={controller.dismissError} />
        </CompareView>
      )}
      {view === 'dashboard' && (
        <Dashboard
          profile={profile}
          mode={mode}
          period={period}
          line={notGiven.has(mode) ? null : line}
          modeNotGiven={notGiven.has(mode)}
          setup={
            sourceStatus.kind === 'host' && needsSetup(sourceStatus) ? (
              <SetupCard model={statsSource} state={sourceStatus.state} />
            ) : undefined
          }
          points={points}
          buildingHistory={buildingHistory}
          rank={rank}
          error={error}
          restoreOffer={state.restoreOffer}
          onRestoreBackup={controller.restoreBackup}
          onDismissRestoreOffer={controller.dismissRestoreOffer}
          onSelectPeriod={setPeriod}
          onDismissError={controller.dismissError}
          onRefresh={refresh}
          onOpenAddProfile={openAddProfile}
          onShare={openShare}
        />
      )}
      {addOpen && (
        <AddProfileDialog
          name={addName}
          onNameChange={setAddName}
          onCreate={createProfile}
          onClose={closeAddProfile}
        />
      )}
      {shareContent && (
        <ShareDialog
          content={shareContent}
          fileName={cardFileName(shareContent.name, now())}
          onSave={controller.saveImage}
          onClose={closeShare}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          autoRefreshMinutes={record.autoRefreshMinutes}
          onChangeInterval={controller.setAutoRefreshMinutes}
          fastRefresh={fastRefreshOf(record)}
          onChangeFastRefresh={controller.setFastRefreshWhilePlaying}
          rankAlerts={rankAlertsOn(record)}
          onChangeRankAlerts={controller.setRankAlerts}
          onClose={closeSettings}
          transfer={transfer}
          source={{ model: statsSource, status: sourceStatus }}
        />
      )}
    </main>
  );
}
