import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createController,
  HISTORY_CHANGED_MESSAGE,
  SAVE_FAILED_MESSAGE,
  IMPORT_FULL_MESSAGE,
  type ImportOutcome,
} from '../../../page/logic/controller.ts';
import { MAX_SNAPSHOTS, STORE_KEY } from '../../../page/logic/store.ts';
import { exportText, readExport, TOO_DEEP_EXPORT_MESSAGE } from '../../../page/logic/transfer.ts';
import type { Profile, Snapshot, StoreRecord } from '../../../page/logic/types.ts';
import { line, MemoryStorage } from './fixtures.ts';

const NOW = Date.UTC(2026, 11, 15, 9, 0, 0);
const brakko: Profile = { id: 'p1', epicName: 'Brakko', createdAt: '2026-01-01T10:00:00.000Z' };
/** Another player, whose first and latest snapshots are their own to keep. */
const nova: Profile = { id: 'x', epicName: 'Nova', createdAt: '2026-01-01T10:00:00.000Z' };

/** Snapshots of one profile an hour apart, from `start`; every mode filled, as a long history. */
function history(prefix: string, profileId: string, count: number, start: number): Snapshot[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}${i}`,
    profileId,
    capturedAt: new Date(start + i * 3_600_000).toISOString(),
    modes: { all: line({ kills: i, matches: i * 3 }), solo: line({ kills: i }) },
  }));
}

function storedWith(snapshots: Snapshot[], limit = Infinity): MemoryStorage {
  const storage = new MemoryStorage(limit);
  const record: StoreRecord = { profiles: [brakko], snapshots, autoRefreshMinutes: 15 };
  storage.items.set(STORE_KEY, JSON.stringify(record));
  return storage;
}

function fileOf(profiles: unknown[], snapshots: unknown[]): string {
  const record = { profiles, snapshots, autoRefreshMinutes: 15 } as StoreRecord;
  return exportText(record, NOW);
}

function setUp(storage: MemoryStorage) {
  // No start: the tests look at what the import alone writes.
  return createController({ storage, bridge: null, fetch: () => new Promise(() => {}) });
}

function storedIds(storage: MemoryStorage): string[] {
  const record = JSON.parse(storage.getItem(STORE_KEY) ?? '{}') as StoreRecord;
  return record.snapshots.map((snapshot) => snapshot.id);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('an import never costs the user’s history', () => {
  const mine = history('mine', 'p1', 40, Date.UTC(2026, 10, 1));
  const mineIds = mine.map((snapshot) => snapshot.id);

  it('ignores snapshots dated where no history can be, so 2,000 of them push nothing out', () => {
    const far = Array.from({ length: MAX_SNAPSHOTS }, (_, i) => ({
      id: `far${i}`,
      profileId: 'x',
      capturedAt: '+275760-09-13T00:00:00.000Z',
      modes: {},
    }));
    const storage = storedWith(mine);
    const controller = setUp(storage);
    const outcome = controller.importHistory(fileOf([{ ...brakko, id: 'x' }], far));
    expect(outcome.message).toContain('2\u202f000 relevés datés d’avant 2017 ou de l’avenir');
    expect(storedIds(storage)).toEqual(mineIds);
    expect(controller.getState().record.snapshots.map((s) => s.id)).toEqual(mineIds);
  });

  it('drops a profile’s extra members, so a 5 MB one neither fills the storage nor trims', () => {
    const storage = storedWith(mine, 5 * 1024 * 1024);
    const controller = setUp(storage);
    const stranger = { id: 'n1', epicName: 'Nova', createdAt: brakko.createdAt };
    const outcome = controller.importHistory(
      fileOf([{ ...stranger, notes: 'x'.repeat(5_000_000) }], []),
    );
    expect(outcome).toEqual({
      ok: true,
      message: 'Import terminé : 1 profil ajouté, 0 relevé ajouté.',
    });
    expect(storedIds(storage)).toEqual(mineIds);
    expect(JSON.parse(storage.getItem(STORE_KEY) ?? '').profiles[1]).toEqual(stranger);
  });

  it('spaces out the file’s own snapshots past the cap, never the user’s, without a question', () => {
    const kept = history('mine', 'p1', MAX_SNAPSHOTS - 10, Date.UTC(2026, 0, 1));
    const storage = storedWith(kept);
    const controller = setUp(storage);
    const theirs = history('theirs', 'x', 30, Date.UTC(2026, 11, 1));
    const outcome = controller.importHistory(fileOf([nova], theirs));
    expect(outcome).toEqual({
      ok: true,
      message:
        'Import terminé : 1 profil ajouté, 10 relevés ajoutés. 20 relevés venus de fichiers ont été retirés (les répétitions d’abord, puis au plus un par jour au-delà de 90 jours) pour que l’historique tienne en 2\u202f000 relevés ; vos propres relevés sont intacts.',
    });
    const ids = storedIds(storage);
    expect(ids).toHaveLength(MAX_SNAPSHOTS);
    expect(ids.filter((id) => id.startsWith('mine'))).toEqual(kept.map((snapshot) => snapshot.id));
    // The imported player keeps its span: its first snapshot and its latest ones.
    expect(ids.filter((id) => id.startsWith('theirs'))).toEqual([
      'theirs0',
      ...theirs.slice(21).map((snapshot) => snapshot.id),
    ]);
  });

  it('asks first when even the file’s spaced-out history would push the user’s out', () => {
    const kept = history('mine', 'p1', MAX_SNAPSHOTS - 1, Date.UTC(2026, 0, 1));
    const storage = storedWith(kept);
    const before = storage.getItem(STORE_KEY);
    const controller = setUp(storage);
    const theirs = history('theirs', 'x', 30, Date.UTC(2026, 11, 1));
    const asked: ImportOutcome = controller.importHistory(fileOf([nova], theirs));
    expect(asked.ok).toBe(false);
    expect(asked.proposal?.text).toBe(
      'Ce fichier apporte 30 relevés nouveaux, mais seul le plus récent tient dans l’historique sans retirer aucun des vôtres (limite de 2\u202f000 relevés et place du stockage local). Voulez-vous ajouter seulement celui-là ?',
    );
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(asked.proposal?.accept().ok).toBe(true);
    const ids = storedIds(storage);
    expect(ids).toHaveLength(MAX_SNAPSHOTS);
    expect(ids.slice(0, kept.length)).toEqual(kept.map((snapshot) => snapshot.id));
  });

  it('adds nothing on a yes given after the history changed and fewer fit', async () => {
    const kept = history('mine', 'p1', MAX_SNAPSHOTS - 1, Date.UTC(2026, 0, 1));
    const storage = storedWith(kept);
    const controller = createController({
      storage,
      bridge: null,
      fetch: () => Promise.resolve(Response.json({ stats: { solo: { kills: 1 } } })),
    });
    const file = fileOf([nova], history('theirs', 'x', 5, Date.UTC(2026, 11, 1)));
    const asked = controller.importHistory(file);
    await controller.refresh();
    const before = storage.getItem(STORE_KEY);
    expect(asked.proposal?.accept()).toEqual({ ok: false, message: HISTORY_CHANGED_MESSAGE });
    expect(storage.getItem(STORE_KEY)).toBe(before);
  });

  it('keeps the user’s own snapshots through the refreshes after an import that filled the cap', async () => {
    // 300 of the user's own, then a file of 1,700: the next refreshes take the file's first.
    const own = history('mine', 'p1', 300, Date.UTC(2026, 9, 1));
    const storage = storedWith(own);
    let kills = 1_000;
    const controller = createController({
      storage,
      bridge: null,
      fetch: () => Promise.resolve(Response.json({ stats: { solo: { kills: ++kills } } })),
    });
    const file = fileOf(
      [brakko],
      history('theirs', 'p1', 1_700, Date.UTC(2024, 0, 1)).map((snapshot, i) => ({
        ...snapshot,
        capturedAt: new Date(Date.UTC(2024, 0, 1) + i * 7 * 3_600_000).toISOString(),
      })),
    );
    expect(controller.importHistory(file).ok).toBe(true);
    expect(storedIds(storage)).toHaveLength(MAX_SNAPSHOTS);
    for (let i = 0; i < 20; i++) {
      vi.setSystemTime(NOW + (i + 1) * 120_000);
      await controller.refresh();
    }
    const ids = storedIds(storage);
    expect(ids).toHaveLength(MAX_SNAPSHOTS);
    expect(ids.filter((id) => id.startsWith('mine'))).toEqual(own.map((snapshot) => snapshot.id));
    expect(ids[0]).toBe('theirs0');
  });

  it('is refused whole when the storage cannot take it, rather than trimming the user’s snapshots', () => {
    const keptText = JSON.stringify({
      profiles: [brakko],
      snapshots: mine,
      autoRefreshMinutes: 15,
    });
    const storage = storedWith(mine, keptText.length + 500);
    const before = storage.getItem(STORE_KEY);
    const controller = setUp(storage);
    const file = fileOf(
      [{ ...brakko, id: 'x' }],
      history('theirs', 'x', 20, Date.UTC(2026, 11, 1)),
    );
    expect(controller.importHistory(file)).toEqual({ ok: false, message: IMPORT_FULL_MESSAGE });
    expect(storage.getItem(STORE_KEY)).toBe(before);
    expect(controller.getState().record.snapshots.map((s) => s.id)).toEqual(mineIds);
    expect(controller.getState().error).toBe('');
  });
});

describe('a deeply nested file', () => {
  /** An export whose text nests `depth` levels in all, the record itself being the first. */
  function nestedFile(depth: number, where = 'member'): string {
    const inner = `${'['.repeat(depth - 3)}${']'.repeat(depth - 3)}`;
    const value = where === 'member' ? inner : JSON.stringify(inner);
    const profiles = `[{"id":"x","epicName":"Nova","createdAt":"2026-01-01T00:00:00.000Z","deep":${value}}]`;
    return `{"velkorExport":{"version":1},"profiles":${profiles},"snapshots":[]}`;
  }

  it.each([
    { name: '127 levels, as deep as the host reads', text: nestedFile(127), importable: true },
    { name: '128 levels', text: nestedFile(128), importable: false },
    {
      name: 'brackets in a text, which nest nothing',
      text: nestedFile(5_000, 'text'),
      importable: true,
    },
  ])('$name: importable is $importable', ({ text, importable }) => {
    const read = readExport(text, NOW);
    expect(read.ok).toBe(importable);
    if (!read.ok) expect(read.message).toBe(TOO_DEEP_EXPORT_MESSAGE);
  });

  it('is refused with a message, and the saves after it go through', () => {
    const storage = storedWith([]);
    const controller = setUp(storage);
    controller.start();
    expect(controller.importHistory(nestedFile(100_000))).toEqual({
      ok: false,
      message: TOO_DEEP_EXPORT_MESSAGE,
    });
    controller.addProfile('Kyra');
    expect(controller.getState().error).not.toBe(SAVE_FAILED_MESSAGE);
    const saved = JSON.parse(storage.getItem(STORE_KEY) ?? '{}') as StoreRecord;
    expect(saved.profiles.map((profile) => profile.epicName)).toEqual(['Brakko', 'Kyra']);
  });
});

describe('the refresh interval from outside', () => {
  it('takes a restored backup’s interval only when the settings offer it', async () => {
    const backup = (minutes: number) =>
      JSON.stringify({ profiles: [brakko], snapshots: [], autoRefreshMinutes: minutes });
    for (const [minutes, kept] of [
      [1e-6, 15],
      [30, 30],
    ] as const) {
      let asked = 0;
      const controller = createController({
        storage: new MemoryStorage(),
        bridge: {
          invoke(command) {
            if (command === 'latest_backup') {
              return Promise.resolve({ date: '2026-12-14', text: backup(minutes) });
            }
            if (command === 'fetch_stats') asked++;
            return Promise.resolve(null);
          },
        },
      });
      controller.start();
      await vi.advanceTimersByTimeAsync(0);
      controller.restoreBackup();
      await vi.advanceTimersByTimeAsync(5_000);
      expect(controller.getState().record.autoRefreshMinutes).toBe(kept);
      // The refresh of the restored profile as it became selected, and no other.
      expect(asked).toBe(1);
      controller.setAutoRefreshMinutes(7);
      expect(controller.getState().record.autoRefreshMinutes).toBe(kept);
      controller.dispose();
    }
  });
});
