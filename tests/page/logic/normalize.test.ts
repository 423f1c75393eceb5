import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  boundedText,
  buildSnapshot,
  classifyFlatStats,
  findByAlias,
  findRankText,
  firstNumber,
  MAX_ANSWER_TEXT,
  rankedDivisionText,
  readNumber,
  SnapshotError,
  statLineFromObject,
  ZERO_LINE,
} from '../../../page/logic/normalize.ts';
import { flatAnswer, line, nestedAnswer, rankedAnswer } from './fixtures.ts';

const sources = { now: () => Date.UTC(2026, 11, 15, 9, 30, 0, 250), randomUUID: () => 'snap-1' };

function modesOf(answer: unknown) {
  return buildSnapshot('profile-1', answer, sources).modes;
}

describe('readNumber and firstNumber', () => {
  it.each([
    [7, 7],
    [-2.5, -2.5],
    [{ value: 7 }, 7],
    [{ value: { value: 3 } }, 3],
    ['7', 0],
    [{ value: '7' }, 0],
    [JSON.parse('1e400'), 0],
    [[7], 0],
    [true, 0],
    [null, 0],
  ])('reads %j as %d', (value, expected) => {
    expect(readNumber(value)).toBe(expected);
  });

  it('survives a value chain far deeper than any call stack', () => {
    let deep: unknown = 5;
    for (let i = 0; i < 100_000; i++) deep = { value: deep };
    expect(readNumber(deep)).toBe(5);
  });

  it.each([
    [{ kills: 0, killsTotal: 12 }, 12],
    [{ Kills: 9, eliminations: 4 }, 4],
    [{ kills: '9', eliminations: { value: 4 } }, 4],
    [{}, 0],
    ['kills', 0],
  ])('takes the first non-zero of kills, killsTotal, eliminations in %j', (object, expected) => {
    expect(firstNumber(object, ['kills', 'killsTotal', 'eliminations'])).toBe(expected);
  });
});

describe('statLineFromObject', () => {
  it('computes the K/D and win rate the answer leaves at 0 and keeps the ones it gives', () => {
    expect(statLineFromObject({ kills: 30, wins: 2, matches: 12, kd: 0 })).toEqual(
      line({ kills: 30, wins: 2, matches: 12, kd: 3, winRate: (2 / 12) * 100 }),
    );
    expect(statLineFromObject({ kills: 30, wins: 2, matches: 12, kd: 9, winRate: 50 })).toEqual(
      line({ kills: 30, wins: 2, matches: 12, kd: 9, winRate: 50 }),
    );
  });

  it.each([
    [{ timePlayedSeconds: 150 }, 3],
    [{ minutesPlayed: 2.5 }, 3],
    [{ minutesPlayed: 2.49 }, 2],
    [{ playtime: 0, timePlayedSeconds: 89 }, 1],
  ])('rounds the minutes of %j to %d', (object, minutes) => {
    expect(statLineFromObject(object).minutesPlayed).toBe(minutes);
  });

  it.each([
    [{ rank: 'Champion' }, 'Champion'],
    [{ rank: '' }, ''],
    [{ rank: { name: 'Elite' } }, 'Elite'],
    [{ rank: { name: 3 } }, '3'],
    [{ rank: { name: null } }, undefined],
    [{ rank: 12 }, undefined],
  ])('reads the rank of %j as %j', (object, rank) => {
    expect(statLineFromObject(object).rank).toBe(rank);
  });

  it('reads from the stats member when it is an object, and gives zeros for a text', () => {
    expect(statLineFromObject({ kills: 1, stats: { kills: 8, matches: 4 } }).kills).toBe(8);
    expect(statLineFromObject('solo')).toEqual(ZERO_LINE);
  });
});

describe('findByAlias', () => {
  const solo = ['solo', 'solos'];

  it('prefers a match nearer the top even when it comes later in member order', () => {
    const stats = { modes: { solo: { kills: 1 } }, Solo_s: { kills: 2 } };
    expect(findByAlias(stats, solo)).toEqual({ kills: 2 });
  });

  it('ends the whole search on an absent match at the top, but only its object deeper down', () => {
    expect(findByAlias({ nested: { solo: { kills: 1 } }, solo: null }, solo)).toBeNull();
    expect(findByAlias({ a: { solo: 0 }, b: { solo: { kills: 3 } } }, solo)).toEqual({ kills: 3 });
  });

  it('visits array-index names first in numeric order, then the others in answer order', () => {
    const stats = JSON.parse(
      '{"b":{"solo":"b"},"4294967296":{"solo":"big"},"10":{"solo":"ten"},"2":{"solo":"two"}}',
    );
    expect(findByAlias(stats, solo)).toBe('two');
    delete stats['2'];
    delete stats['10'];
    expect(findByAlias(stats, solo)).toBe('big');
    expect(findByAlias([{ x: 1 }, { solo: 'list' }], solo)).toBe('list');
  });

  it('looks five levels down and no further', () => {
    const at = (depth: number): unknown => {
      let value: unknown = { solo: 'found' };
      for (let i = 0; i < depth; i++) value = { level: value };
      return value;
    };
    expect(findByAlias(at(5), solo)).toBe('found');
    expect(findByAlias(at(6), solo)).toBeUndefined();
  });
});

describe('classifyFlatStats', () => {
  it('follows the worked example: team lines feed their family, the total counts them once', () => {
    const lines = classifyFlatStats({
      solo_kills: 10,
      solo_deaths: 4,
      solo_matchesplayed: 20,
      zerobuild_duo_kills: 6,
    });
    expect(lines).toEqual({
      solo: line({ kills: 10, matches: 20, kd: 2.5 }),
      zeroBuild: line({ kills: 6, kd: 6 }),
      zeroBuildDuo: line({ kills: 6, kd: 6 }),
      all: line({ kills: 16, matches: 20, kd: 0.8 }),
    });
  });

  it('reads Epic counters across default, zero-build, Reload and OG-era playlists', () => {
    const lines = classifyFlatStats(flatAnswer.stats);
    expect(Object.keys(lines).sort()).toEqual(
      ['all', 'duo', 'reload', 'reloadSolo', 'reloadSquad', 'solo', 'squad']
        .concat(['zeroBuild', 'zeroBuildDuo', 'zeroBuildSolo'])
        .sort(),
    );
    expect(lines.solo).toEqual(
      line({ kills: 120, wins: 6, matches: 80, kd: 120 / 74, winRate: 7.5, minutesPlayed: 900 }),
    );
    expect(lines.zeroBuildDuo).toMatchObject({ kills: 55, wins: 3, matches: 25, kd: 2.5 });
    // figment_nobuildsolo carries the zero-build flag; figmentsquads is plain squad.
    expect(lines.zeroBuild).toMatchObject({ kills: 63, wins: 3, matches: 29 });
    expect(lines.squad).toMatchObject({ kills: 5, matches: 0, kd: 5 });
    expect(lines.reload).toMatchObject({ kills: 47, wins: 2, matches: 21 });
    expect(lines.reloadSquad).toMatchObject({ kills: 33, wins: 2, matches: 12, kd: 3.3 });
    expect(lines.all).toEqual(
      line({
        kills: 275,
        wins: 11,
        matches: 160,
        kd: 275 / 149,
        winRate: (11 / 160) * 100,
        minutesPlayed: 900,
      }),
    );
  });

  it.each([
    ['a name with kills and wins counts as kills', { solo_kills_wins: 4 }, 'solo', 'kills', 4],
    ['placetop1 counts as wins', { solo_placetop1: 4 }, 'solo', 'wins', 4],
    ['an object with a value member counts', { duo_kills: { value: 7 } }, 'duo', 'kills', 7],
    ['Reload wins over ranked', { ranked_reload_kills: 2 }, 'reload', 'kills', 2],
    ['arena counts as ranked', { arena_squad_kills: 2 }, 'ranked', 'kills', 2],
    ['names are compared lower-cased', { BR_KILLS_SOLO: 2 }, 'solo', 'kills', 2],
  ])('%s', (_, stats, mode, member, expected) => {
    expect(classifyFlatStats(stats)[mode as 'solo']).toMatchObject({ [member]: expected });
  });

  it('skips a counter worth a text, and one whose name names no statistic or mode', () => {
    expect(classifyFlatStats({ solo_kills: '7', solo_score: 80, trap_kills: 3 })).toEqual({});
  });

  it('puts a ranked zero-build solo counter in ranked and zeroBuildSolo, not zeroBuild', () => {
    const lines = classifyFlatStats({ ranked_zerobuild_solo_kills: 9 });
    expect(Object.keys(lines).sort()).toEqual(['all', 'ranked', 'zeroBuildSolo']);
    expect(lines.all?.kills).toBe(9);
  });

  it('divides by deaths when given, else by matches minus wins, never below 1', () => {
    expect(classifyFlatStats({ solo_kills: 5 }).solo?.kd).toBe(5);
    expect(
      classifyFlatStats({ solo_kills: 5, solo_matchesplayed: 10, solo_wins: 10 }).solo?.kd,
    ).toBe(5);
    expect(classifyFlatStats({ solo_kills: 5, solo_deaths: 2, solo_wins: 1 }).solo?.kd).toBe(2.5);
  });
});

describe('rank texts', () => {
  it('searches depth first and counts a rank-like member only when it holds a text or number', () => {
    const progress = { season: { league: 'Platinum 3' }, rank: 'Bronze 1' };
    expect(findRankText(progress)).toBe('Platinum 3');
    expect(findRankText({ tier: { name: 'x' }, rank2: 17 })).toBe('17');
    expect(findRankText({ Current_Rank: '' })).toBe('');
    expect(findRankText('Gold')).toBeUndefined();
  });

  const combined = (division: unknown, extra: object = {}) => ({
    rankingType: 'ranked-br-combined',
    currentDivision: division,
    ...extra,
  });

  it.each([
    [
      'progress 45',
      [combined({ divisionName: 'Gold 2' }, { promotionProgress: 45 })],
      'Gold 2 · 45 %',
    ],
    [
      'progress null',
      [combined({ divisionName: 'Gold 2' }, { promotionProgress: null })],
      'Gold 2 · 0 %',
    ],
    ['no progress member', [combined({ divisionName: 'Gold 2' })], 'Gold 2'],
    [
      'progress text',
      [combined({ divisionName: 'Or 1' }, { promotionProgress: ' 12.5 ' })],
      'Or 1 · 12.5 %',
    ],
    ['blank text', [combined({ divisionName: 'Or 1' }, { promotionProgress: '  ' })], 'Or 1 · 0 %'],
    [
      'progress true',
      [combined({ divisionName: 'Or 1' }, { promotionProgress: true })],
      'Or 1 · 1 %',
    ],
    [
      'non-numeric text',
      [combined({ divisionName: 'Or 1' }, { promotionProgress: '45%' })],
      'Or 1',
    ],
    [
      'progress object',
      [combined({ divisionName: 'Or 1' }, { promotionProgress: { v: 1 } })],
      'Or 1',
    ],
    [
      'progress list',
      [combined({ divisionName: 'Or 1' }, { promotionProgress: [45] })],
      'Or 1 · 45 %',
    ],
    ['number name', [combined({ divisionName: 3 })], '3'],
    [
      'fallback when no combined entry',
      [
        { rankingType: 'ranked-zb', currentDivision: { divisionName: '' } },
        { rankingType: 'ranked-zb', currentDivision: { divisionName: 'Elite' } },
      ],
      'Elite',
    ],
    [
      'no fallback after a combined entry without a name',
      [
        combined({ id: 4 }),
        { rankingType: 'ranked-zb', currentDivision: { divisionName: 'Elite' } },
      ],
      undefined,
    ],
    ['name that is an object', [combined({ divisionName: { fr: 'Or' } })], undefined],
  ])('%s', (_, modes, expected) => {
    expect(rankedDivisionText({ modes })).toBe(expected);
  });

  it('reads no list but a list', () => {
    expect(
      rankedDivisionText({ modes: { 0: combined({ divisionName: 'Gold 2' }) } }),
    ).toBeUndefined();
    expect(rankedDivisionText(null)).toBeUndefined();
  });
});

describe('texts read from an answer', () => {
  const long = 'Légende '.repeat(100_000);
  const rankOf = (answer: unknown) => modesOf(answer).ranked?.rank;

  it.each([
    ['a nested rank text', { stats: { ranked: { kills: 1, rank: long } } }],
    ['a nested rank name', { stats: { ranked: { kills: 1, rank: { name: long } } } }],
    [
      'a division name',
      { stats: {}, ranked: { modes: [{ currentDivision: { divisionName: long } }] } },
    ],
    ['a velkorProgress rank', { stats: { solo: { kills: 1 } }, velkorProgress: { tier: long } }],
    [
      'a flat layout’s velkorProgress rank',
      { stats: { solo_kills: 2 }, velkorProgress: { league: long } },
    ],
  ])('%s is cut to a bounded text ending in an ellipsis', (_, answer) => {
    const rank = rankOf(answer) ?? '';
    expect(rank.length).toBe(MAX_ANSWER_TEXT);
    expect(rank.endsWith('\u2026')).toBe(true);
    expect(long.startsWith(rank.slice(0, -1))).toBe(true);
  });

  it('keeps the progress after a cut division name', () => {
    const ranked = {
      modes: [{ currentDivision: { divisionName: long }, promotionProgress: 45 }],
    };
    expect(rankedDivisionText(ranked)).toMatch(/\u2026 \u00b7 45 %$/);
    expect(rankedDivisionText(ranked)?.length).toBeLessThan(MAX_ANSWER_TEXT + 20);
  });

  it('cuts the error message of a failing answer', () => {
    expect(() => modesOf({ data: 'x', error: long })).toThrow(boundedText(long));
    expect(() => modesOf({ data: 'x', error: { message: long } })).toThrow(boundedText(long));
    expect(boundedText(long)).toHaveLength(MAX_ANSWER_TEXT);
  });

  it.each([
    ['a short text', 'Or 2 · 45 %', 'Or 2 · 45 %'],
    ['a text of exactly the bound', 'x'.repeat(MAX_ANSWER_TEXT), 'x'.repeat(MAX_ANSWER_TEXT)],
    [
      'one character more',
      'x'.repeat(MAX_ANSWER_TEXT + 1),
      `${'x'.repeat(MAX_ANSWER_TEXT - 1)}\u2026`,
    ],
    [
      'a pair of surrogates across the cut',
      `${'x'.repeat(MAX_ANSWER_TEXT - 2)}\u{1F3C6}yyy`,
      `${'x'.repeat(MAX_ANSWER_TEXT - 2)}\u2026`,
    ],
  ])('boundedText keeps %s whole or cuts it cleanly', (_, text, expected) => {
    expect(boundedText(text)).toBe(expected);
  });
});

describe('buildSnapshot', () => {
  it('stamps a fresh id, the profile and the capture time with milliseconds', () => {
    const snapshot = buildSnapshot('profile-1', {}, sources);
    expect(snapshot).toEqual({
      id: 'snap-1',
      profileId: 'profile-1',
      capturedAt: '2026-12-15T09:30:00.250Z',
      modes: {},
    });
    expect(buildSnapshot('p', {}).id).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });

  it('reads the nested answer and replaces its all with the total over the base modes', () => {
    const modes = modesOf(nestedAnswer);
    expect(Object.keys(modes)).toEqual(['all', 'solo', 'duo']);
    expect(modes.solo).toEqual(
      line({ kills: 700, wins: 20, matches: 300, kd: 2.5, winRate: 20 / 3, minutesPlayed: 4000 }),
    );
    expect(modes.duo).toEqual(
      line({ kills: 820, wins: 28, matches: 310, kd: 2.91, winRate: 9.03, minutesPlayed: 0 }),
    );
    expect(modes.all).toEqual(
      line({
        kills: 1520,
        wins: 48,
        matches: 610,
        kd: 1520 / 562,
        winRate: (48 / 610) * 100,
        minutesPlayed: 4000,
      }),
    );
  });

  it('keeps an all found by alias when the base modes carry neither kills nor matches', () => {
    const modes = modesOf({ stats: { lifetime: { kills: 90, matches: 40 }, solo: { wins: 1 } } });
    expect(modes.all).toMatchObject({ kills: 90, matches: 40 });
  });

  it('gives the ranked line the division text of the combined ranking', () => {
    const modes = modesOf(rankedAnswer);
    expect(modes.ranked).toEqual({ ...ZERO_LINE, rank: 'Gold 2 · 45 %' });
    expect(modes.all).toMatchObject({ kills: 10, wins: 1, matches: 5, kd: 2.5, winRate: 20 });
  });

  it('holds ranked alone, without all, when a rank is all the answer has', () => {
    const modes = modesOf({ stats: {}, velkorProgress: { ranked: { division: 'Diamant 2' } } });
    expect(modes).toEqual({ ranked: { ...ZERO_LINE, rank: 'Diamant 2' } });
  });

  it('reads the flat layout alone: playlistStats and ranked are ignored, velkorProgress is not', () => {
    const modes = modesOf({
      ...flatAnswer,
      playlistStats: { nobuildbr_duo_kills: 999 },
      ranked: rankedAnswer.ranked,
      velkorProgress: { rankName: 'Unreal' },
    });
    expect(modes.zeroBuildDuo?.kills).toBe(55);
    expect(modes.ranked).toEqual({ ...ZERO_LINE, rank: 'Unreal' });
    expect(modes.all?.kills).toBe(275);
  });

  it('merges playlist counters: team sizes only where missing, family lines always', () => {
    const modes = modesOf({
      stats: { solo: { kills: 4, matches: 2 }, zeroBuild: { kills: 1000 }, solo_x: null },
      playlistStats: {
        br_kills_playlist_defaultsolo: 50,
        br_kills_playlist_defaultduo: 30,
        br_kills_playlist_nobuildbr_solo: 12,
      },
    });
    expect(modes.solo?.kills).toBe(4);
    expect(modes.duo?.kills).toBe(30);
    expect(modes.zeroBuild?.kills).toBe(12);
    expect(modes.zeroBuildSolo?.kills).toBe(12);
    expect(modes.all?.kills).toBe(4 + 30 + 12);
  });

  it('lets playlistStats supply solo when the top-level solo is null', () => {
    const modes = modesOf({
      stats: { solo: null, season: { solo: { kills: 99 } } },
      playlistStats: { defaultsolo_kills: 7 },
    });
    expect(modes.solo?.kills).toBe(7);
  });

  it.each([
    ['null', null],
    ['a number', 42],
    ['a text', 'maintenance'],
    ['an object holding only error', { error: 'Rate limited' }],
    ['data null and a false error', { data: null, error: false }],
  ])('gives empty modes for %s', (_, answer) => {
    expect(modesOf(answer)).toEqual({});
  });

  it.each([
    ['a text error', { data: 'unavailable', error: 'Compte privé' }, 'Compte privé'],
    ['a number error', { data: 'down', error: 503 }, '503'],
    ['an object error with a message', { data: 'down', error: { message: 'Quota' } }, 'Quota'],
    [
      'an object error without one',
      { data: 'down', error: { code: 7 } },
      'Impossible d’actualiser les statistiques.',
    ],
  ])('fails with %s when there are no statistics', (_, answer, message) => {
    expect(() => modesOf(answer)).toThrow(new SnapshotError(message));
  });

  it('keeps every number finite when huge counters overflow', () => {
    const modes = modesOf({
      stats: { solo_kills: 1.7e308, duo_kills: 1.7e308, solo_wins: 1e307, solo_matchesplayed: 0.5 },
    });
    expect(modes.solo).toMatchObject({ kills: 1.7e308, winRate: 0 });
    expect(modes.all).toMatchObject({ kills: 0, kd: 0 });
    const nested = modesOf({
      stats: {
        solo: { wins: 1e307, matches: 2 },
        duo: { kills: 1.7e308 },
        squad: { kills: 1.7e308 },
      },
    });
    expect(nested.solo?.winRate).toBe(0);
    expect(nested.all).toMatchObject({ kills: 0, matches: 2, kd: 0 });
  });
});

function numbersIn(value: unknown, found: number[] = []): number[] {
  if (typeof value === 'number') found.push(value);
  else if (typeof value === 'object' && value !== null) {
    for (const member of Object.values(value)) numbersIn(member, found);
  }
  return found;
}

function isPresent(value: unknown): boolean {
  return !(value === null || value === undefined || value === false || value === 0 || value === '');
}

/** Answers built from the words the reader reacts to, so that random input reaches every rule. */
const counterName = fc
  .array(
    fc
      .constantFrom('br', 'kills', 'wins', 'placetop1', 'matchesplayed', 'minutesplayed', 'deaths')
      .chain((stat) =>
        fc.constantFrom(
          stat,
          'solo',
          'duo',
          'trio',
          'squad',
          'nobuild',
          'habanero',
          'playlist_og',
          'ranked',
        ),
      ),
    { minLength: 1, maxLength: 4 },
  )
  .map((words) => words.join('_'));
const hugeNumber = fc.oneof(
  fc.double({ noNaN: true, noDefaultInfinity: true }),
  fc.constant(1.7e308),
);
const answerLike = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small' },
    fc.jsonValue(),
    hugeNumber,
    fc.dictionary(counterName, hugeNumber),
    fc.dictionary(
      fc.constantFrom(
        'data',
        'stats',
        'solo',
        'all',
        'ranked',
        'modes',
        'error',
        'value',
        'playlistStats',
        'velkorProgress',
        'rank',
        'currentDivision',
        'divisionName',
        'promotionProgress',
        'rankingType',
        '0',
      ),
      tie('value'),
      { maxKeys: 5 },
    ),
    fc.array(tie('value'), { maxLength: 3 }),
  ),
})).value;

describe('buildSnapshot on random answers', () => {
  it('fails only for an answer with no statistics and an error, and yields finite numbers', () => {
    fc.assert(
      fc.property(answerLike, (answer) => {
        let snapshot;
        try {
          snapshot = buildSnapshot('p', answer, sources);
        } catch (error) {
          expect(error).toBeInstanceOf(SnapshotError);
          const data = (answer as { data?: unknown }).data;
          const candidates = [
            typeof data === 'object' && data !== null
              ? (data as { stats?: unknown }).stats
              : undefined,
            (answer as { stats?: unknown }).stats,
            data,
            answer,
          ];
          const stats = candidates.find(isPresent);
          expect(typeof stats === 'object' && stats !== null).toBe(false);
          expect(isPresent((answer as { error?: unknown }).error)).toBe(true);
          return;
        }
        for (const n of numbersIn(snapshot.modes)) expect(Number.isFinite(n)).toBe(true);
        expect(JSON.parse(JSON.stringify(snapshot))).toEqual(snapshot);
      }),
      { numRuns: 2000 },
    );
  });
});
