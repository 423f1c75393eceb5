import { Flame, ScrollText, Trophy } from 'lucide-react';
import { memo, useMemo, type ReactNode } from 'react';
import {
  journalRefreshes,
  playSessions,
  sessionSummary,
  type JournalRefresh,
  type PlaySession,
  type SessionSummary,
} from '../logic/session';
import type { Profile, Snapshot } from '../logic/types';
import { JOURNAL_MODE_LABELS } from './catalogue';
import { count, fixed, playTime } from './format';
import { Fact, PanelHeading } from './Panel';

let clockFormat: Intl.DateTimeFormat | undefined;
let dayFormat: Intl.DateTimeFormat | undefined;

/** "18:05": a refresh's time of day, local time. */
export function clockTime(time: number): string {
  clockFormat ??= new Intl.DateTimeFormat('fr-FR', { hour: '2-digit', minute: '2-digit' });
  return clockFormat.format(time);
}

function dayName(time: number): string {
  dayFormat ??= new Intl.DateTimeFormat('fr-FR', {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
  });
  return dayFormat.format(time);
}

/** "Session du mardi 15 décembre · 18:05 – 21:40". */
export function sessionTitle(session: { start: number; end: number }): string {
  const span =
    session.start === session.end
      ? clockTime(session.start)
      : `${clockTime(session.start)} – ${clockTime(session.end)}`;
  return `Session du ${dayName(session.start)} · ${span}`;
}

/** "8 élim. en 2 parties à 18:05": the best refresh, as the summary names it. */
export function bestRefreshText(best: JournalRefresh): string {
  const matches = best.matches > 1 ? `${count(best.matches)} parties` : '1 partie';
  return `${count(best.kills)} élim. en ${matches} à ${clockTime(best.time)}`;
}

interface SessionViewProps {
  profile: Profile | null;
  /** The profile's snapshots, oldest first. */
  history: readonly Snapshot[];
  now: number;
  /** Shown under the header: the alert. */
  children?: ReactNode;
}

/** What tonight's play added, refresh by refresh, and the evening's figures. */
export function SessionView({ profile, history, now, children }: SessionViewProps) {
  const sessions = useMemo(() => playSessions(journalRefreshes(history)), [history]);
  const summary = sessionSummary(history, sessions, now);
  return (
    <section className="content session-view">
      <div className="welcome">
        <div>
          <p className="eyebrow">JOURNAL</p>
          <h1>{profile ? `${profile.epicName} · Session` : 'Session de jeu'}</h1>
          <p>Chaque relevé qui a ajouté des parties, du plus récent au plus ancien.</p>
        </div>
      </div>
      {children}
      {summary ? (
        <>
          {/* The summary is the latest session's: its table goes under it, with no second title. */}
          <SummaryCard summary={summary}>
            {sessions[0] && <SessionTable session={sessions[0]} labelledBy={SUMMARY_TITLE_ID} />}
          </SummaryCard>
          {sessions.slice(1).map((session) => (
            <SessionTable key={session.end} session={session} />
          ))}
        </>
      ) : (
        <section className="empty-state">
          <ScrollText />
          <h2>Aucune partie relevée</h2>
          <p>
            {profile
              ? 'Le journal se remplit dès qu’un relevé ajoute des parties à celui d’avant.'
              : 'Ajoutez un profil pour suivre vos sessions de jeu.'}
          </p>
        </section>
      )}
    </section>
  );
}

const SUMMARY_TITLE_ID = 'session-summary-title';

function SummaryCard({ summary, children }: { summary: SessionSummary; children: ReactNode }) {
  const lifetime = summary.lifetimeKd === null ? '—' : fixed(summary.lifetimeKd, 2);
  return (
    <section className="panel session-summary" aria-labelledby={SUMMARY_TITLE_ID}>
      <PanelHeading
        eyebrow={summary.current ? 'SESSION EN COURS' : 'DERNIÈRE SESSION'}
        title={sessionTitle(summary)}
        titleId={SUMMARY_TITLE_ID}
      >
        <Trophy size={24} color="#ffd700" />
      </PanelHeading>
      <dl className="session-figures">
        <Fact term="Parties">{count(summary.matches)}</Fact>
        <Fact term="Victoires">{count(summary.wins)}</Fact>
        <Fact term="Éliminations">{count(summary.kills)}</Fact>
        <Fact term="K/D">
          {fixed(summary.kd, 2)}
          <small>à vie {lifetime}</small>
        </Fact>
        <Fact term="Taux de victoire">{fixed(summary.winRate, 1)}%</Fact>
        <Fact term="Temps de jeu">{playTime(summary.minutesPlayed)}</Fact>
      </dl>
      <ul className="session-notes">
        {summary.best && (
          <li>
            <Trophy size={15} />
            Meilleur relevé : {bestRefreshText(summary.best)}
          </li>
        )}
        {summary.streak !== null && (
          <li className="session-streak">
            <Flame size={15} />
            Série de victoires en cours : {count(summary.streak)}
          </li>
        )}
      </ul>
      {children}
    </section>
  );
}

interface SessionTableProps {
  session: PlaySession;
  /** The id of a title already shown for the session; the table then shows none of its own. */
  labelledBy?: string;
}

/** Memoised: a finished session's rows never change. */
const SessionTable = memo(function SessionTable({ session, labelledBy }: SessionTableProps) {
  return (
    <table className="journal" aria-labelledby={labelledBy}>
      {labelledBy === undefined && <caption>{sessionTitle(session)}</caption>}
      <thead>
        <tr>
          <th scope="col">Heure</th>
          <th scope="col">Mode</th>
          <th scope="col">Parties</th>
          <th scope="col">Victoires</th>
          <th scope="col">Éliminations</th>
          <th scope="col">K/D</th>
          <th scope="col">Temps de jeu</th>
        </tr>
      </thead>
      <tbody>
        {session.refreshes.flatMap((refresh) =>
          refresh.rows.map((row) => (
            <tr key={row.key}>
              <td>{clockTime(row.time)}</td>
              <td>{JOURNAL_MODE_LABELS[row.mode]}</td>
              <td>{count(row.matches)}</td>
              <td>{count(row.wins)}</td>
              <td>{count(row.kills)}</td>
              <td>{fixed(row.kd, 2)}</td>
              <td>{playTime(row.minutesPlayed)}</td>
            </tr>
          )),
        )}
      </tbody>
    </table>
  );
});
