// @vitest-environment jsdom
import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { PeriodKey, Profile } from '../../../page/logic/types';
import { CompareView } from '../../../page/views/CompareView';
import { line, snapshot } from '../logic/fixtures';
import { stubLayout } from './jsdomLayout';

beforeEach(stubLayout);
afterEach(cleanup);

const DAY = 86_400_000;
const now = Date.UTC(2026, 11, 15, 12, 0, 0);
const profiles: Profile[] = ['a', 'b'].map((id, index) => ({
  id,
  epicName: ['Alpha', 'Bravo'][index] ?? '',
  createdAt: '2026-11-01T10:00:00.000Z',
}));
// Lifetime K/Ds near 3, and a week far from them: 25 kills in 6 matches for Alpha, 9 in 4 for Bravo.
const snapshots = [
  snapshot('a', now - 9 * DAY, { all: line({ kills: 300, matches: 100, kd: 3.05 }) }),
  snapshot('b', now - 9 * DAY, { all: line({ kills: 290, matches: 100, kd: 2.95 }) }),
  snapshot('a', now - DAY, { all: line({ kills: 325, matches: 106, wins: 1, kd: 3.1 }) }),
  snapshot('b', now - DAY, { all: line({ kills: 299, matches: 104, kd: 2.91 }) }),
];

function renderPeriod(period: PeriodKey) {
  render(
    <CompareView
      profiles={profiles}
      chosen={['a', 'b']}
      onToggleProfile={() => {}}
      snapshots={snapshots}
      mode="all"
      period={period}
      onSelectPeriod={() => {}}
      now={now}
      busy={false}
      onRefreshChosen={() => {}}
    />,
  );
  const table = screen.getByRole('table');
  const kdRow = within(table).getByRole('rowheader', { name: 'K/D' }).closest('tr');
  const kds = [...(kdRow?.querySelectorAll('td') ?? [])].map((cell) => cell.textContent);
  return { table, kds, chart: screen.getByRole('img') };
}

describe('the comparison', () => {
  it.each<[PeriodKey, string, string, string[]]>([
    ['week', 'Chiffres de la période · Semaine', 'K/D de la période · Semaine', ['5.00', '2.25']],
    ['all', 'Chiffres à vie', 'K/D à vie', ['3.10', '2.91']],
  ])('for %s, charts the K/D its table shows and says which', (period, figures, kd, kds) => {
    const shown = renderPeriod(period);
    expect(shown.kds).toEqual(kds);
    expect(shown.table).toHaveAccessibleName(figures);
    expect(screen.getByRole('heading', { name: kd })).toBeInTheDocument();
    expect(shown.chart).toHaveAccessibleName(
      `${kd} · Vue globale : Alpha ${kds[0]}, Bravo ${kds[1]}`,
    );
  });
});
