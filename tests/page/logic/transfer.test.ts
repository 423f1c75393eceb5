import { describe, expect, it } from 'vitest';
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
import type { Profile, Snapshot, StoreRecord } from '../../../page/logic/types.ts';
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
      summary: { profilesAdded: 0, snapshotsAdded: 2, duplicates: 1, dropped: 0 },
    },
    {
      name: 'a new player is added with the snapshots of the file',
      imported: record([profile('b', 'Zelda')], [snap('t1', 'b', 2)]),
      profiles: ['a:Brakko', 'b:Zelda'],
      snapshots: ['s1:a', 't1:b', 's3:a'],
      summary: { profilesAdded: 1, snapshotsAdded: 1, duplicates: 0, dropped: 0 },
    },
    {
      name: 'a new player whose id is taken gets a fresh one',
      imported: record([profile('a', 'Other')], [snap('t2', 'a', 4)]),
      profiles: ['a:Brakko', 'new-1:Other'],
      snapshots: ['s1:a', 's3:a', 't2:new-1'],
      summary: { profilesAdded: 1, snapshotsAdded: 1, duplicates: 0, dropped: 0 },
    },
    {
      name: 'two players of one name in the file become one',
      imported: record(
        [profile('b', 'zelda'), profile('c', 'Zelda ')],
        [snap('t1', 'b', 2), snap('t2', 'c', 4)],
      ),
      profiles: ['a:Brakko', 'b:zelda'],
      snapshots: ['s1:a', 't1:b', 's3:a', 't2:b'],
      summary: { profilesAdded: 1, snapshotsAdded: 2, duplicates: 0, dropped: 0 },
    },
    {
      name: 'a snapshot repeated inside the file is added once',
      imported: record([profile('x', 'brakko')], [snap('s2', 'x', 2), snap('s2', 'x', 2)]),
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's2:a', 's3:a'],
      summary: { profilesAdded: 0, snapshotsAdded: 1, duplicates: 1, dropped: 0 },
    },
    {
      name: 'a snapshot of no profile in the file is left out',
      imported: record([], [snap('z', 'nobody', 2)]),
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's3:a'],
      summary: { profilesAdded: 0, snapshotsAdded: 0, duplicates: 0, dropped: 0 },
    },
    {
      name: 'the same file twice adds nothing',
      imported: kept,
      profiles: ['a:Brakko'],
      snapshots: ['s1:a', 's3:a'],
      summary: { profilesAdded: 0, snapshotsAdded: 0, duplicates: 2, dropped: 0 },
    },
  ])('$name', ({ imported, profiles, snapshots, summary }) => {
    counter = 0;
    const merged = mergeRecords(kept, imported, newId);
    expect(merged.record.profiles.map((p) => `${p.id}:${p.epicName}`)).toEqual(profiles);
    expect(merged.record.snapshots.map((s) => `${s.id}:${s.profileId}`)).toEqual(snapshots);
    expect(merged.summary).toEqual(summary);
    expect(merged.record.autoRefreshMinutes).toBe(30);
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

  it('applies the cap to the merged history in capture order: the earliest go', () => {
    const many = Array.from({ length: MAX_SNAPSHOTS }, (_, i) => snap(`k${i}`, 'a', 10 + i / 100));
    const full = record([mine], many);
    const older = record([profile('x', 'Brakko')], [snap('old1', 'x', 1), snap('old2', 'x', 2)]);
    const merged = mergeRecords(full, older, newId);
    expect(merged.record.snapshots).toHaveLength(MAX_SNAPSHOTS);
    expect(merged.record.snapshots[0]?.id).toBe('k0');
    expect(merged.summary).toEqual({
      profilesAdded: 0,
      snapshotsAdded: 0,
      duplicates: 0,
      dropped: 2,
    });

    const newer = record([profile('x', 'Brakko')], [snap('new', 'x', 400)]);
    const after = mergeRecords(full, newer, newId);
    expect(after.record.snapshots.at(-1)?.id).toBe('new');
    expect(after.record.snapshots[0]?.id).toBe('k1');
    expect(after.summary.dropped).toBe(1);
  });

  it.each([
    [
      { profilesAdded: 0, snapshotsAdded: 0, duplicates: 4, dropped: 0 },
      'Import terminé : rien de nouveau, tout l’historique de ce fichier est déjà présent.',
    ],
    [
      { profilesAdded: 1, snapshotsAdded: 1, duplicates: 0, dropped: 0 },
      'Import terminé : 1 profil ajouté, 1 relevé ajouté.',
    ],
    [
      { profilesAdded: 2, snapshotsAdded: 1500, duplicates: 3, dropped: 12 },
      'Import terminé : 2 profils ajoutés, 1\u202f500 relevés ajoutés, 3 relevés déjà présents. 12 relevés plus anciens ont été retirés pour rester sous la limite de 2\u202f000.',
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
  ])('keeps the rank %s as plain text', (rank, field) => {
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
