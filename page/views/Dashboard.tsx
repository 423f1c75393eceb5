import {
  Crosshair,
  Crown,
  Gamepad2,
  Swords,
  Share2,
  Timer,
  Trophy,
  X,
  type LucideIcon,
} from 'lucide-react';
import { memo, useMemo, type CSSProperties, type ReactNode } from 'react';
import type { ChartPoint, ModeKey, PeriodKey, Profile, StatLine } from '../logic/types';
import { MODE_CATALOGUE, PERIOD_LABELS } from './catalogue';
import { emptyStateContent } from './emptyState';
import {
  count,
  damage,
  fixed,
  killsPerMatch,
  lastUpdateText,
  placement,
  playTime,
  rankText,
} from './format';
import { KdChart } from './KdChart';
import { Fact, PanelHeading } from './Panel';
import { RankChart } from './RankChart';
import type { RankHistory, RankStreak } from '../logic/rankHistory';
import { restoreOfferMessage } from '../logic/controller';
import type { NoticeTone } from '../logic/notices';

interface DashboardProps {
  profile: Profile | null;
  mode: ModeKey;
  period: PeriodKey;
  line: StatLine | null;
  points: readonly ChartPoint[];
  buildingHistory: boolean;
  /** The rank's way over the period, for the ranked mode only. */
  rank?: RankHistory | undefined;
  error: string;
  /** Whether the alert tells of a failure (the default) or only informs. */
  errorTone?: NoticeTone;
  /** A backup the user may restore; absent or null for none. */
  restoreOffer?: { date: string } | null;
  onRestoreBackup?: () => void;
  onDismissRestoreOffer?: () => void;
  onSelectPeriod: (period: PeriodKey) => void;
  onDismissError: () => void;
  onRefresh: () => void;
  onOpenAddProfile: () => void;
  /** Opens the picture to share; absent where sharing is not offered. */
  onShare?: () => void;
  /** The steps to a usable source, shown while there is none. */
  setup?: ReactNode;
  /** The source in force gives no figures for the selected mode. */
  modeNotGiven?: boolean;
}

export function Dashboard(props: DashboardProps) {
  const { profile, mode, period, line, error } = props;
  const lastRefresh = profile?.lastRefresh;
  // Formatting a date with the locale's rules is costly enough to show on every mode switch.
  const updateText = useMemo(() => lastUpdateText(lastRefresh), [lastRefresh]);
  return (
    <section className="content">
      <div className="welcome">
        <div>
          <p className="eyebrow">TABLEAU DE BORD</p>
          <h1>
            {profile
              ? `${profile.epicName} · ${MODE_CATALOGUE[mode].label}`
              : 'Prêt à suivre vos performances'}
          </h1>
          <p>{updateText}</p>
        </div>
        <PeriodFilter period={period} onSelectPeriod={props.onSelectPeriod} />
      </div>
      {props.restoreOffer && (
        <div className="alert restore-offer" role="alert">
          <span>{restoreOfferMessage(props.restoreOffer.date)}</span>
          <button type="button" className="restore-btn" onClick={props.onRestoreBackup}>
            Restaurer
          </button>
          <button type="button" aria-label="Ne pas restaurer" onClick={props.onDismissRestoreOffer}>
            <X size={16} />
          </button>
        </div>
      )}
      <ErrorAlert error={error} tone={props.errorTone} onDismiss={props.onDismissError} />
      {props.setup}
      {line ? (
        <>
          <StatGrid line={line} />
          <div className="dashboard-grid">
            <ChartPanel
              legend={
                <div className="panel-actions">
                  <span className="legend-dot">K/D</span>
                  {props.onShare && (
                    <button type="button" className="outline-btn" onClick={props.onShare}>
                      <Share2 size={15} />
                      Partager
                    </button>
                  )}
                </div>
              }
            >
              <KdChart points={props.points} summary={chartSummary(mode, period, props.points)} />
            </ChartPanel>
            <PerformancePanel line={line} />
          </div>
          {props.rank && <RankPanel rank={props.rank} period={period} />}
        </>
      ) : (
        !props.setup && <EmptyState {...props} />
      )}
    </section>
  );
}

/** The panel of a K/D chart: its heading with a legend on the right, then the chart. */
export function ChartPanel({
  title = 'K/D dans le temps',
  legend,
  children,
}: {
  /** Which K/D the chart draws. */
  title?: string;
  legend: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="panel chart-panel">
      <PanelHeading eyebrow="PROGRESSION" title={title}>
        {legend}
      </PanelHeading>
      <div className="chart-wrap">{children}</div>
    </section>
  );
}

/**
 * The last notice, until dismissed or the next refresh starts; nothing when there is none. A
 * failure is an alert; information (a rename, a thinned history, a restore) is a status, drawn
 * apart so that it never reads as something gone wrong.
 */
export function ErrorAlert({
  error,
  tone = 'error',
  onDismiss,
}: {
  error: string;
  tone?: NoticeTone;
  onDismiss: () => void;
}) {
  if (error === '') return null;
  const information = tone === 'info';
  return (
    <div className={information ? 'alert info' : 'alert'} role={information ? 'status' : 'alert'}>
      {error}
      <button type="button" aria-label="Fermer l’alerte" onClick={onDismiss}>
        <X size={16} />
      </button>
    </div>
  );
}

interface PeriodFilterProps {
  period: PeriodKey;
  onSelectPeriod: (period: PeriodKey) => void;
}

export function PeriodFilter({ period, onSelectPeriod }: PeriodFilterProps) {
  return (
    <nav className="time-filter" aria-label="Période">
      {PERIOD_LABELS.map(({ key, label }) => (
        <button
          type="button"
          key={key}
          className={key === period ? 'active' : undefined}
          aria-pressed={key === period}
          onClick={() => onSelectPeriod(key)}
        >
          {label}
        </button>
      ))}
    </nav>
  );
}
/** "2 promotions d’affilée", or a dash when the division has not moved this season. */
export function streakText(streak: RankStreak | undefined): string {
  if (streak === undefined) return '—';
  const word = streak.move === 'promotion' ? 'promotion' : 'rétrogradation';
  return `${streak.count} ${word}${streak.count > 1 ? 's' : ''} d’affilée`;
}

const RankPanel = memo(function RankPanel({
  rank,
  period,
}: {
  rank: RankHistory;
  period: PeriodKey;
}) {
  const latest = rank.points.at(-1);
  const summary = latest
    ? `Progression du rang, ${PERIOD_LABELS.find(({ key }) => key === period)?.label ?? ''} : ${latest.division.name} au dernier relevé`
    : 'Progression du rang : aucune division relevée sur cette période';
  return (
    <section className="panel rank-panel">
      <PanelHeading eyebrow="CLASSÉ" title="Progression du rang">
        <dl className="rank-facts">
          <Fact term="Meilleure division de la saison" className="rank">
            {rank.seasonBest?.name ?? '—'}
          </Fact>
          <Fact term="Série en cours">{streakText(rank.streak)}</Fact>
        </dl>
      </PanelHeading>
      {rank.points.length > 0 ? (
        <div className="chart-wrap">
          <RankChart points={rank.points} summary={summary} />
        </div>
      ) : (
        <p className="rank-empty">Aucune division classée n’a été relevée sur cette période.</p>
      )}
    </section>
  );
});

/** What the chart shows, for those who cannot see it: mode, period and the latest K/D. */
export function chartSummary(
  mode: ModeKey,
  period: PeriodKey,
  points: readonly ChartPoint[],
): string {
  const periodLabel = PERIOD_LABELS.find(({ key }) => key === period)?.label ?? '';
  const last = points.at(-1);
  const latest = last ? `dernier K/D ${fixed(last.kd, 2)}` : 'aucun relevé';
  return `K/D dans le temps · ${MODE_CATALOGUE[mode].label} · ${periodLabel} : ${latest}`;
}

interface StatCardProps {
  label: string;
  value: string;
  accent: string;
  icon: LucideIcon;
  detail: string;
}

function StatCard({ label, value, accent, icon: Icon, detail }: StatCardProps) {
  return (
    <article className="stat-card" style={{ '--accent': accent } as CSSProperties}>
      <div className="stat-icon">
        <Icon size={24} />
      </div>
      <span>{label}</span>
      <strong>{value}</strong>
      <small>{detail}</small>
    </article>
  );
}

/** Memoised, as the performance panel: figures are the same objects while nothing changes. */
const StatGrid = memo(function StatGrid({ line }: { line: StatLine }) {
  return (
    <div className="stat-grid">
      <StatCard
        label="K/D RATIO"
        value={fixed(line.kd, 2)}
        accent="#00d4ff"
        icon={Crosshair}
        detail="Éliminations / morts"
      />
      <StatCard
        label="VICTOIRES"
        value={count(line.wins)}
        accent="#ffd700"
        icon={Crown}
        detail={`${fixed(line.winRate, 1)}% de win rate`}
      />
      <StatCard
        label="ÉLIMINATIONS"
        value={count(line.kills)}
        accent="#ff007f"
        icon={Swords}
        detail={`${killsPerMatch(line.kills, line.matches)} par partie`}
      />
      <StatCard
        label="TEMPS DE JEU"
        value={playTime(line.minutesPlayed)}
        accent="#00ff88"
        icon={Timer}
        detail={`${count(line.matches)} parties jouées`}
      />
    </div>
  );
});

const PerformancePanel = memo(function PerformancePanel({ line }: { line: StatLine }) {
  return (
    <section className="panel performance">
      <PanelHeading eyebrow="APERÇU" title="Performance">
        <Trophy size={24} color="#ffd700" />
      </PanelHeading>
      <dl>
        <Fact term="Parties jouées">{count(line.matches)}</Fact>
        <Fact term="Placement moyen">{placement(line.avgPlacement)}</Fact>
        <Fact term="Dégâts / partie">{damage(line.avgDamage)}</Fact>
        <Fact term="Rang actuel" className="rank">
          {rankText(line.rank)}
        </Fact>
      </dl>
    </section>
  );
});

function EmptyState({
  profile,
  mode,
  buildingHistory,
  onRefresh,
  onOpenAddProfile,
  modeNotGiven,
}: DashboardProps) {
  const { title, text, action } = emptyStateContent({
    buildingHistory,
    mode,
    hasProfile: profile !== null,
    notGiven: modeNotGiven,
  });
  return (
    <section className="empty-state">
      <Gamepad2 />
      <h2>{title}</h2>
      <p>{text}</p>
      {action === 'refresh' && (
        <button type="button" className="primary-btn" onClick={onRefresh}>
          Actualiser le relevé
        </button>
      )}
      {action === 'add-profile' && (
        <button type="button" className="primary-btn" onClick={onOpenAddProfile}>
          Ajouter un profil
        </button>
      )}
    </section>
  );
}
