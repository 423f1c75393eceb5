// @vitest-environment jsdom
import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { shownStatLine } from '../../../page/logic/history';
import { rankHistory } from '../../../page/logic/rankHistory';
import { buildSnapshot } from '../../../page/logic/normalize';
import type { ModeKey, Profile, Snapshot, StatLine } from '../../../page/logic/types';
import { chartSummary, Dashboard, ErrorAlert } from '../../../page/views/Dashboard';
import { noticeText, noticeTone, type Notice } from '../../../page/logic/notices';
import { nextFocusTarget } from '../../../page/views/dialogFocus';
import { stubLayout } from './jsdomLayout';

beforeAll(stubLayout);
afterEach(cleanup);

const PROFILE: Profile = {
  id: '7b0e4c1e-3f57-4f3a-9d53-2b0f3d9b8a11',
  epicName: 'Brakko',
  createdAt: '2026-12-01T10:00:00.000Z',
};

const LINE: StatLine = {
  kills: 12345,
  wins: 1000,
  matches: 2500,
  kd: 2.456,
  winRate: 40,
  minutesPlayed: 1500,
  avgPlacement: 0,
  avgDamage: 123.6,
};

function renderDashboard(overrides: Partial<Parameters<typeof Dashboard>[0]> = {}) {
  const handlers = {
    onSelectPeriod: vi.fn(),
    onDismissError: vi.fn(),
    onRefresh: vi.fn(),
    onOpenAddProfile: vi.fn(),
  };
  render(
    <Dashboard
      profile={PROFILE}
      mode="all"
      period="all"
      line={null}
      points={[]}
      buildingHistory={false}
      error=""
      {...handlers}
      {...overrides}
    />,
  );
  return handlers;
}

describe('empty state', () => {
  const cases: [string, boolean, ModeKey, boolean, string, string | null][] = [
    // hasProfile, mode, buildingHistory → title, button
    ['no profile', false, 'all', false, 'Ajoutez votre premier profil', 'Ajouter un profil'],
    [
      'no profile, OG mode',
      false,
      'fortniteOgDuo',
      false,
      'Fortnite OG · Bientôt disponible',
      null,
    ],
    [
      'profile without figures',
      true,
      'solo',
      false,
      'Aucune statistique pour ce mode',
      'Actualiser le relevé',
    ],
    ['profile, OG overview', true, 'fortniteOg', false, 'Fortnite OG · Bientôt disponible', null],
    [
      'history being built',
      true,
      'squad',
      true,
      'Historique en cours de création',
      'Actualiser le relevé',
    ],
    [
      'history being built, OG mode',
      true,
      'fortniteOgSolo',
      true,
      'Historique en cours de création',
      null,
    ],
    [
      'history flag without profile',
      false,
      'duo',
      true,
      'Historique en cours de création',
      'Ajouter un profil',
    ],
  ];

  it.each(cases)('%s', (_name, hasProfile, mode, buildingHistory, title, button) => {
    renderDashboard({ profile: hasProfile ? PROFILE : null, mode, buildingHistory });
    const empty = document.querySelector('.empty-state') as HTMLElement;
    expect(within(empty).getByRole('heading', { level: 2 })).toHaveTextContent(title);
    const buttons = within(empty).queryAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(button ? [button] : []);
    expect(document.querySelector('.stat-grid')).toBeNull();
  });

  it('offers the next step that fits: refresh with a profile, the dialog without', () => {
    const withProfile = renderDashboard();
    screen.getByRole('button', { name: 'Actualiser le relevé' }).click();
    expect(withProfile.onRefresh).toHaveBeenCalledOnce();
    cleanup();
    const without = renderDashboard({ profile: null });
    screen.getByRole('button', { name: 'Ajouter un profil' }).click();
    expect(without.onOpenAddProfile).toHaveBeenCalledOnce();
  });

  it('reads the welcome header of a start without profile', () => {
    renderDashboard({ profile: null });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(
      'Prêt à suivre vos performances',
    );
    expect(
      screen.getByText('Ajoutez un compte Epic Games puis lancez votre premier relevé.'),
    ).toBeInTheDocument();
  });
});

describe('figures', () => {
  function cardValues() {
    return [...document.querySelectorAll('.stat-card')].map((card) => [
      card.querySelector('span')?.textContent,
      card.querySelector('strong')?.textContent,
      card.querySelector('small')?.textContent,
    ]);
  }

  function performanceValues() {
    return [...document.querySelectorAll('.performance dl div')].map((row) => [
      row.querySelector('dt')?.textContent,
      row.querySelector('dd')?.textContent,
    ]);
  }

  it('shows grouped counts, fixed ratios and the play time', () => {
    renderDashboard({ line: LINE, mode: 'reloadDuo' });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Brakko · Duos');
    expect(cardValues()).toEqual([
      ['K/D RATIO', '2.46', 'Éliminations / morts'],
      ['VICTOIRES', '1\u202f000', '40.0% de win rate'],
      ['ÉLIMINATIONS', '12\u202f345', '4.9 par partie'],
      ['TEMPS DE JEU', '25h 0m', '2\u202f500 parties jouées'],
    ]);
    expect(performanceValues()).toEqual([
      ['Parties jouées', '2\u202f500'],
      ['Placement moyen', '#—'],
      ['Dégâts / partie', '124'],
      ['Rang actuel', 'Mode non classé'],
    ]);
    expect(document.querySelector('.empty-state')).toBeNull();
  });

  it('shows a zero line without inventing figures', () => {
    const zero: StatLine = {
      kills: 0,
      wins: 0,
      matches: 0,
      kd: 0,
      winRate: 0,
      minutesPlayed: 59,
      avgPlacement: 3.25,
      avgDamage: 0,
      rank: 'Or I',
    };
    renderDashboard({ line: zero, mode: 'ranked' });
    expect(cardValues()).toEqual([
      ['K/D RATIO', '0.00', 'Éliminations / morts'],
      ['VICTOIRES', '0', '0.0% de win rate'],
      ['ÉLIMINATIONS', '0', '0 par partie'],
      ['TEMPS DE JEU', '59 min', '0 parties jouées'],
    ]);
    expect(performanceValues().slice(1)).toEqual([
      ['Placement moyen', '#3.3'],
      ['Dégâts / partie', '—'],
      ['Rang actuel', 'Or I'],
    ]);
    expect(document.querySelector('.performance .rank')).toHaveTextContent('Or I');
  });

  // 52 wins in 2,536 matches is 2.0504…%: rounded once it reads 2.1, rounded to 2.05 first it
  // reads 2.0. The backend sends its figures unrounded, so the page's rounding is the only one;
  // a snapshot stored when they came rounded keeps what it showed then.
  const fromBackend = (figures: Record<string, number>) =>
    buildSnapshot(PROFILE.id, { data: { stats: { all: { solo: figures } } } });
  const stored: Snapshot = {
    id: 'old',
    profileId: PROFILE.id,
    capturedAt: '2026-12-01T10:00:00.000Z',
    modes: { solo: { ...LINE, kills: 5307, wins: 52, matches: 2536, kd: 2.14, winRate: 2.05 } },
  };
  it.each<[string, Snapshot, ModeKey, string, string]>([
    [
      'the backend’s unrounded figures',
      fromBackend({ kills: 5307, wins: 52, matches: 2536, kd: 5307 / 2484, winRate: 5200 / 2536 }),
      'solo',
      '2.14',
      '2.1% de win rate',
    ],
    [
      'figures worked out from the counts',
      fromBackend({ kills: 5307, wins: 52, matches: 2536 }),
      'solo',
      '2.14',
      '2.1% de win rate',
    ],
    [
      'the total over the modes',
      fromBackend({ kills: 5307, wins: 52, matches: 2536, kd: 2.14, winRate: 2.05 }),
      'all',
      '2.14',
      '2.1% de win rate',
    ],
    ['a snapshot stored with rounded figures', stored, 'solo', '2.14', '2.0% de win rate'],
  ])('rounds only once: %s', (_name, snapshot, mode, kd, winRate) => {
    const line = shownStatLine([snapshot], mode, 'all', Date.UTC(2026, 11, 15));
    renderDashboard({ line, mode });
    expect(cardValues().slice(0, 2)).toEqual([
      ['K/D RATIO', kd, 'Éliminations / morts'],
      ['VICTOIRES', '52', winRate],
    ]);
  });

  it('gives each card its accent colour', () => {
    renderDashboard({ line: LINE });
    const accents = [...document.querySelectorAll<HTMLElement>('.stat-card')].map((card) =>
      card.style.getPropertyValue('--accent'),
    );
    expect(accents).toEqual(['#00d4ff', '#ffd700', '#ff007f', '#00ff88']);
  });
});

describe('header controls', () => {
  it('marks the selected period and reports a choice', () => {
    const handlers = renderDashboard({ period: 'week' });
    const filter = document.querySelector('.time-filter') as HTMLElement;
    const buttons = within(filter).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual([
      'Aujourd’hui',
      'Semaine',
      'Mois',
      '3 mois',
      '1 an',
      'Total',
    ]);
    expect(buttons.filter((b) => b.classList.contains('active'))).toEqual([buttons[1]]);
    buttons[3]?.click();
    expect(handlers.onSelectPeriod).toHaveBeenCalledWith('quarter');
  });

  it('shows the alert only with a message, and its button dismisses it', () => {
    renderDashboard();
    expect(document.querySelector('.alert')).toBeNull();
    cleanup();
    const handlers = renderDashboard({ error: 'Profil Epic introuvable' });
    const alert = document.querySelector('.alert') as HTMLElement;
    expect(alert).toHaveTextContent('Profil Epic introuvable');
    within(alert).getByRole('button').click();
    expect(handlers.onDismissError).toHaveBeenCalledOnce();
  });
});

describe('for assistive technology', () => {
  it.each([
    [
      'solo' as ModeKey,
      'week' as const,
      [0.5, 2.456],
      'K/D dans le temps · Solo · Semaine : dernier K/D 2.46',
    ],
    [
      'ranked' as ModeKey,
      'all' as const,
      [1],
      'K/D dans le temps · Classement · Total : dernier K/D 1.00',
    ],
    [
      'zeroBuild' as ModeKey,
      'today' as const,
      [],
      'K/D dans le temps · Vue d’ensemble · Aujourd’hui : aucun relevé',
    ],
  ])('the chart of %s over %s is summed up in words', (mode, period, kds, text) => {
    const points = kds.map((kd) => ({ label: '16 déc.', kd }));
    expect(chartSummary(mode, period, points)).toBe(text);
  });

  it.each([
    ['Tab on the last control goes to the first', 2, false, 0],
    ['Shift+Tab on the first goes to the last', 0, true, 2],
    ['Tab in the middle goes to the next', 1, false, 2],
    ['Shift+Tab in the middle goes to the previous', 1, true, 0],
    ['Tab from outside the dialog comes back to the first', -1, false, 0],
    ['Shift+Tab from outside comes back to the last', -1, true, 2],
  ])('%s', (_, from, backwards, to) => {
    const items = ['a', 'b', 'c'].map(() => document.createElement('button'));
    const outside = document.createElement('button');
    const active = from < 0 ? outside : items[from];
    const target = nextFocusTarget(items, active ?? null, backwards);
    expect(target).toBe(items[to]);
  });
});

describe('the rank’s progression', () => {
  const NOW = Date.UTC(2026, 11, 17, 12);
  const ranked = (daysAgo: number, rank: string): Snapshot => ({
    id: `r${daysAgo}`,
    profileId: PROFILE.id,
    capturedAt: new Date(NOW - daysAgo * 86_400_000).toISOString(),
    modes: { ranked: { ...LINE, rank } },
  });

  it.each([
    {
      name: 'a run of promotions, drawn as a curve',
      ranks: [
        [5, 'Or I · 10 %'],
        [3, 'Or II · 50 %'],
        [1, 'Or III · 5 %'],
      ] as const,
      best: 'Or III',
      streak: '2 promotions d’affilée',
      curve: true,
    },
    {
      name: 'one demotion',
      ranks: [
        [5, 'Platine I'],
        [1, 'Or III · 80 %'],
      ] as const,
      best: 'Platine I',
      streak: '1 rétrogradation d’affilée',
      curve: true,
    },
    { name: 'no ranked division', ranks: [] as const, best: '—', streak: '—', curve: false },
  ])('$name', ({ ranks, best, streak, curve }) => {
    // jsdom lays nothing out: the chart is given a box to draw in.
    const box = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockReturnValue(DOMRect.fromRect({ width: 600, height: 200 }));
    const snapshots = ranks.map(([days, rank]) => ranked(days, rank));
    renderDashboard({
      mode: 'ranked',
      line: LINE,
      rank: rankHistory(snapshots, PROFILE.id, 'all', NOW),
    });
    const panel = document.querySelector('.rank-panel') as HTMLElement;
    expect(within(panel).getByRole('heading', { level: 2 })).toHaveTextContent(
      'Progression du rang',
    );
    const facts = [...panel.querySelectorAll('dl div')].map((row) => [
      row.querySelector('dt')?.textContent,
      row.querySelector('dd')?.textContent,
    ]);
    expect(facts).toEqual([
      ['Meilleure division de la saison', best],
      ['Série en cours', streak],
    ]);
    const path = panel.querySelector('.rank-curve');
    expect(path !== null && (path.getAttribute('d') ?? '').startsWith('M')).toBe(curve);
    if (curve) {
      expect([...panel.querySelectorAll('.rank-tier')].map((label) => label.textContent)).toEqual(
        ranks.length === 3 ? ['Or'] : ['Or', 'Platine'],
      );
    }
    box.mockRestore();
  });

  it('is shown only beside the ranked figures', () => {
    renderDashboard({ mode: 'solo', line: LINE });
    expect(document.querySelector('.rank-panel')).toBeNull();
  });
});

describe('the dashboard’s notice', () => {
  it.each<[Notice, 'status' | 'alert']>([
    [
      {
        kind: 'account',
        text: 'Ce joueur s’appelle désormais « Corbeau » (auparavant « Brakko »).',
      },
      'status',
    ],
    [{ kind: 'history-thinned' }, 'status'],
    [{ kind: 'restored' }, 'status'],
    [{ kind: 'refresh-failed', reason: 'Profil Epic introuvable' }, 'alert'],
    [{ kind: 'name-refused' }, 'alert'],
    [{ kind: 'save-failed' }, 'alert'],
  ])('tells %j as a %s', (notice, role) => {
    render(
      <ErrorAlert error={noticeText(notice)} tone={noticeTone(notice)} onDismiss={() => {}} />,
    );
    const shown = screen.getByRole(role);
    expect(shown.textContent).toBe(noticeText(notice));
    // Only failures wear the failure's colours.
    expect(shown.classList.contains('info')).toBe(role === 'status');
  });
});
