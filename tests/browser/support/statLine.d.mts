import type { StatLine } from '../../../page/logic/types.ts';

export function line(
  kills: number,
  wins: number,
  matches: number,
  minutesPlayed: number,
  extra?: Partial<StatLine>,
): StatLine;
