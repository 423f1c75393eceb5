// @vitest-environment jsdom
import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Profile } from '../../../page/logic/types';
import { SessionView } from '../../../page/views/SessionView';
import { line, snapshot } from '../logic/fixtures';

process.env.TZ = 'Europe/Paris';
afterEach(cleanup);

const PROFILE: Profile = {
  id: 'a',
  epicName: 'Brakko',
  createdAt: '2026-12-01T10:00:00.000Z',
};
const MINUTE = 60_000;
// 19:00 in Paris.
const evening = Date.UTC(2026, 11, 15, 18, 0, 0);
const at = (minutes: number) => evening + minutes * MINUTE;

const history = [
  // The day before: one refresh that added a match, a session of its own.
  snapshot('a', at(-24 * 60), { solo: line({ matches: 90, wins: 3, kills: 150 }) }),
  snapshot('a', at(-24 * 60 + 20), {
    solo: line({ matches: 100, wins: 5, kills: 200, minutesPlayed: 2000 }),
  }),
  snapshot('a', at(0), {
    solo: line({ matches: 100, wins: 5, kills: 200, minutesPlayed: 2000 }),
    duo: line({ matches: 10, kills: 12 }),
    all: line({ kd: 2.12 }),
  }),
  snapshot('a', at(25), {
    solo: line({ matches: 102, wins: 5, kills: 206, minutesPlayed: 2045 }),
    duo: line({ matches: 10, kills: 12 }),
    all: line({ kd: 2.13 }),
  }),
  snapshot('a', at(50), {
    solo: line({ matches: 103, wins: 6, kills: 211, minutesPlayed: 2065 }),
    duo: line({ matches: 11, wins: 1, kills: 15, minutesPlayed: 22 }),
    all: line({ kd: 2.15 }),
  }),
];

describe('the session view', () => {
  it('shows the evening’s figures, its best refresh and a certain win streak', () => {
    render(<SessionView profile={PROFILE} history={history} now={at(60)} />);
    const summary = screen.getByRole('region', { name: /Session du mardi 15 décembre/ });
    expect(within(summary).getByText('SESSION EN COURS')).toBeInTheDocument();
    const figure = (term: string) =>
      within(summary).getByText(term, { selector: 'dt' }).nextElementSibling?.textContent;
    expect(figure('Parties')).toBe('4');
    expect(figure('Victoires')).toBe('2');
    expect(figure('Éliminations')).toBe('14');
    expect(figure('K/D')).toBe('7.00à vie 2.15');
    expect(figure('Taux de victoire')).toBe('50.0%');
    expect(figure('Temps de jeu')).toBe('1h 27m');
    expect(summary).toHaveTextContent('Meilleur relevé : 8 élim. en 2 parties à 19:50');
    expect(summary).toHaveTextContent('Série de victoires en cours : 2');
  });

  it('lists one row per mode and refresh, newest first, grouped by evening', () => {
    render(<SessionView profile={PROFILE} history={history} now={at(60)} />);
    const tables = screen.getAllByRole('table');
    expect(tables).toHaveLength(2);
    expect(tables[0]).toHaveAccessibleName('Session du mardi 15 décembre · 19:25 – 19:50');
    expect(tables[1]).toHaveAccessibleName('Session du lundi 14 décembre · 19:20');
    const rows = within(tables[0] as HTMLElement)
      .getAllByRole('row')
      .slice(1)
      .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent));
    expect(rows).toEqual([
      ['19:50', 'Solo', '1', '1', '5', '5.00', '20 min'],
      ['19:50', 'Duos', '1', '1', '3', '3.00', '22 min'],
      ['19:25', 'Solo', '2', '0', '6', '3.00', '45 min'],
    ]);
  });

  it('titles each session once: the summary’s title names its table too', () => {
    render(<SessionView profile={PROFILE} history={history} now={at(60)} />);
    for (const title of [
      'Session du mardi 15 décembre · 19:25 – 19:50',
      'Session du lundi 14 décembre · 19:20',
    ]) {
      expect(screen.getAllByText(title)).toHaveLength(1);
      expect(screen.getByRole('table', { name: title })).toBeInTheDocument();
    }
    const summary = screen.getByRole('region', { name: /Session du mardi 15 décembre/ });
    expect(within(summary).getByRole('table')).toBe(screen.getAllByRole('table')[0]);
  });

  it('says the last session is over once two hours have passed, and explains an empty journal', () => {
    render(<SessionView profile={PROFILE} history={history} now={at(50 + 121)} />);
    expect(screen.getByText('DERNIÈRE SESSION')).toBeInTheDocument();
    cleanup();
    render(<SessionView profile={PROFILE} history={history.slice(0, 1)} now={at(60)} />);
    expect(screen.getByRole('heading', { name: 'Aucune partie relevée' })).toBeInTheDocument();
    expect(screen.queryByRole('table')).toBeNull();
  });
});
