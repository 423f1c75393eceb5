// Labels and icons of the game modes, the sidebar groups, the periods and the refresh intervals.
import {
  ChartColumn,
  Crosshair,
  Gamepad2,
  RefreshCw,
  Shield,
  Swords,
  Trophy,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { AUTO_REFRESH_CHOICES } from '../logic/store';
import type { BaseMode } from '../logic/session';
import type { ModeKey, PeriodKey } from '../logic/types';

export interface ModeEntry {
  label: string;
  icon: LucideIcon;
}

export const MODE_CATALOGUE: Readonly<Record<ModeKey, ModeEntry>> = {
  all: { label: 'Vue globale', icon: ChartColumn },
  solo: { label: 'Solo', icon: Crosshair },
  duo: { label: 'Duos', icon: Users },
  trio: { label: 'Trios', icon: Users },
  squad: { label: 'Squads', icon: Shield },
  zeroBuild: { label: 'Vue d’ensemble', icon: Swords },
  zeroBuildSolo: { label: 'Solo', icon: Crosshair },
  zeroBuildDuo: { label: 'Duos', icon: Users },
  zeroBuildTrio: { label: 'Trios', icon: Users },
  zeroBuildSquad: { label: 'Squads', icon: Shield },
  reload: { label: 'Vue d’ensemble', icon: RefreshCw },
  reloadSolo: { label: 'Solo', icon: Crosshair },
  reloadDuo: { label: 'Duos', icon: Users },
  reloadTrio: { label: 'Trios', icon: Users },
  reloadSquad: { label: 'Squads', icon: Shield },
  fortniteOg: { label: 'Vue d’ensemble', icon: Gamepad2 },
  fortniteOgSolo: { label: 'Solo', icon: Crosshair },
  fortniteOgDuo: { label: 'Duos', icon: Users },
  fortniteOgTrio: { label: 'Trios', icon: Users },
  fortniteOgSquad: { label: 'Squads', icon: Shield },
  ranked: { label: 'Classement', icon: Trophy },
};

export type GroupKey = 'br' | 'zero' | 'reload' | 'og' | 'ranked';

export interface ModeGroup {
  key: GroupKey;
  label: string;
  icon: LucideIcon;
  modes: readonly ModeKey[];
}

export const MODE_GROUPS: readonly ModeGroup[] = [
  { key: 'br', label: 'Battle Royale', icon: Crosshair, modes: ['solo', 'duo', 'trio', 'squad'] },
  {
    key: 'zero',
    label: 'Zéro construction',
    icon: Swords,
    modes: ['zeroBuild', 'zeroBuildSolo', 'zeroBuildDuo', 'zeroBuildTrio', 'zeroBuildSquad'],
  },
  {
    key: 'reload',
    label: 'Reload',
    icon: RefreshCw,
    modes: ['reload', 'reloadSolo', 'reloadDuo', 'reloadTrio', 'reloadSquad'],
  },
  {
    key: 'og',
    label: 'Fortnite OG',
    icon: Gamepad2,
    modes: ['fortniteOg', 'fortniteOgSolo', 'fortniteOgDuo', 'fortniteOgTrio', 'fortniteOgSquad'],
  },
  { key: 'ranked', label: 'Classé', icon: Trophy, modes: ['ranked'] },
];

export type ExpandedGroups = Readonly<Record<GroupKey, boolean>>;

export const INITIAL_EXPANDED_GROUPS: ExpandedGroups = {
  br: true,
  zero: false,
  reload: false,
  og: false,
  ranked: false,
};

export const PERIOD_LABELS: readonly { key: PeriodKey; label: string }[] = [
  { key: 'today', label: 'Aujourd’hui' },
  { key: 'week', label: 'Semaine' },
  { key: 'month', label: 'Mois' },
  { key: 'quarter', label: '3 mois' },
  { key: 'year', label: '1 an' },
  { key: 'all', label: 'Total' },
];

const INTERVAL_LABELS: Readonly<Record<number, string>> = {
  0: 'Désactivée',
  5: 'Toutes les 5 minutes',
  15: 'Toutes les 15 minutes',
  30: 'Toutes les 30 minutes',
  60: 'Toutes les heures',
};

/** The intervals the store accepts, each with its label, in the store's order. */
export const INTERVAL_CHOICES: readonly { minutes: number; label: string }[] =
  AUTO_REFRESH_CHOICES.map((minutes) => ({
    minutes,
    label: INTERVAL_LABELS[minutes] ?? `Toutes les ${minutes} minutes`,
  }));

/** OG modes have no figures of their own yet, so their empty state offers no action. */
export function isOgMode(mode: ModeKey): boolean {
  return mode.startsWith('fortniteOg');
}

/**
 * How the journal names the modes whose matches it counts: the team sizes of Battle Royale by
 * their own label, the other families by their group's, as one line stands for the whole family.
 */
export const JOURNAL_MODE_LABELS: Readonly<Record<BaseMode, string>> = {
  solo: 'Solo',
  duo: 'Duos',
  trio: 'Trios',
  squad: 'Squads',
  zeroBuild: 'Zéro construction',
  reload: 'Reload',
  fortniteOg: 'Fortnite OG',
  ranked: 'Classé',
};

/** The content area's views, in the order the sidebar lists them. */
export type ViewKey = 'dashboard' | 'session' | 'compare';

export const VIEW_LABELS: readonly { key: ViewKey; label: string }[] = [
  { key: 'dashboard', label: 'Tableau de bord' },
  { key: 'session', label: 'Session' },
  { key: 'compare', label: 'Comparer' },
];
