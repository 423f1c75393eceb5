// What the page says about the statistics source and the player's key.
import {
  KEY_PLACE_TEXTS,
  type KeyPlace,
  type KeyTest,
  type KeyTestOutcome,
  type StatsSourceState,
} from '../logic/statsSource';

export const SOURCE_SECTION_TITLE = 'Source des statistiques';
export const PROVIDER_CHOICE_LABEL = 'Ma clé fortnite-api.com';
export const SERVICE_CHOICE_LABEL = 'Un service Velkor';
export const SERVICE_ROAD_LABEL = 'J’utilise un service Velkor';
export const SERVICE_SENTENCE = 'Les clés API sont sécurisées sur le backend privé.';
export const DASHBOARD_LINK_LABEL = 'Obtenir une clé sur fortnite-api.com';
export const PASTE_FIRST_MESSAGE = 'Collez d’abord votre clé fortnite-api.com.';
export const PASTE_BY_HAND_MESSAGE =
  'Velkor n’a pas accès au presse-papiers : collez la clé dans le champ avec Ctrl+V.';
export const FORGOTTEN_MESSAGE = 'Clé oubliée : Velkor n’en garde plus aucune.';
export const PRIVATE_FILE_OFFER_LABEL =
  'Garder la clé dans un fichier privé de votre dossier Velkor, lisible par vous seul';
export const NOT_GIVEN_NOTE = 'Non fourni par votre clé';
export const NOT_GIVEN_TITLE = 'Non fourni par la clé fortnite-api.com';

export const OUTCOME_TITLES: Readonly<Record<KeyTestOutcome, string>> = {
  accepted: 'Clé acceptée',
  refused: 'Clé refusée',
  unreachable: 'fortnite-api.com injoignable',
  'rate-limited': 'Trop de requêtes',
};

const OUTCOME_FALLBACKS: Readonly<Record<KeyTestOutcome, string>> = {
  accepted: 'fortnite-api.com a accepté la clé.',
  refused: 'fortnite-api.com a refusé la clé : vérifiez-la sur votre tableau de bord.',
  unreachable: 'fortnite-api.com ne répond pas. Vérifiez votre connexion puis réessayez.',
  'rate-limited': 'fortnite-api.com limite les requêtes pour le moment.',
};

/** The host's sentence for a test; the page's own when it sent none. */
export function keyTestText(test: KeyTest): string {
  if (test.message !== '') return test.message;
  const fallback = OUTCOME_FALLBACKS[test.outcome];
  return test.retryAfterSeconds === undefined
    ? fallback
    : `${fallback} Réessayez dans ${test.retryAfterSeconds} s.`;
}

/** Where a new key would be kept: the system's keeper, or the private file once agreed to. */
export function placeForNewKey(
  state: StatsSourceState,
  allowPrivateFile: boolean,
): KeyPlace | null {
  if (state.keyring === 'not-applicable') return 'credential-manager';
  if (state.keyring === 'available') return 'keyring';
  return allowPrivateFile ? 'private-file' : null;
}

/** The one line about getting a key and where Velkor keeps it. */
export function keyPlaceLine(state: StatsSourceState, allowPrivateFile: boolean): string {
  const place = state.key.kept ? state.key.place : placeForNewKey(state, allowPrivateFile);
  const getting = 'Une clé gratuite s’obtient avec un compte Discord.';
  if (place === null) {
    return `${getting} Aucun trousseau ne répond dans cette session : Velkor ne peut garder la clé que dans un fichier privé de votre dossier Velkor, si vous l’acceptez.`;
  }
  return `${getting} Velkor la garde ${KEY_PLACE_TEXTS[place]}.`;
}

/** Whether a key is kept, where, and its last four characters: all the page knows of it. */
export function keptKeyText(state: StatsSourceState): string {
  const { key } = state;
  if (!key.kept) return 'Aucune clé enregistrée.';
  const where = key.place ? ` ${KEY_PLACE_TEXTS[key.place]}` : '';
  const ending = key.lastFour ? ` · se termine par ${key.lastFour}` : '';
  return `Clé enregistrée${where}${ending}`;
}

export function keptMessage(place: KeyPlace | null): string {
  return place
    ? `Clé acceptée et enregistrée ${KEY_PLACE_TEXTS[place]}.`
    : 'Clé acceptée et enregistrée.';
}
