import { LoaderCircle, RefreshCw, UsersRound } from 'lucide-react';
import { useMemo, type CSSProperties, type ReactNode } from 'react';
import {
  bestPositions,
  COMPARED_FIGURES,
  comparedCurves,
  comparedLines,
  MAX_COMPARED,
  MIN_COMPARED,
  type ComparedFigure,
} from '../logic/compare';
import type { ModeKey, PeriodKey, Profile, Snapshot, StatLine } from '../logic/types';
import { MODE_CATALOGUE, PERIOD_LABELS } from './catalogue';
import { CompareChart, curveColour, LegendMarker } from './CompareChart';
import { ChartPanel, PeriodFilter } from './Dashboard';
import { count, DASH, fixed, placement, playTime } from './format';

const FIGURE_LABELS: Readonly<Record<ComparedFigure, string>> = {
  kd: 'K/D',
  wins: 'Victoires',
  winRate: 'Taux de victoire',
  kills: 'Éliminations',
  matches: 'Parties',
  minutesPlayed: 'Temps de jeu',
  avgPlacement: 'Placement moyen',
};

function figureText(figure: ComparedFigure, line: StatLine): string {
  switch (figure) {
    case 'kd':
      return fixed(line.kd, 2);
    case 'winRate':
      return `${fixed(line.winRate, 1)}%`;
    case 'minutesPlayed':
      return playTime(line.minutesPlayed);
    case 'avgPlacement':
      return placement(line.avgPlacement);
    default:
      return count(line[figure]);
  }
}

interface CompareViewProps {
  profiles: readonly Profile[];
  /** The chosen profiles' ids, in the list's order. */
  chosen: readonly string[];
  onToggleProfile: (id: string) => void;
  snapshots: readonly Snapshot[];
  mode: ModeKey;
  period: PeriodKey;
  onSelectPeriod: (period: PeriodKey) => void;
  now: number;
  busy: boolean;
  onRefreshChosen: () => void;
  /** Shown under the header: the alert. */
  children?: ReactNode;
}

/** Two to four followed profiles side by side, for the selected mode and period. */
export function CompareView(props: CompareViewProps) {
  const { profiles, chosen, snapshots, mode, period, now } = props;
  const names = chosen.map((id) => profiles.find((profile) => profile.id === id)?.epicName ?? '');
  const enough = chosen.length >= MIN_COMPARED;
  const lines = useMemo(
    () => comparedLines(snapshots, chosen, mode, period, now),
    [snapshots, chosen, mode, period, now],
  );
  const curves = useMemo(
    () => comparedCurves(snapshots, chosen, mode, period, now),
    [snapshots, chosen, mode, period, now],
  );
  const periodLabel = PERIOD_LABELS.find(({ key }) => key === period)?.label ?? '';
  const shown = shownQuantity(period, periodLabel);
  return (
    <section className="content compare-view">
      <div className="welcome">
        <div>
          <p className="eyebrow">COMPARAISON</p>
          <h1>{`Comparer · ${MODE_CATALOGUE[mode].label}`}</h1>
          <p>Choisissez de deux à quatre profils suivis.</p>
        </div>
        <PeriodFilter period={period} onSelectPeriod={props.onSelectPeriod} />
      </div>
      {props.children}
      <div className="compare-choice">
        <fieldset>
          <legend className="eyebrow">PROFILS COMPARÉS</legend>
          {profiles.map((profile) => {
            const checked = chosen.includes(profile.id);
            return (
              <label key={profile.id} className={checked ? 'active' : undefined}>
                <input
                  type="checkbox"
                  checked={checked}
                  disabled={!checked && chosen.length >= MAX_COMPARED}
                  onChange={() => props.onToggleProfile(profile.id)}
                />
                {profile.epicName}
              </label>
            );
          })}
        </fieldset>
        <button
          type="button"
          className="primary-btn"
          disabled={!enough || props.busy}
          onClick={props.onRefreshChosen}
        >
          {props.busy ? <LoaderCircle size={17} className="spin" /> : <RefreshCw size={17} />}
          Actualiser ces profils
        </button>
      </div>
      {enough ? (
        <>
          <table className="compare-table">
            <caption className="eyebrow">{shown.figures}</caption>
            <thead>
              <tr>
                <td />
                {names.map((name, index) => (
                  <th
                    scope="col"
                    key={chosen[index]}
                    style={{ '--curve': curveColour(index) } as CSSProperties}
                  >
                    {name}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {COMPARED_FIGURES.map((figure) => {
                const best = bestPositions(figure, lines);
                return (
                  <tr key={figure}>
                    <th scope="row">{FIGURE_LABELS[figure]}</th>
                    {lines.map((line, index) => (
                      <td
                        key={chosen[index]}
                        className={best.includes(index) ? 'best' : undefined}
                        aria-description={best.includes(index) ? 'meilleure valeur' : undefined}
                      >
                        {line ? figureText(figure, line) : DASH}
                      </td>
                    ))}
                  </tr>
                );
              })}
            </tbody>
          </table>
          <ChartPanel
            title={shown.kd}
            legend={
              <ul className="compare-legend">
                {names.map((name, index) => (
                  <li key={chosen[index]}>
                    <LegendMarker index={index} />
                    {name}
                  </li>
                ))}
              </ul>
            }
          >
            <CompareChart
              curves={curves}
              summary={compareSummary(names, curves, shown.kd, MODE_CATALOGUE[mode].label)}
            />
          </ChartPanel>
        </>
      ) : (
        <section className="empty-state">
          <UsersRound />
          <h2>Choisissez au moins deux profils</h2>
          <p>
            {profiles.length < MIN_COMPARED
              ? 'Ajoutez un deuxième profil pour comparer vos statistiques à celles d’un ami.'
              : 'Cochez les profils à mettre côte à côte, quatre au plus.'}
          </p>
        </section>
      )}
    </section>
  );
}

/**
 * What the table and the chart show, in words: the period's figures (what it added), or the
 * lifetime ones without a period. The chart's K/D is the table's, so both say the same.
 */
export function shownQuantity(
  period: PeriodKey,
  periodLabel: string,
): { figures: string; kd: string } {
  return period === 'all'
    ? { figures: 'Chiffres à vie', kd: 'K/D à vie' }
    : {
        figures: `Chiffres de la période · ${periodLabel}`,
        kd: `K/D de la période · ${periodLabel}`,
      };
}

/** The chart in words: what its K/D is, and each profile's latest. */
export function compareSummary(
  names: readonly string[],
  curves: readonly (readonly { kd: number }[])[],
  kdLabel: string,
  modeLabel: string,
): string {
  const latest = names.map((name, index) => {
    const last = curves[index]?.at(-1);
    return `${name} ${last ? fixed(last.kd, 2) : 'aucune partie'}`;
  });
  return `${kdLabel} · ${modeLabel} : ${latest.join(', ')}`;
}
