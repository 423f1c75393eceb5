import { describe, expect, it } from 'vitest';
import {
  parseDivision,
  rankAlertText,
  rankChange,
  rankHistory,
} from '../../../page/logic/rankHistory.ts';
import { DAY_MS, type Snapshot } from '../../../page/logic/types.ts';
import { line } from './fixtures.ts';

const NOW = Date.UTC(2026, 11, 17, 12);

/** A snapshot of profile `p` taken `daysAgo` before NOW, its ranked line holding `rank`. */
function ranked(daysAgo: number, rank: string | undefined, profileId = 'p'): Snapshot {
  return {
    id: `${profileId}-${daysAgo}`,
    profileId,
    capturedAt: new Date(NOW - daysAgo * DAY_MS).toISOString(),
    modes: { ranked: rank === undefined ? line() : { ...line(), rank } },
  };
}

describe('parseDivision', () => {
  it.each([
    ['Or II · 45 %', 7, 'Or II', 45],
    ['Gold 2 · 45 %', 7, 'Gold 2', 45],
    ['Bronze I', 0, 'Bronze I', undefined],
    ['Argent III · 0 %', 5, 'Argent III', 0],
    ['Platine I · 12,5 %', 9, 'Platine I', 12.5],
    ['Diamant III · 130 %', 14, 'Diamant III', 100],
    ['Élite', 15, 'Élite', undefined],
    ['Élite III · 80 %', 17, 'Élite III', 80],
    ['Champion II', 19, 'Champion II', undefined],
    ['Irréel #12', 21, 'Irréel #12', undefined],
    ['Unreal', 21, 'Unreal', undefined],
    ['or ii · 5 %', 7, 'or ii', 5],
    ['Or II · beaucoup', 7, 'Or II', undefined],
  ])('%s is division %i', (text, index, name, progress) => {
    const division = parseDivision(text);
    expect(division).toMatchObject({ index, name });
    expect(division?.progress).toBe(progress);
  });

  it.each([undefined, '', 'Mode non classé', 'Or IV', 'Or 7', 'Fer II', '45 %', 'Or II III'])(
    '%s names no division',
    (text) => {
      expect(parseDivision(text)).toBeUndefined();
    },
  );
});

describe('rankHistory', () => {
  it.each([
    {
      name: 'no ranked snapshot',
      snapshots: [ranked(3, undefined), ranked(1, 'Mode non classé')],
      period: 'all' as const,
      levels: [],
      best: undefined,
      streak: undefined,
    },
    {
      name: 'two promotions in a row, after a demotion',
      snapshots: [
        ranked(9, 'Or II · 40 %'),
        ranked(8, 'Or I · 90 %'),
        ranked(7, 'Or I · 95 %'),
        ranked(5, 'Or II · 10 %'),
        ranked(2, 'Or III · 20 %'),
      ],
      period: 'all' as const,
      levels: [7.4, 6.9, 6.95, 7.1, 8.2],
      best: 'Or III',
      streak: { move: 'promotion', count: 2 },
    },
    {
      name: 'the period shows its own points, the season its best and streak',
      snapshots: [
        ranked(40, 'Diamant I · 10 %'),
        ranked(20, 'Platine III · 50 %'),
        ranked(3, 'Platine II · 50 %'),
        ranked(1, 'Platine II · 70 %'),
      ],
      period: 'week' as const,
      levels: [10.5, 10.7],
      best: 'Diamant I',
      streak: { move: 'demotion', count: 2 },
    },
    {
      name: 'a drop of a whole tier starts a new season',
      snapshots: [
        ranked(30, 'Champion I'),
        ranked(20, 'Or I · 0 %'),
        ranked(10, 'Or II · 0 %'),
        ranked(5, 'Or I · 50 %'),
      ],
      period: 'all' as const,
      levels: [18, 6, 7, 6.5],
      best: 'Or II',
      streak: { move: 'demotion', count: 1 },
    },
    {
      name: 'other profiles and undated snapshots are left out',
      snapshots: [
        ranked(4, 'Or I', 'q'),
        { ...ranked(3, 'Or III'), capturedAt: 'hier' },
        ranked(2, 'Argent I'),
        ranked(1, 'Argent I · 30 %'),
      ],
      period: 'all' as const,
      levels: [3, 3.3],
      best: 'Argent I',
      streak: undefined,
    },
  ])('$name', ({ snapshots, period, levels, best, streak }) => {
    const history = rankHistory(snapshots, 'p', period, NOW);
    expect(history.points.map((point) => point.level)).toEqual(levels);
    expect(history.seasonBest?.name).toBe(best);
    expect(history.streak).toEqual(streak);
  });

  it('puts the points in capture order, whatever order they were stored in', () => {
    const history = rankHistory([ranked(1, 'Or III'), ranked(2, 'Or I')], 'p', 'all', NOW);
    expect(history.points.map((point) => point.division.name)).toEqual(['Or I', 'Or III']);
    expect(history.streak).toEqual({ move: 'promotion', count: 1 });
  });
});

describe('rankChange', () => {
  const earlier = [ranked(5, 'Or I · 10 %'), ranked(4, 'Or III · 10 %'), ranked(3, 'Or II · 10 %')];
  it.each([
    ['a first ranked refresh', [], 'Or II', undefined],
    ['the same division, more progress', earlier, 'Or II · 90 %', undefined],
    [
      'a promotion below the season’s best',
      earlier,
      'Or III',
      { move: 'promotion', newBest: false },
    ],
    ['a promotion to a new best', earlier, 'Platine I', { move: 'promotion', newBest: true }],
    ['a demotion', earlier, 'Or I', { move: 'demotion', newBest: false }],
    ['the ladder reset at a new season', earlier, 'Bronze I', undefined],
    ['no rank in the new snapshot', earlier, undefined, undefined],
  ] as const)('%s', (_, before, rank, change) => {
    const result = rankChange(before, ranked(0, rank));
    if (change === undefined) expect(result).toBeUndefined();
    else expect(result).toMatchObject(change);
  });

  it('words the alerts in French', () => {
    const division = { index: 9, name: 'Platine I' };
    expect(rankAlertText('Corbeau', { move: 'promotion', newBest: true, division })).toEqual({
      title: 'Nouveau record de rang · Corbeau',
      body: 'Corbeau atteint Platine I, sa meilleure division de la saison.',
    });
    expect(rankAlertText('Corbeau', { move: 'promotion', newBest: false, division })).toEqual({
      title: 'Promotion · Corbeau',
      body: 'Corbeau monte en Platine I.',
    });
    expect(rankAlertText('Corbeau', { move: 'demotion', newBest: false, division })).toEqual({
      title: 'Rétrogradation · Corbeau',
      body: 'Corbeau redescend en Platine I.',
    });
  });
});
