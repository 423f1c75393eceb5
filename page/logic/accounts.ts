/**
 * Players, not names: a profile follows one Epic account through its names. Once an answer has
 * named the account, the profile is asked for by id, takes the account's new name when it
 * changes, and a name added again for an account already followed leads back to its profile.
 */
import { memberOf } from './json.ts';
import { boundedText, sameAccount } from './normalize.ts';
import type { Platform, Profile, Snapshot, StoreRecord } from './types.ts';

export const PLATFORMS: readonly Platform[] = ['epic', 'psn', 'xbl'];

/** How the add dialog and the texts name each platform. */
export const PLATFORM_LABELS: Readonly<Record<Platform, string>> = {
  epic: 'Epic Games',
  psn: 'PlayStation',
  xbl: 'Xbox',
};

export function isPlatform(value: unknown): value is Platform {
  return typeof value === 'string' && (PLATFORMS as readonly string[]).includes(value);
}

/** What one refresh asks the backend for, in the host command's own words. */
export interface StatsRequest {
  username: string;
  accountId?: string;
  platform?: Platform;
}

/** By id once the account is known, so that a rename never breaks the profile; else by name. */
export function statsRequestOf(profile: Profile): StatsRequest {
  if (profile.accountId !== undefined) {
    return { username: profile.epicName, accountId: profile.accountId };
  }
  const platform = profile.platform ?? 'epic';
  return platform === 'epic'
    ? { username: profile.epicName }
    : { username: profile.epicName, platform };
}

/** The account's current name in an answer (`data.account.name`), when it gives one. */
export function accountNameOf(answer: unknown): string | undefined {
  const name = memberOf(memberOf(memberOf(answer, 'data'), 'account'), 'name');
  if (typeof name !== 'string') return undefined;
  const trimmed = boundedText(name.trim());
  return trimmed === '' ? undefined : trimmed;
}

/** The longest name the statistics service takes, in bytes of UTF-8. */
export const MAX_NAME_BYTES = 64;

export const REFUSED_NAME_MESSAGE =
  'Réponse refusée : le nom de joueur reçu n’est pas un nom valide. Le profil garde son nom.';

// Controls (C0, DEL, C1, line and paragraph separators) and the bidirectional embeddings,
// overrides and isolates, which would let a name disguise the text around it.
// Lone surrogates (\p{Cs} under the u flag) have no UTF-8 form at all.
/* eslint-disable no-control-regex -- controls are what it looks for */
const FORBIDDEN_IN_NAME =
  /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069\p{Cs}]/u;
/* eslint-enable no-control-regex */

/**
 * Whether a name from an answer may become a profile's: one the service would take as a name
 * (at most 64 bytes of UTF-8, no control character) that carries no bidirectional override or
 * isolate. A backend, or anyone between it and the page over plain http, could otherwise give a
 * profile a name that disguises a notification or the dashboard.
 */
export function isPlayerName(name: string): boolean {
  if (name.trim() === '' || FORBIDDEN_IN_NAME.test(name)) return false;
  return new TextEncoder().encode(name).length <= MAX_NAME_BYTES;
}

/** Whether the answer names its account with a name no player can have. */
export function answerNameRefused(answer: unknown): boolean {
  const name = memberOf(memberOf(memberOf(answer, 'data'), 'account'), 'name');
  return typeof name === 'string' && name.trim() !== '' && !isPlayerName(name.trim());
}

export function renamedNotice(before: string, after: string): string {
  return `Ce joueur s’appelle désormais « ${after} » (auparavant « ${before} ») : son profil et son historique suivent son nouveau nom.`;
}

export function consoleNameNotice(
  platform: Platform,
  consoleName: string,
  epicName: string,
): string {
  return `Le compte ${PLATFORM_LABELS[platform]} « ${consoleName} » est le compte Epic Games « ${epicName} » : le profil porte désormais ce nom.`;
}

export function alreadyFollowedNotice(epicName: string): string {
  return `Ce joueur est déjà suivi sous le nom « ${epicName} » : son profil est sélectionné.`;
}

/** What an answer tells about whose it is, for the profile it was asked for. */
export type Identity =
  /** Nothing to change: the answer names no account, or the profile's own under its name. */
  | { kind: 'same' }
  /** The profile learns its account, and maybe the account's name. */
  | { kind: 'pinned'; accountId: string; epicName: string; notice?: string }
  /** The account, known to the profile, goes by another name now. */
  | { kind: 'renamed'; epicName: string; notice: string }
  /** The profile already knows another account: the answer is not its own. */
  | { kind: 'other' }
  /** Another profile follows this account already. */
  | { kind: 'followed'; by: Profile };

function sameLetters(a: string, b: string): boolean {
  return a.toLocaleLowerCase('fr-FR') === b.toLocaleLowerCase('fr-FR');
}

/**
 * Whose an answer is, for `profile`. A first answer pins the profile to its account; the
 * account's own spelling of an Epic name is taken silently when only the case differs, and a
 * console name gives way to the account's Epic name, said once. Later, any other name is a
 * rename.
 */
export function identityOf(
  record: StoreRecord,
  profile: Profile,
  accountId: string | undefined,
  accountName: string | undefined,
): Identity {
  if (accountId === undefined) return { kind: 'same' };
  const known = profile.accountId;
  if (known !== undefined) {
    if (!sameAccount(known, accountId)) return { kind: 'other' };
    if (accountName === undefined || accountName === profile.epicName) return { kind: 'same' };
    return {
      kind: 'renamed',
      epicName: accountName,
      notice: renamedNotice(profile.epicName, accountName),
    };
  }
  const follower = record.profiles.find(
    (other) =>
      other.id !== profile.id &&
      other.accountId !== undefined &&
      sameAccount(other.accountId, accountId),
  );
  if (follower) return { kind: 'followed', by: follower };
  const pinned = { kind: 'pinned' as const, accountId };
  if (accountName === undefined || accountName === profile.epicName) {
    return { ...pinned, epicName: profile.epicName };
  }
  const platform = profile.platform ?? 'epic';
  if (platform !== 'epic') {
    return {
      ...pinned,
      epicName: accountName,
      notice: consoleNameNotice(platform, profile.epicName, accountName),
    };
  }
  if (sameLetters(accountName, profile.epicName)) return { ...pinned, epicName: accountName };
  return {
    ...pinned,
    epicName: accountName,
    notice: renamedNotice(profile.epicName, accountName),
  };
}

/** The record with the profile's account and name as the answer gave them. */
export function withIdentity(
  record: StoreRecord,
  profileId: string,
  identity: { accountId?: string; epicName: string },
): StoreRecord {
  return {
    ...record,
    profiles: record.profiles.map((profile) => {
      if (profile.id !== profileId) return profile;
      const next: Profile = { ...profile, epicName: identity.epicName };
      if (identity.accountId !== undefined) next.accountId = identity.accountId;
      return next;
    }),
  };
}

/** A profile member as stored: only a platform the add dialog offers, and never the default. */
export function storedPlatform(value: unknown): Platform | undefined {
  return isPlatform(value) && value !== 'epic' ? value : undefined;
}

/** Where a refresh's snapshot goes, and what the record becomes with it. */
export type Placement =
  /** The answer is for another account than the profile's: nothing of it is kept. */
  | { kind: 'other' }
  /** The profile was deleted while its answer was on the way: nobody to keep it for. */
  | { kind: 'gone' }
  | {
      kind: 'placed';
      /** The record the snapshot is appended to: the profile's account and name updated. */
      record: StoreRecord;
      snapshot: Snapshot;
      /** What the dashboard says once about the player. */
      notice?: string;
      /** The profile to select: the one that already followed the account. */
      select?: string;
    };

/**
 * Places an answer's snapshot. A profile learns its account from its first answer and its
 * account's new names from later ones; an answer that shows the profile to be one already
 * followed goes to that profile instead, and the newcomer goes away unless it has a history of
 * its own.
 */
export function placeAnswer(
  record: StoreRecord,
  snapshot: Snapshot,
  accountId: string | undefined,
  accountName: string | undefined,
): Placement {
  const owner = record.profiles.find((profile) => profile.id === snapshot.profileId);
  if (owner === undefined) return { kind: 'gone' };
  const identity = identityOf(record, owner, accountId, accountName);
  switch (identity.kind) {
    case 'other':
      return identity;
    case 'same':
      return { kind: 'placed', record, snapshot };
    case 'followed': {
      const follower = identity.by;
      const hasHistory = record.snapshots.some((kept) => kept.profileId === owner.id);
      const kept = hasHistory
        ? record
        : { ...record, profiles: record.profiles.filter((profile) => profile.id !== owner.id) };
      const placed = placeAnswer(
        kept,
        { ...snapshot, profileId: follower.id },
        accountId,
        accountName,
      );
      if (placed.kind !== 'placed') return placed;
      const name =
        placed.record.profiles.find((profile) => profile.id === follower.id)?.epicName ??
        follower.epicName;
      return { ...placed, select: follower.id, notice: alreadyFollowedNotice(name) };
    }
    default: {
      const applied = withIdentity(
        record,
        owner.id,
        identity.kind === 'pinned'
          ? { accountId: identity.accountId, epicName: identity.epicName }
          : { epicName: identity.epicName },
      );
      const placed: Placement = { kind: 'placed', record: applied, snapshot };
      return identity.notice === undefined ? placed : { ...placed, notice: identity.notice };
    }
  }
}
