/**
 * What the dashboard's alert says, as values the controller can reason about (which ones a
 * refresh may wipe, which one a restore left), and the one place their French texts are made.
 */
import { REFRESH_FAILED_MESSAGE } from './normalize.ts';
import { MAX_SNAPSHOTS, SNAPSHOT_REFUSED_MESSAGE, STORAGE_FULL_MESSAGE } from './store.ts';
import { REFUSED_NAME_MESSAGE } from './accounts.ts';
import { mergeSummaryText, type MergeSummary } from './transfer.ts';

export { REFRESH_FAILED_MESSAGE };
export const SAVE_FAILED_MESSAGE =
  'Impossible d’enregistrer l’historique : le stockage local refuse l’écriture, même après la suppression des relevés les plus anciens. Exportez l’historique depuis les réglages pour ne rien perdre.';
export const HISTORY_THINNED_MESSAGE = `L’historique a atteint ${MAX_SNAPSHOTS.toLocaleString('fr-FR')} relevés : pour en garder toute la durée, les relevés anciens ont été espacés (un par jour au-delà de 90 jours, un par semaine au-delà d’un an). Le premier relevé de chaque profil est conservé.`;
export const RESTORED_MESSAGE = 'Sauvegarde restaurée.';
export const OTHER_ACCOUNT_MESSAGE =
  'Le serveur a renvoyé les statistiques d’un autre compte : rien n’a été enregistré.';
export const IMPORT_FULL_MESSAGE =
  'Le stockage local n’a pas la place pour cet ajout : rien n’a été ajouté, l’historique est conservé.';
export const IMPORT_SAVE_FAILED_MESSAGE =
  'Cet ajout n’a pas pu être enregistré : rien n’a été ajouté, l’historique est conservé.';
export const PROFILES_TOO_LARGE_MESSAGE =
  'Les profils à ajouter ne tiennent pas dans la place restante du stockage local : rien n’a été ajouté.';
export const HISTORY_CHANGED_MESSAGE =
  'L’historique a changé pendant la question : rien n’a été ajouté. Recommencez pour voir ce qui tient encore.';
export const IMPORT_DECLINED_MESSAGE = 'Import annulé : rien n’a été importé.';
export const RESTORE_DECLINED_MESSAGE = 'Restauration annulée : l’historique est inchangé.';
export const NO_TODAYS_BACKUP_MESSAGE = 'Aucune sauvegarde d’aujourd’hui n’est disponible.';
export const NOTHING_TO_RESTORE_MESSAGE =
  'La sauvegarde du jour ne contient rien qui manque à l’historique actuel.';

export function restoreOfferMessage(date: string): string {
  return `Aucun historique n’a été trouvé, mais une sauvegarde du ${date} existe. Voulez-vous la restaurer ?`;
}

/** Why a merged record from outside (an import, a backup) was not saved. */
export type MergeRefusal = 'profiles-too-large' | 'no-room' | 'save-failed';

export type Notice =
  /** The stored record could not be read; it was set aside under the key, or left in place. */
  | { kind: 'damaged-record'; setAsideKey: string | undefined }
  | { kind: 'save-failed' }
  /** The oldest snapshots were dropped to make room; told once a run. */
  | { kind: 'storage-full' }
  | { kind: 'snapshot-refused' }
  /** The history reached its cap and old snapshots were spaced out; told once. */
  | { kind: 'history-thinned' }
  /** An answer named the account with a name no player can have: nothing of it was kept. */
  | { kind: 'name-refused' }
  | { kind: 'other-account' }
  /** About the player a profile follows: renamed, or already followed under another profile. */
  | { kind: 'account'; text: string }
  /** The host's or the backend's own text; '' when it had none. */
  | { kind: 'refresh-failed'; reason: string }
  /** The offered backup merged; `leftOut` says what did not fit, when anything did not. */
  | { kind: 'restored'; leftOut?: MergeSummary }
  | { kind: 'restore-refused'; refusal: MergeRefusal };

/** How a notice is shown: information (all went as it should, here is what changed) or a failure. */
export type NoticeTone = 'info' | 'error';

export function noticeTone(notice: Notice | null): NoticeTone {
  switch (notice?.kind) {
    case 'account':
    case 'history-thinned':
    case 'restored':
      return 'info';
    default:
      return 'error';
  }
}

/** Notices about the user's data: a refresh starting must not wipe them before they are read. */
export function isAboutData(notice: Notice): boolean {
  switch (notice.kind) {
    case 'damaged-record':
    case 'save-failed':
    case 'storage-full':
    case 'history-thinned':
    case 'restored':
    case 'restore-refused':
    case 'account':
      return true;
    default:
      return false;
  }
}

/** What the alert says when the stored record could not be read and was replaced. */
export function damagedRecordMessage(setAsideKey: string | undefined): string {
  return setAsideKey === undefined
    ? 'L’historique enregistré est endommagé et n’a pas pu être mis de côté : il reste en place tant que vous ne modifiez rien.'
    : `L’historique enregistré était endommagé : il a été mis de côté dans le stockage local de Velkor, sous la clé « ${setAsideKey} », et Velkor repart d’un historique vide.`;
}

export function mergeRefusalText(refusal: MergeRefusal): string {
  switch (refusal) {
    case 'profiles-too-large':
      return PROFILES_TOO_LARGE_MESSAGE;
    case 'no-room':
      return IMPORT_FULL_MESSAGE;
    case 'save-failed':
      return IMPORT_SAVE_FAILED_MESSAGE;
  }
}

export function noticeText(notice: Notice): string {
  switch (notice.kind) {
    case 'damaged-record':
      return damagedRecordMessage(notice.setAsideKey);
    case 'save-failed':
      return SAVE_FAILED_MESSAGE;
    case 'storage-full':
      return STORAGE_FULL_MESSAGE;
    case 'snapshot-refused':
      return SNAPSHOT_REFUSED_MESSAGE;
    case 'history-thinned':
      return HISTORY_THINNED_MESSAGE;
    case 'name-refused':
      return REFUSED_NAME_MESSAGE;
    case 'other-account':
      return OTHER_ACCOUNT_MESSAGE;
    case 'account':
      return notice.text;
    case 'refresh-failed':
      return notice.reason || REFRESH_FAILED_MESSAGE;
    case 'restored':
      return notice.leftOut
        ? mergeSummaryText(notice.leftOut, 'Sauvegarde restaurée')
        : RESTORED_MESSAGE;
    case 'restore-refused':
      return mergeRefusalText(notice.refusal);
  }
}

/** A failed refresh's notice; a failure never shows as an empty alert. */
export function refreshFailed(failure: unknown): Notice {
  let reason = '';
  if (failure instanceof Error) reason = failure.message;
  else if (typeof failure === 'string') reason = failure;
  return { kind: 'refresh-failed', reason };
}
