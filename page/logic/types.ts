/** The game modes a snapshot can hold a line for, in the order the sidebar lists them. */
export const MODE_KEYS = [
  'all',
  'solo',
  'duo',
  'trio',
  'squad',
  'zeroBuild',
  'zeroBuildSolo',
  'zeroBuildDuo',
  'zeroBuildTrio',
  'zeroBuildSquad',
  'reload',
  'reloadSolo',
  'reloadDuo',
  'reloadTrio',
  'reloadSquad',
  'fortniteOg',
  'fortniteOgSolo',
  'fortniteOgDuo',
  'fortniteOgTrio',
  'fortniteOgSquad',
  'ranked',
] as const;

export type ModeKey = (typeof MODE_KEYS)[number];

/**
 * The modes whose lines add up to the computed total. Family team lines are left out so that a
 * match is never counted twice (once in `zeroBuildDuo`, once in `zeroBuild`).
 */
export const BASE_MODES = [
  'solo',
  'duo',
  'trio',
  'squad',
  'zeroBuild',
  'reload',
  'fortniteOg',
  'ranked',
] as const satisfies readonly ModeKey[];

export const PERIOD_KEYS = ['today', 'week', 'month', 'quarter', 'year', 'all'] as const;

export type PeriodKey = (typeof PERIOD_KEYS)[number];

/** Length of each rolling period in days; `all` has no bound. */
export const PERIOD_DAYS: Readonly<Record<PeriodKey, number | null>> = {
  today: 1,
  week: 7,
  month: 31,
  quarter: 92,
  year: 366,
  all: null,
};

export const DAY_MS = 86_400_000;

export interface StatLine {
  kills: number;
  wins: number;
  matches: number;
  kd: number;
  /** Percent, 0 to 100. */
  winRate: number;
  minutesPlayed: number;
  /** 0 when the backend gave none. */
  avgPlacement: number;
  /** 0 when the backend gave none. */
  avgDamage: number;
  rank?: string;
}

export type ModeLines = Partial<Record<ModeKey, StatLine>>;

export interface Snapshot {
  id: string;
  profileId: string;
  /** ISO 8601 UTC with milliseconds. */
  capturedAt: string;
  modes: ModeLines;
  /**
   * Came from a file (an import or a restored backup) rather than from a refresh here: such
   * snapshots make room before the user's own when the history is full.
   */
  imported?: true;
}

/** Where a name is looked up: Epic Games, PlayStation Network or Xbox network. */
export type Platform = 'epic' | 'psn' | 'xbl';

export interface Profile {
  id: string;
  epicName: string;
  createdAt: string;
  lastRefresh?: string;
  /**
   * The Epic account id (32 hexadecimal digits) of the profile's first answer that was stored;
   * an answer for another account is refused from then on. Absent until then.
   */
  accountId?: string;
  /**
   * Where the name was added: a PlayStation or Xbox name until the account is known. Absent for
   * an Epic name, as in every record of earlier versions.
   */
  platform?: Platform;
}

export interface StoreRecord {
  profiles: readonly Profile[];
  /** In the order they were appended, over all profiles. */
  snapshots: readonly Snapshot[];
  /** 0 means off. */
  autoRefreshMinutes: number;
  /**
   * Whether refreshes come sooner while the player is in a session. Absent in records written
   * before the choice existed, which means yes.
   */
  fastRefreshWhilePlaying?: boolean;
  /** false once the user turned the desktop notifications of rank changes off. */
  rankAlerts?: boolean;
  /**
   * When the history, full, first had old snapshots spaced out; absent until then. The user is
   * told when it appears.
   */
  historyThinnedAt?: string;
  /** Members written by other versions are carried along untouched. */
  [member: string]: unknown;
}

export interface ChartPoint {
  label: string;
  kd: number;
}
