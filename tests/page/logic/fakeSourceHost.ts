/**
 * A host that speaks the statistics-source commands as the native one does: the choice, the key
 * kept by a pretend keyring (or refused when none answers), one lookup per test, and fetch_stats.
 * It records every call, and keeps the key only where the system would.
 */
import type { HostBridge } from '../../../page/logic/bridge.ts';
import type {
  KeyTest,
  KeyringState,
  SourceChoice,
  StatsSourceState,
} from '../../../page/logic/statsSource.ts';

export const DEFAULT_SERVICE = 'https://api.velkor.app';
export const GOOD_KEY = 'a1b2c3d4-e5f6-4711-9abc-def012345678';

const KEY_TEXT = 'La clé doit compter de 8 à 128 caractères imprimables, sans espace.';
const NO_KEYRING = 'Aucun trousseau n’est disponible dans cette session.';
const NO_KEY =
  'Aucune clé fortnite-api.com n’est enregistrée. Ouvrez Réglages pour en ajouter une.';

export interface FakeSourceOptions {
  source?: SourceChoice;
  keyring?: KeyringState;
  environmentOverride?: boolean;
  /** A key kept before the page starts. */
  keptKey?: string;
  /** What a test of each key says; the good key is accepted, any other refused. */
  verdicts?: Record<string, KeyTest>;
  /** fetch_stats' answer by name; a name not listed is rejected with the not-found text. */
  answers?: Record<string, unknown>;
  /** Replaces a command's whole handling. */
  override?: Record<string, (args: Record<string, unknown>) => Promise<unknown>>;
}

function refuse(text: string): Promise<never> {
  return Promise.reject(text);
}

export class FakeSourceHost implements HostBridge {
  readonly calls: [string, Record<string, unknown>][] = [];
  source: SourceChoice;
  serviceUrl = DEFAULT_SERVICE;
  keyring: KeyringState;
  environmentOverride: boolean;
  /** Where the system keeps the key; the page never gets it back. */
  keptKey: string | null;
  keptIn: 'credential-manager' | 'keyring' | 'private-file' | null = null;

  constructor(private readonly options: FakeSourceOptions = {}) {
    this.source = options.source ?? 'none';
    this.keyring = options.keyring ?? 'available';
    this.environmentOverride = options.environmentOverride ?? false;
    this.keptKey = options.keptKey ?? null;
    if (this.keptKey)
      this.keptIn = this.keyring === 'not-applicable' ? 'credential-manager' : 'keyring';
  }

  state(): StatsSourceState {
    const kept = this.keptKey !== null;
    return {
      source: this.source,
      serviceUrl: this.serviceUrl,
      defaultServiceUrl: DEFAULT_SERVICE,
      environmentOverride: this.environmentOverride,
      key: {
        kept,
        place: kept ? this.keptIn : null,
        lastFour: kept ? (this.keptKey ?? '').slice(-4) : null,
      },
      keyring: this.keyring,
    };
  }

  named(command: string): Record<string, unknown>[] {
    return this.calls.filter(([name]) => name === command).map(([, args]) => args);
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push([command, args]);
    const override = this.options.override?.[command];
    if (override) return override(args);
    switch (command) {
      case 'stats_source_state':
        return Promise.resolve(this.state());
      case 'set_stats_source':
        return this.choose(args);
      case 'store_provider_key':
        return this.store(args);
      case 'forget_provider_key':
        this.keptKey = null;
        this.keptIn = null;
        return Promise.resolve(this.state());
      case 'test_provider_key':
        return this.test(args);
      case 'fetch_stats':
        return this.fetch(args);
      default:
        return Promise.resolve(null);
    }
  }

  private choose(args: Record<string, unknown>): Promise<unknown> {
    const { source, serviceUrl } = args;
    if (source !== 'provider' && source !== 'service') return refuse('Source inconnue.');
    if (serviceUrl !== undefined) {
      if (source !== 'service' || typeof serviceUrl !== 'string') return refuse('Adresse refusée.');
      if (!/^https?:\/\/[^/\s]+(\/\S*)?$/.test(serviceUrl)) {
        return refuse('L’adresse du service doit commencer par http:// ou https://.');
      }
      this.serviceUrl = serviceUrl;
    }
    this.source = source;
    return Promise.resolve(this.state());
  }

  private store(args: Record<string, unknown>): Promise<unknown> {
    const { key, allowPrivateFile } = args;
    if (typeof key !== 'string' || !/^[\x21-\x7e]{8,128}$/.test(key)) return refuse(KEY_TEXT);
    if (this.keyring === 'unavailable') {
      if (allowPrivateFile !== true) return refuse(NO_KEYRING);
      this.keptIn = 'private-file';
    } else {
      this.keptIn = this.keyring === 'available' ? 'keyring' : 'credential-manager';
    }
    this.keptKey = key;
    return Promise.resolve(this.state());
  }

  private test(args: Record<string, unknown>): Promise<unknown> {
    const key = typeof args.key === 'string' ? args.key : this.keptKey;
    if (key === null) return refuse(NO_KEY);
    const verdict = this.options.verdicts?.[key];
    if (verdict) return Promise.resolve(verdict);
    return Promise.resolve(
      key === GOOD_KEY
        ? { outcome: 'accepted', message: 'Clé acceptée par fortnite-api.com.' }
        : {
            outcome: 'refused',
            message:
              'Clé API invalide ou non autorisée. Ouvrez Réglages et vérifiez votre clé fortnite-api.com.',
          },
    );
  }

  private fetch(args: Record<string, unknown>): Promise<unknown> {
    if (this.source === 'provider' && !this.environmentOverride && this.keptKey === null) {
      return refuse(NO_KEY);
    }
    const name = String(args.username);
    const answer = this.options.answers?.[name];
    return answer === undefined ? refuse('Profil Epic introuvable') : Promise.resolve(answer);
  }
}
