import type { ModeKey } from '../logic/types';
import { isOgMode } from './catalogue';

export type EmptyStateAction = 'refresh' | 'add-profile' | null;

export interface EmptyStateContent {
  title: string;
  text: string;
  action: EmptyStateAction;
}

interface EmptyStateInputs {
  buildingHistory: boolean;
  mode: ModeKey;
  hasProfile: boolean;
  /** The source in force gives no figures for this mode. */
  notGiven?: boolean;
}

/** The first row whose condition holds gives the words; the button depends only on the mode. */
export function emptyStateContent({
  buildingHistory,
  mode,
  hasProfile,
  notGiven = false,
}: EmptyStateInputs): EmptyStateContent {
  if (notGiven) {
    return {
      title: 'Mode non fourni par cette source',
      text: 'Votre clé fortnite-api.com donne les modes Battle Royale par équipe. Pour les autres modes, choisissez un service Velkor dans Réglages.',
      action: null,
    };
  }
  const og = isOgMode(mode);
  const action: EmptyStateAction = og ? null : hasProfile ? 'refresh' : 'add-profile';
  if (buildingHistory) {
    return {
      title: 'Historique en cours de création',
      text: 'Velkor a besoin d’un relevé antérieur au début de cette période pour calculer une différence fiable.',
      action,
    };
  }
  if (og) {
    return {
      title: 'Fortnite OG · Bientôt disponible',
      text: 'L’affichage s’activera automatiquement quand des statistiques Fortnite OG distinctes seront fournies.',
      action,
    };
  }
  if (hasProfile) {
    return {
      title: 'Aucune statistique pour ce mode',
      text: 'Aucune statistique n’est encore disponible pour ce mode sur ce profil.',
      action,
    };
  }
  return {
    title: 'Ajoutez votre premier profil',
    text: 'Velkor conserve les profils et l’historique uniquement sur cet appareil.',
    action,
  };
}
