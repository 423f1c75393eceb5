import { describe, expect, it } from 'vitest';
import { boundedText } from '../../../page/logic/normalize.ts';
import { MAX_SNAPSHOTS, recordText } from '../../../page/logic/store.ts';
import {
  csvFileName,
  DAMAGED_EXPORT_MESSAGE,
  exportText,
  MAX_TRANSFER_TEXT,
  mergeRecords,
  mergeSummaryText,
  NEWER_EXPORT_MESSAGE,
  NOT_AN_EXPORT_MESSAGE,
  profileCsv,
  readBackup,
  readExport,
  TOO_LARGE_EXPORT_MESSAGE,
} from '../../../page/logic/transfer.ts';
import {
  DAY_MS,
  type Profile,
  type Snapshot,
  type StoreRecord,
} from '../../../page/logic/types.ts';
import { line } from './fixtures.ts';

const NOW = Date.UTC(2026, 11, 16, 8);

function profile(id: string, epicName: string, lastRefresh?: string): Profile {
  return {
    id,
    epicName,
    createdAt: '2026-01-01T00:00:00.000Z',
    ...(lastRefresh ? { lastRefresh } : {}),
  };
}

function snap(id: string, profileId: string, day: number): Snapshot {
  return {
    id,
    profileId,
    capturedAt: new Date(Date.UTC(2026, 0, day)).toISOString(),
    modes: { solo: line({ kills: day }) },
  };
}

function record(profiles: Profile[], snapshots: Snapshot[], extra = {}): StoreRecord {
  return { profiles, snapshots, autoRefreshMinutes: 15, ...extra };
}

let counter = 0;
const newId = () => `new-${++counter}`;

describe('the export file', () => {
  it('is the store text with a header, and reads back to the same record', () => {
    const kept = record([profile('a', 'Brakko')], [snap('s1', 'a', 1)], { theme: 'dark' });
    const text = exportText(kept, NOW);
    expect(
      text.startsWith('{"velkorExport":{"version":1,"exportedAt":"2026-12-16T08:00:00.000Z"},'),
    ).toBe(true);
    expect(text.slice(text.indexOf('},') + 1)).toBe(`,${recordText(kept).slice(1)}`);
    const read = readExport(text);
    expect(read).toEqual({
      ok: true,
      record: kept,
      header: { version: 1, exportedAt: '2026-12-16T08:00:00.000Z' },
      ignored: 0,
    });
  });

  const valid = exportText(record([profile('a', 'B')], [snap('s', 'a', 1)]), NOW);
  it.each([
    ['the store text without a header', recordText(record([], [])), NOT_AN_EXPORT_MESSAGE],
    ['a CSV file', 'Date,Mode\n2026,solo', NOT_AN_EXPORT_MESSAGE],
    ['a JSON list', '[1,2]', NOT_AN_EXPORT_MESSAGE],
    ['a newer format', valid.replace('"version":1', '"version":2'), NEWER_EXPORT_MESSAGE],
    [
      'a version that is not a number',
      valid.replace('"version":1', '"version":"1"'),
      DAMAGED_EXPORT_MESSAGE,
    ],
    ['a file cut short', valid.slice(0, valid.length - 20), DAMAGED_EXPORT_MESSAGE],
    [
      'profiles that are not a list',
      valid.replace('"profiles":[', '"profiles":{"x":[').replace(']],', ']},'),
      DAMAGED_EXPORT_MESSAGE,
    ],
    ['a snapshot without an id', valid.replace('"id":"s",', ''), DAMAGED_EXPORT_MESSAGE],
    [
      'a profile with a blank name',
      valid.replace('"epicName":"B"', '"epicName":" "'),
      DAMAGED_EXPORT_MESSAGE,
    ],
    ['a file past the size bound', ' '.repeat(MAX_TRANSFER_TEXT + 1), TOO_LARGE_EXPORT_MESSAGE],
  ])('refuses %s with a French message', (_, text, message) => {
    expect(readExport(text)).toEqual({ ok: false, message });
  });

  it('keeps only what profiles and snapshots hold, texts bounded, capture dates of a real history', () => {
    const at = (time: number) => new Date(time).toISOString();
    const text = JSON.stringify({
      velkorExport: { version: 1 },
      profiles: [
        {
          id: 'a',
          epicName: ' Brakko ',
          createdAt: '2026-01-01T00:00:00.000Z',
          notes: 'x'.repeat(5_000_000),
          lastRefresh: 'never',
        },
        { id: 'b'.repeat(300), epicName: 'N'.repeat(300), createdAt: 5 },
      ],
      snapshots: [
        {
          id: 's1',
          profileId: 'a',
          capturedAt: '2026-01-01T00:00:00Z',
          extra: 'x',
          modes: {
            solo: {
              kills: 3,
              wins: '2',
              kd: 'past double range',
              deep: { a: [1] },
              rank: 'R'.repeat(500),
            },
            bogus: { kills: 1 },
            duo: 7,
          },
        },
        { id: 'early', profileId: 'a', capturedAt: '2017-06-30T23:59:59.999Z', modes: {} },
        { id: 'first', profileId: 'a', capturedAt: '2017-07-01T00:00:00.000Z', modes: {} },
        { id: 'soon', profileId: 'a', capturedAt: at(NOW + DAY_MS), modes: {} },
        { id: 'ahead', profileId: 'a', capturedAt: at(NOW + DAY_MS + 1), modes: {} },
        { id: 'far', profileId: 'a', capturedAt: '+275760-09-13T00:00:00.000Z', modes: {} },
      ],
    });
    const read = readExport(text.replace('"past double range"', '1e400'), NOW);
    if (!read.ok) throw new Error(read.message);
    expect(read.ignored).toBe(3);
    expect(read.record.profiles).toEqual([
      { id: 'a', epicName: 'Brakko', createdAt: '2026-01-01T00:00:00.000Z' },
      {
        id: boundedText('b'.repeat(300)),
        epicName: boundedText('N'.repeat(300)),
        createdAt: at(NOW),
      },
    ]);
    expect(read.record.snapshots.map((s) => s.id)).toEqual(['s1', 'first', 'soon']);
    expect(read.record.snapshots[0]).toEqual({
      id: 's1',
      profileId: 'a',
      capturedAt: '2026-01-01T00:00:00.000Z',
      modes: { solo: line({ kills: 3, rank: boundedText('R'.repeat(500)) }) },
    });
    expect(readBackup(text.replace('"velkorExport":{"version":1},', ''), NOW)?.profiles).toEqual(
      read.record.profiles,
    );
  });

  it('takes a byte order mark at the start', () => {
    expect(readExport(`\uFEFF${valid}`).ok).toBe(true);
  });
});

describe('merging an import', () => {
  const mine = profile('a', 'Brakko', '2026-01-03T00:00:00.000Z');
  const kept = record([mine], [snap('s1', 'a', 1), snap('s3', 'a', 3)], { autoRefreshMinutes: 30 });

  it.each([
    {
      name: 'the same player by name in another case gets the new snapshots, not a second profile',
      imported: record(
        [profile('x', 'BRAKKO')],
        [snap('s1', 'x', 1), snap('s2', 'x', 2), snap('s5', 'x', 5)],
      ),
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's2:a', 's3:a', 's5:a'],
      summary: {
        profilesAdded: 0,
        snapshotsAdded: 2,
        duplicates: 1,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 2,
        offered: 2,
      },
    },
    {
      name: 'a new player is added with the snapshots of the file',
      imported: record([profile('b', 'Zelda')], [snap('t1', 'b', 2)]),
      profiles: ['a:Brakko', 'b:Zelda'],
      snapshots: ['s1:a', 't1:b', 's3:a'],
      summary: {
        profilesAdded: 1,
        snapshotsAdded: 1,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 1,
        offered: 1,
      },
    },
    {
      name: 'a new player whose id is taken gets a fresh one',
      imported: record([profile('a', 'Other')], [snap('t2', 'a', 4)]),
      profiles: ['a:Brakko', 'new-1:Other'],
      snapshots: ['s1:a', 's3:a', 't2:new-1'],
      summary: {
        profilesAdded: 1,
        snapshotsAdded: 1,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 1,
        offered: 1,
      },
    },
    {
      name: 'two players of one name in the file become one',
      imported: record(
        [profile('b', 'zelda'), profile('c', 'Zelda ')],
        [snap('t1', 'b', 2), snap('t2', 'c', 4)],
      ),
      profiles: ['a:Brakko', 'b:zelda'],
      snapshots: ['s1:a', 't1:b', 's3:a', 't2:b'],
      summary: {
        profilesAdded: 1,
        snapshotsAdded: 2,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 2,
        offered: 2,
      },
    },
    {
      name: 'a snapshot repeated inside the file is added once',
      imported: record([profile('x', 'brakko')], [snap('s2', 'x', 2), snap('s2', 'x', 2)]),
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's2:a', 's3:a'],
      summary: {
        profilesAdded: 0,
        snapshotsAdded: 1,
        duplicates: 1,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 1,
        offered: 1,
      },
    },
    {
      name: 'a snapshot of no profile in the file is left out',
      imported: record([], [snap('z', 'nobody', 2)]),
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's3:a'],
      summary: {
        profilesAdded: 0,
        snapshotsAdded: 0,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 0,
        offered: 0,
      },
    },
    {
      name: 'the same file twice adds nothing',
      imported: kept,
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's3:a'],
      summary: {
        profilesAdded: 0,
        snapshotsAdded: 0,
        duplicates: 2,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 0,
        offered: 0,
      },
    },
  ])('$name', ({ imported, profiles, snapshots, summary }) => {
    counter = 0;
    const merged = mergeRecords(kept, imported, newId);
    expect(merged.record.profiles.map((p) => `${p.id}:${p.epicName}`)).toEqual(profiles);
    expect(merged.record.snapshots.map((s) => `${s.id}:${s.profileId}`)).toEqual(snapshots);
    expect(merged.summary).toEqual(summary);
    expect(merged.record.autoRefreshMinutes).toBe(30);
  });

  it('keeps a profile’s account id through export and import, and tells two accounts of one name apart', () => {
    const MINE = '4735ce9132924caf8a5b17789b40f79c';
    const OTHER = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';
    const known = record([{ ...mine, accountId: MINE }], [snap('s1', 'a', 1)]);
    const read = readExport(exportText(known, NOW), NOW);
    expect(read.ok && read.record.profiles).toEqual(known.profiles);
    const badId = exportText(record([{ ...profile('z', 'Zelda'), accountId: 'zelda' }], []), NOW);
    expect(readExport(badId, NOW).ok && readExport(badId, NOW)).toMatchObject({
      record: { profiles: [profile('z', 'Zelda')] },
    });

    counter = 0;
    const file = record(
      [
        { ...profile('x', 'brakko'), accountId: OTHER },
        { ...profile('y', 'BRAKKO'), accountId: MINE.toUpperCase() },
      ],
      [snap('o1', 'x', 5), snap('m1', 'y', 6)],
    );
    const merged = mergeRecords(known, file, newId);
    expect(merged.record.profiles.map((p) => `${p.id}:${p.accountId}`)).toEqual([
      `a:${MINE}`,
      `x:${OTHER}`,
    ]);
    expect(merged.record.snapshots.map((s) => `${s.id}:${s.profileId}`)).toEqual([
      's1:a',
      'o1:x',
      'm1:a',
    ]);
    // A profile that does not know its account yet is taken for the one of the same name.
    const unknown = mergeRecords(record([mine], []), file, newId);
    expect(unknown.record.profiles.map((p) => p.id)).toEqual(['a']);
  });

  it('merges by account first, then by name on the same platform', () => {
    const MINE = '4735ce9132924caf8a5b17789b40f79c';
    const OTHER = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';
    const kept = record(
      [
        { ...profile('a', 'Nouveau Nom'), accountId: MINE },
        { ...profile('c', 'SurPS'), platform: 'psn' },
      ],
      [snap('s1', 'a', 1)],
    );
    const cases: [string, Profile, string][] = [
      // Renamed since the file was written: still the same player.
      [
        'an old name of a followed account',
        { ...profile('x', 'Ancien Nom'), accountId: MINE },
        'a',
      ],
      [
        'the case of an account id',
        { ...profile('x', 'Ancien'), accountId: MINE.toUpperCase() },
        'a',
      ],
      [
        'a name on the platform it was added on',
        { ...profile('x', 'surps'), platform: 'psn' },
        'c',
      ],
      ['the same name on another platform', { ...profile('x', 'SurPS'), platform: 'xbl' }, 'x'],
      ['the same name as an Epic name', profile('x', 'SurPS'), 'x'],
      [
        'a followed name of another account',
        { ...profile('x', 'nouveau nom'), accountId: OTHER },
        'x',
      ],
    ];
    for (const [what, imported, into] of cases) {
      counter = 0;
      const merged = mergeRecords(kept, record([imported], [snap('i1', 'x', 2)]), newId);
      expect(merged.record.snapshots.find((s) => s.id === 'i1')?.profileId, what).toBe(into);
      expect(merged.summary.profilesAdded, what).toBe(into === 'x' ? 1 : 0);
    }
    // Through the file and back, the platform stays with the profile.
    const read = readExport(exportText(kept, NOW), NOW);
    expect(read.ok && read.record.profiles).toEqual(kept.profiles);
    const badPlatform = exportText(
      record([{ ...profile('z', 'Z'), platform: 'ps5' } as unknown as Profile], []),
      NOW,
    );
    expect(readExport(badPlatform, NOW).ok && readExport(badPlatform, NOW)).toMatchObject({
      record: { profiles: [profile('z', 'Z')] },
    });
  });

  it('stamps each profile with its latest snapshot, never moving it back', () => {
    const merged = mergeRecords(
      kept,
      record(
        [profile('x', 'brakko'), profile('b', 'Zelda', '2030-01-01T00:00:00.000Z')],
        [snap('s9', 'x', 9), snap('t1', 'b', 2)],
      ),
      newId,
    );
    expect(merged.record.profiles.map((p) => p.lastRefresh)).toEqual([
      '2026-01-09T00:00:00.000Z',
      '2026-01-02T00:00:00.000Z',
    ]);
  });

  it('never drops a kept snapshot: past the cap, the file’s own snapshots are spaced out', () => {
    const many = Array.from({ length: MAX_SNAPSHOTS - 2 }, (_, i) =>
      snap(`k${i}`, 'a', 10 + i / 100),
    );
    const nearlyFull = record([mine], many);
    const file = record(
      [profile('x', 'Brakko')],
      [snap('old1', 'x', 1), snap('new2', 'x', 400), snap('old2', 'x', 2), snap('new1', 'x', 300)],
    );
    const merged = mergeRecords(nearlyFull, file, newId);
    expect(merged.record.snapshots).toHaveLength(MAX_SNAPSHOTS);
    // The file's oldest becomes the player's first, which stays with the latest; the two
    // between them make room, and every kept snapshot is still there.
    expect(merged.record.snapshots.map((s) => s.id)).toEqual([
      'old1',
      ...many.map((s) => s.id),
      'new2',
    ]);
    expect(merged.record.snapshots.slice(1, -1)).toEqual(many);
    expect(
      merged.record.snapshots.every((s) => (s.imported === true) === !s.id.startsWith('k')),
    ).toBe(true);
    expect(merged.summary).toMatchObject({ snapshotsAdded: 2, spacedOut: 2, leftOut: 0 });

    const agreed = mergeRecords(nearlyFull, file, newId, { take: 1 });
    expect(agreed.record.snapshots.slice(-1).map((s) => s.id)).toEqual(['new2']);
    expect(agreed.summary).toMatchObject({ snapshotsAdded: 1, spacedOut: 0, leftOut: 3 });
  });

  it('adds no more than the storage estimate takes, and says when the profiles alone pass it', () => {
    const file = record(
      [profile('x', 'Brakko')],
      Array.from({ length: 10 }, (_, i) => snap(`f${i}`, 'x', 20 + i)),
    );
    const keptSize = recordText(kept).length;
    const oneSnapshot = JSON.stringify({ ...snap('f0', 'a', 20), imported: true }).length + 1;
    const budget = keptSize + 41 + 3 * oneSnapshot + 2;
    const merged = mergeRecords(kept, file, newId, { textBudget: budget });
    expect(merged.summary).toMatchObject({ snapshotsAdded: 3, leftOut: 7 });
    expect(recordText(merged.record).length).toBeLessThanOrEqual(budget);
    expect(merged.record.snapshots.map((s) => s.id)).toEqual(['s1', 's3', 'f7', 'f8', 'f9']);

    const newcomer = record([profile('n', 'Nova'.repeat(50))], [snap('n1', 'n', 5)]);
    const crowded = mergeRecords(kept, newcomer, newId, { textBudget: keptSize + 100 });
    expect(crowded.overflows).toBe(true);
    expect(crowded.summary.snapshotsAdded).toBe(0);
  });

  it.each([
    [
      {
        profilesAdded: 0,
        snapshotsAdded: 0,
        duplicates: 4,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 0,
        offered: 0,
      },
      'Import terminé : rien de nouveau, tout l’historique de ce fichier est déjà présent.',
    ],
    [
      {
        profilesAdded: 1,
        snapshotsAdded: 1,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 0,
        taken: 1,
        offered: 1,
      },
      'Import terminé : 1 profil ajouté, 1 relevé ajouté.',
    ],
    [
      {
        profilesAdded: 2,
        snapshotsAdded: 1500,
        duplicates: 3,
        leftOut: 12,
        ignored: 1,
        spacedOut: 0,
        taken: 1500,
        offered: 1500,
      },
      'Import terminé : 2 profils ajoutés, 1\u202f500 relevés ajoutés, 3 relevés déjà présents. 12 relevés du fichier n’ont pas été ajoutés, faute de place. 1 relevé daté d’avant 2017 ou de l’avenir a été ignoré.',
    ],
    [
      {
        profilesAdded: 0,
        snapshotsAdded: 1700,
        duplicates: 0,
        leftOut: 0,
        ignored: 0,
        spacedOut: 40,
        taken: 1740,
        offered: 1740,
      },
      'Import terminé : 0 profil ajouté, 1\u202f700 relevés ajoutés. 40 relevés venus de fichiers ont été retirés (les répétitions d’abord, puis au plus un par jour au-delà de 90 jours) pour que l’historique tienne en 2\u202f000 relevés ; vos propres relevés sont intacts.',
    ],
  ])('summarises %j in French', (summary, text) => {
    expect(mergeSummaryText(summary)).toBe(text);
  });
});

describe('reading a backup', () => {
  it.each([
    ['a record with a profile', recordText(record([profile('a', 'B')], [])), true],
    ['an empty record', recordText(record([], [])), false],
    ['a damaged text', '{"profiles":[', false],
    [
      'a snapshot without modes',
      '{"profiles":[],"snapshots":[{"id":"s","profileId":"a","capturedAt":"2026-01-01T00:00:00.000Z"}]}',
      false,
    ],
  ])('%s: restorable is %s', (_, text, restorable) => {
    expect(readBackup(text) !== undefined).toBe(restorable);
  });
});

describe('the CSV table', () => {
  it('has one row per snapshot and mode, in capture order, UTF-8 with a byte order mark', () => {
    const later: Snapshot = {
      id: 'l',
      profileId: 'a',
      capturedAt: '2026-01-05T00:00:00.000Z',
      modes: {
        all: line({ kills: 10, wins: 2, matches: 5, kd: 2.5, winRate: 40, rank: 'Or 2' }),
        duo: line({ kills: 3 }),
      },
    };
    const text = profileCsv(
      record([profile('a', 'B')], [later, snap('e', 'a', 1), snap('o', 'other', 2)]),
      'a',
    );
    expect(text.startsWith('\uFEFFDate (UTC),Mode,Éliminations,Victoires,Matchs,K/D,')).toBe(true);
    const rows = text.slice(1).trimEnd().split('\r\n');
    expect(rows.slice(1)).toEqual([
      '2026-01-01T00:00:00.000Z,solo,1,0,0,0,0,0,0,0,',
      '2026-01-05T00:00:00.000Z,all,10,2,5,2.5,40,0,0,0,Or 2',
      '2026-01-05T00:00:00.000Z,duo,3,0,0,0,0,0,0,0,',
    ]);
  });

  it.each([
    ['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
    ['Champion, 1', '"Champion, 1"'],
    ['-1', "'-1"],
    [' =1+1', "' =1+1"],
    ['\u00a0\t@SUM(A1)', "'\u00a0\t@SUM(A1)"],
    ['\n+cmd', '"\'\n+cmd"'],
    ['\uff1dHYPERLINK()', "'\uff1dHYPERLINK()"],
    ['\u3000\uff0b1', "'\u3000\uff0b1"],
    ['\uff0d1', "'\uff0d1"],
    ['\uff20x', "'\uff20x"],
    ['Or 2 = haut', 'Or 2 = haut'],
  ])('keeps the rank %j as plain text', (rank, field) => {
    const withRank: Snapshot = {
      id: 'r',
      profileId: 'a',
      capturedAt: '2026-01-05T00:00:00.000Z',
      modes: { ranked: line({ rank }) },
    };
    const rows = profileCsv(record([profile('a', 'B')], [withRank]), 'a')
      .trimEnd()
      .split('\r\n');
    expect(rows[1]?.endsWith(`,${field}`)).toBe(true);
  });

  it('names the file after the profile with only safe characters', () => {
    expect(csvFileName('Élodie ../x', NOW)).toBe('velkor-Élodie-x-2026-12-16.csv');
  });
});
