/**
 * Where the statistics come from: the player's own fortnite-api.com key or a Velkor service, as
 * the host keeps the choice. The page asks and tells; a key passes through it once, on its way to
 * the system's keeper, and is never read back nor kept here.
 */
import type { HostBridge } from './bridge.ts';
import { MODE_KEYS, type ModeKey } from './types.ts';

export const SOURCE_STATE_COMMAND = 'stats_source_state';
export const SET_SOURCE_COMMAND = 'set_stats_source';
export const STORE_KEY_COMMAND = 'store_provider_key';
export const FORGET_KEY_COMMAND = 'forget_provider_key';
export const TEST_KEY_COMMAND = 'test_provider_key';

/** Where the player gets a key of their own (a Discord account signs in). */
export const PROVIDER_DASHBOARD_URL = 'https://dash.fortnite-api.com/account';

export type SourceChoice = 'none' | 'provider' | 'service';
export type KeyPlace = 'credential-manager' | 'keyring' | 'private-file';
export type KeyringState = 'available' | 'unavailable' | 'not-applicable';

export interface KeptKey {
  kept: boolean;
  place: KeyPlace | null;
  /** The key's last four characters, all the page ever learns of it. */
  lastFour: string | null;
}

export interface StatsSourceState {
  source: SourceChoice;
  serviceUrl: string;
  defaultServiceUrl: string;
  /** An address set from outside wins over the choice. */
  environmentOverride: boolean;
  key: KeptKey;
  keyring: KeyringState;
}

export type KeyTestOutcome = 'accepted' | 'refused' | 'unreachable' | 'rate-limited';

export interface KeyTest {
  outcome: KeyTestOutcome;
  message: string;
  retryAfterSeconds?: number;
}

/**
 * `loading` until the host has answered; `host` with its answer; `built-in` outside the host or
 * with a host that has no choice to offer, where a service is the source as it always was.
 */
export type SourceStatus =
  { kind: 'loading' } | { kind: 'host'; state: StatsSourceState } | { kind: 'built-in' };

export const KEY_FORMAT_MESSAGE =
  'La clé doit compter de 8 à 128 caractères imprimables, sans espace.';
export const NO_KEYRING_MESSAGE = 'Aucun trousseau n’est disponible dans cette session.';

export const KEY_PLACE_TEXTS: Readonly<Record<KeyPlace, string>> = {
  'credential-manager': 'dans le Gestionnaire d’identification de Windows',
  keyring: 'dans le trousseau de votre session',
  'private-file': 'dans un fichier privé de votre dossier Velkor',
};

/** The modes a fortnite-api.com key gives figures for: Battle Royale and its team sizes. */
export const PROVIDER_MODES: readonly ModeKey[] = ['all', 'solo', 'duo', 'trio', 'squad'];

const CHOICES: readonly string[] = ['none', 'provider', 'service'];
const PLACES: readonly string[] = Object.keys(KEY_PLACE_TEXTS);
const KEYRINGS: readonly string[] = ['available', 'unavailable', 'not-applicable'];
const OUTCOMES: readonly string[] = ['accepted', 'refused', 'unreachable', 'rate-limited'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function oneOf<T extends string>(value: unknown, allowed: readonly string[]): value is T {
  return typeof value === 'string' && allowed.includes(value);
}

function readKeptKey(value: unknown): KeptKey | undefined {
  if (!isObject(value) || typeof value.kept !== 'boolean') return undefined;
  const place = oneOf<KeyPlace>(value.place, PLACES) ? value.place : null;
  // Only ever four characters: anything longer would be more of the key than the page may hold.
  const lastFour =
    typeof value.lastFour === 'string' && value.lastFour.length <= 4 ? value.lastFour : null;
  return value.kept
    ? { kept: true, place, lastFour }
    : { kept: false, place: null, lastFour: null };
}

/** The host's answer about the source, or undefined when it is not one. */
export function readSourceState(answer: unknown): StatsSourceState | undefined {
  if (!isObject(answer)) return undefined;
  const { source, serviceUrl, defaultServiceUrl, environmentOverride, keyring } = answer;
  const key = readKeptKey(answer.key);
  if (
    !oneOf<SourceChoice>(source, CHOICES) ||
    typeof serviceUrl !== 'string' ||
    typeof defaultServiceUrl !== 'string' ||
    typeof environmentOverride !== 'boolean' ||
    !oneOf<KeyringState>(keyring, KEYRINGS) ||
    !key
  ) {
    return undefined;
  }
  return { source, serviceUrl, defaultServiceUrl, environmentOverride, key, keyring };
}

/** The host's verdict on a key, or undefined when it is not one. */
export function readKeyTest(answer: unknown): KeyTest | undefined {
  if (!isObject(answer) || !oneOf<KeyTestOutcome>(answer.outcome, OUTCOMES)) return undefined;
  const message = typeof answer.message === 'string' ? answer.message : '';
  const retry = answer.retryAfterSeconds;
  return typeof retry === 'number' && Number.isFinite(retry) && retry >= 0
    ? { outcome: answer.outcome, message, retryAfterSeconds: Math.ceil(retry) }
    : { outcome: answer.outcome, message };
}

/** Why a key cannot be kept, checked before it leaves the page; undefined when it can. */
export function keyProblem(key: string): string | undefined {
  return /^[\x21-\x7e]{8,128}$/.test(key) ? undefined : KEY_FORMAT_MESSAGE;
}

/** What was pasted or typed, without the spaces and line ends a copy tends to carry along. */
export function cleanKey(text: string): string {
  return text.trim();
}

/** A text that came back from a call carrying the key, with the key masked wherever it shows. */
export function withoutKey(text: string, key: string | undefined): string {
  if (!key) return text;
  return text.split(key).join('••••');
}

/** The failure's text, whatever shape it came in, never with the key in it. */
function failureText(failure: unknown, key?: string): string {
  let text = '';
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  return withoutKey(text || 'La demande n’a pas abouti.', key);
}

export function sourceUsable(status: SourceStatus): boolean {
  if (status.kind === 'loading') return false;
  if (status.kind === 'built-in') return true;
  const { state } = status;
  if (state.environmentOverride || state.source === 'service') return true;
  return state.source === 'provider' && state.key.kept;
}

/** Nothing usable chosen yet: the page leads to the key's steps rather than refreshing. */
export function needsSetup(status: SourceStatus): boolean {
  return status.kind === 'host' && !sourceUsable(status);
}

/** The figures come from a Velkor service: the one holding the provider's keys. */
export function serviceIsSource(status: SourceStatus): boolean {
  if (status.kind === 'built-in') return true;
  if (status.kind === 'loading') return false;
  return status.state.environmentOverride || status.state.source === 'service';
}

/** The player's own key is the source in force. */
export function providerIsSource(status: SourceStatus): boolean {
  return (
    status.kind === 'host' &&
    !status.state.environmentOverride &&
    status.state.source === 'provider'
  );
}

const NO_MODES: ReadonlySet<ModeKey> = new Set();
const PROVIDER_NOT_GIVEN: ReadonlySet<ModeKey> = new Set(
  MODE_KEYS.filter((mode) => !PROVIDER_MODES.includes(mode)),
);

/** The modes the source in force does not give; empty when it gives them all. */
export function modesNotGiven(status: SourceStatus): ReadonlySet<ModeKey> {
  return providerIsSource(status) ? PROVIDER_NOT_GIVEN : NO_MODES;
}

export interface StatsSourceModel {
  getStatus(): SourceStatus;
  subscribe(listener: () => void): () => void;
  /** Asks the host once; later calls wait for the same answer. */
  load(): Promise<void>;
  usable(): boolean;
  /** Rejects with the host's text. */
  choose(source: 'provider' | 'service', serviceUrl?: string): Promise<void>;
  /** Keeps the key with the system; rejects with a text that never holds the key. */
  storeKey(key: string, allowPrivateFile: boolean): Promise<void>;
  forgetKey(): Promise<void>;
  /** One lookup with the key given, or the kept one; rejects with a text without the key. */
  testKey(key?: string): Promise<KeyTest>;
}

export function createStatsSource(bridge: HostBridge | null): StatsSourceModel {
  let status: SourceStatus = bridge ? { kind: 'loading' } : { kind: 'built-in' };
  let loading: Promise<void> | undefined;
  const listeners = new Set<() => void>();

  function set(next: SourceStatus): void {
    status = next;
    for (const listener of [...listeners]) listener();
  }

  /** Takes the host's new state; an answer that is not one leaves the known state as it was. */
  function take(answer: unknown): void {
    const state = readSourceState(answer);
    if (state) set({ kind: 'host', state });
  }

  async function call(
    command: string,
    args: Record<string, unknown>,
    key?: string,
  ): Promise<unknown> {
    if (!bridge) throw new Error('La source des statistiques se choisit dans l’application.');
    try {
      return await bridge.invoke(command, args);
    } catch (failure) {
      // The original is left behind on purpose: it may carry the key, its masked copy does not.
      // eslint-disable-next-line preserve-caught-error
      throw new Error(failureText(failure, key));
    }
  }

  return {
    getStatus: () => status,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    load() {
      if (!bridge) return Promise.resolve();
      loading ??= bridge.invoke(SOURCE_STATE_COMMAND, {}).then(
        (answer) => {
          const state = readSourceState(answer);
          // A host that does not know the command asks its built-in service, as before.
          set(state ? { kind: 'host', state } : { kind: 'built-in' });
        },
        () => set({ kind: 'built-in' }),
      );
      return loading;
    },
    usable: () => sourceUsable(status),
    async choose(source, serviceUrl) {
      const args =
        source === 'service' && serviceUrl !== undefined ? { source, serviceUrl } : { source };
      take(await call(SET_SOURCE_COMMAND, args));
    },
    async storeKey(key, allowPrivateFile) {
      const problem = keyProblem(key);
      if (problem) throw new Error(problem);
      const args = allowPrivateFile ? { key, allowPrivateFile: true } : { key };
      take(await call(STORE_KEY_COMMAND, args, key));
    },
    async forgetKey() {
      take(await call(FORGET_KEY_COMMAND, {}));
    },
    async testKey(key) {
      if (key !== undefined) {
        const problem = keyProblem(key);
        if (problem) throw new Error(problem);
      }
      const answer = await call(TEST_KEY_COMMAND, key === undefined ? {} : { key }, key);
      const test = readKeyTest(answer);
      if (!test) throw new Error('Velkor n’a pas pu lire le résultat du test.');
      return { ...test, message: withoutKey(test.message, key) };
    },
  };
}
