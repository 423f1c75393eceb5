import { describe, expect, it } from 'vitest';
import {
  accountNameOf,
  alreadyFollowedNotice,
  consoleNameNotice,
  identityOf,
  renamedNotice,
  statsRequestOf,
  withIdentity,
} from '../../../page/logic/accounts.ts';
import { statsUrl } from '../../../page/logic/backend.ts';
import type { Profile, StoreRecord } from '../../../page/logic/types.ts';

const MINE = '4735ce9132924caf8a5b17789b40f79c';
const OTHER = '0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b';

function profile(id: string, epicName: string, extra: Partial<Profile> = {}): Profile {
  return { id, epicName, createdAt: '2026-01-01T00:00:00.000Z', ...extra };
}

function record(profiles: Profile[]): StoreRecord {
  return { profiles, snapshots: [], autoRefreshMinutes: 15 };
}

describe('what a profile asks the backend for', () => {
  it.each([
    ['an Epic name', profile('a', 'Brakko'), { username: 'Brakko' }, '/v1/stats/Brakko'],
    [
      'a PlayStation name',
      profile('a', 'Brak ko', { platform: 'psn' }),
      { username: 'Brak ko', platform: 'psn' },
      '/v1/stats/Brak%20ko?platform=psn',
    ],
    [
      'an Xbox name',
      profile('a', 'Brakko', { platform: 'xbl' }),
      { username: 'Brakko', platform: 'xbl' },
      '/v1/stats/Brakko?platform=xbl',
    ],
    [
      'a known account, by id whatever its platform',
      profile('a', 'Brakko', { platform: 'xbl', accountId: MINE }),
      { username: 'Brakko', accountId: MINE },
      `/v1/stats/id/${MINE}`,
    ],
  ])('%s', (_, asked, request, path) => {
    expect(statsRequestOf(asked)).toEqual(request);
    expect(statsUrl('http://h/', statsRequestOf(asked))).toBe(`http://h${path}`);
  });
});

describe('whose an answer is', () => {
  const brakko = profile('a', 'Brakko', { accountId: MINE });
  const fresh = profile('n', 'brakko');
  const onPsn = profile('p', 'Brak_PS', { platform: 'psn' });
  const kept = record([brakko, fresh, onPsn]);
  it.each([
    ['no account named', fresh, undefined, 'Brakko', { kind: 'same' }],
    ['its own account, same name', brakko, MINE, 'Brakko', { kind: 'same' }],
    ['its own account, no name', brakko, MINE.toUpperCase(), undefined, { kind: 'same' }],
    [
      'its own account under a new name',
      brakko,
      MINE,
      'Corbeau',
      { kind: 'renamed', epicName: 'Corbeau', notice: renamedNotice('Brakko', 'Corbeau') },
    ],
    // A change of case is the player's own doing once the account is known.
    [
      'its own account, the case changed',
      brakko,
      MINE,
      'BRAKKO',
      { kind: 'renamed', epicName: 'BRAKKO', notice: renamedNotice('Brakko', 'BRAKKO') },
    ],
    ['another account', brakko, OTHER, 'Brakko', { kind: 'other' }],
    ['an account another profile follows', fresh, MINE, 'Brakko', { kind: 'followed', by: brakko }],
    [
      'a first answer, the account’s spelling taken silently',
      profile('z', 'corbeau'),
      OTHER,
      'Corbeau',
      { kind: 'pinned', accountId: OTHER, epicName: 'Corbeau' },
    ],
    [
      'a first answer under another name',
      profile('z', 'Corbeau'),
      OTHER,
      'Pie',
      {
        kind: 'pinned',
        accountId: OTHER,
        epicName: 'Pie',
        notice: renamedNotice('Corbeau', 'Pie'),
      },
    ],
    [
      'a console name’s first answer, the Epic name taken',
      onPsn,
      OTHER,
      'Corbeau',
      {
        kind: 'pinned',
        accountId: OTHER,
        epicName: 'Corbeau',
        notice: consoleNameNotice('psn', 'Brak_PS', 'Corbeau'),
      },
    ],
  ] as const)('%s', (_, asked, accountId, name, identity) => {
    expect(identityOf(kept, asked, accountId, name)).toEqual(identity);
  });

  it('words the notices in French', () => {
    expect(renamedNotice('Brakko', 'Corbeau')).toBe(
      'Ce joueur s’appelle désormais « Corbeau » (auparavant « Brakko ») : son profil et son historique suivent son nouveau nom.',
    );
    expect(consoleNameNotice('xbl', 'Brak', 'Corbeau')).toBe(
      'Le compte Xbox « Brak » est le compte Epic Games « Corbeau » : le profil porte désormais ce nom.',
    );
    expect(alreadyFollowedNotice('Corbeau')).toBe(
      'Ce joueur est déjà suivi sous le nom « Corbeau » : son profil est sélectionné.',
    );
  });
});

describe('reading and applying an account', () => {
  it.each([
    [{ data: { account: { id: MINE, name: ' Corbeau ' } } }, 'Corbeau'],
    [{ data: { account: { id: MINE, name: '' } } }, undefined],
    [{ data: { account: { name: 7 } } }, undefined],
    [{ account: { name: 'Corbeau' } }, undefined],
    [null, undefined],
  ])('the name of %j is %s', (answer, name) => {
    expect(accountNameOf(answer)).toBe(name);
  });

  it('renames one profile and keeps everything else of it', () => {
    const before = record([
      profile('a', 'Brakko', { lastRefresh: '2026-02-01T00:00:00.000Z' }),
      profile('b', 'Autre'),
    ]);
    const after = withIdentity(before, 'a', { accountId: MINE, epicName: 'Corbeau' });
    expect(after.profiles).toEqual([
      profile('a', 'Corbeau', { lastRefresh: '2026-02-01T00:00:00.000Z', accountId: MINE }),
      profile('b', 'Autre'),
    ]);
    expect(before.profiles[0]?.epicName).toBe('Brakko');
  });
});
