/** Answers shaped like the ones the statistics backend sends, and a few storage doubles. */
import { ZERO_LINE } from '../../../page/logic/normalize.ts';
import type { TextStorage } from '../../../page/logic/store.ts';
import type { ModeLines, Snapshot, StatLine } from '../../../page/logic/types.ts';

/** Per-mode objects under data.stats.all, as a Fortnite stats provider nests them. */
export const nestedAnswer = {
  status: 200,
  data: {
    account: { id: '4735ce9132924caf8a5b17789b40f79c', name: 'Brakko' },
    stats: {
      all: {
        overall: {
          kills: 1520,
          wins: 48,
          matches: 610,
          kd: 2.71,
          winRate: 7.87,
          minutesPlayed: 9120,
          deaths: 562,
          top3: 120,
        },
        solo: {
          kills: 700,
          wins: 20,
          matches: 300,
          kd: null,
          winRate: null,
          minutesPlayed: 4000,
          deaths: 280,
          top3: null,
        },
        duo: {
          kills: 820,
          wins: 28,
          matches: 310,
          kd: 2.91,
          winRate: 9.03,
          minutesPlayed: null,
          deaths: 282,
          top3: 61,
        },
        squad: null,
      },
    },
  },
};

/** Epic's own counter names: input, playlist and statistic folded into one member name. */
export const flatAnswer = {
  stats: {
    br_kills_keyboardmouse_m0_playlist_defaultsolo: 120,
    br_placetop1_keyboardmouse_m0_playlist_defaultsolo: 6,
    br_matchesplayed_keyboardmouse_m0_playlist_defaultsolo: 80,
    br_minutesplayed_keyboardmouse_m0_playlist_defaultsolo: 900,
    br_score_keyboardmouse_m0_playlist_defaultsolo: 20345,
    br_lastmodified_keyboardmouse_m0_playlist_defaultsolo: 1765800000,
    br_kills_gamepad_m0_playlist_defaultduo: 40,
    br_matchesplayed_gamepad_m0_playlist_defaultduo: 30,
    br_kills_keyboardmouse_m0_playlist_nobuildbr_duo: 55,
    br_placetop1_keyboardmouse_m0_playlist_nobuildbr_duo: 3,
    br_matchesplayed_keyboardmouse_m0_playlist_nobuildbr_duo: 25,
    br_kills_keyboardmouse_m0_playlist_habanerosolo: 14,
    br_matchesplayed_keyboardmouse_m0_playlist_habanerosolo: 9,
    br_kills_keyboardmouse_m0_playlist_blastberry_squad: 33,
    br_placetop1_keyboardmouse_m0_playlist_blastberry_squad: 2,
    br_matchesplayed_keyboardmouse_m0_playlist_blastberry_squad: 12,
    br_kills_keyboardmouse_m0_playlist_figment_nobuildsolo: 8,
    br_matchesplayed_keyboardmouse_m0_playlist_figment_nobuildsolo: 4,
    br_kills_keyboardmouse_m0_playlist_figmentsquads: 5,
    br_matchesplayed_keyboardmouse_m0_playlist_figmentsquads: 0,
  },
};

/** Nested figures plus the ranked modes list the backend forwards from Epic. */
export const rankedAnswer = {
  data: { stats: { solo: { kills: 10, wins: 1, matches: 5 } } },
  ranked: {
    modes: [
      {
        rankingType: 'ranked-zb',
        currentDivision: { divisionName: 'Diamond 1' },
        promotionProgress: 0.3,
      },
      {
        rankingType: 'ranked-br-combined',
        currentDivision: { divisionName: 'Gold 2', id: 5 },
        promotionProgress: 45,
      },
    ],
  },
};

export function line(figures: Partial<StatLine> = {}): StatLine {
  return { ...ZERO_LINE, ...figures };
}

let counter = 0;

export function snapshot(
  profileId: string,
  capturedAt: string | number,
  modes: ModeLines,
): Snapshot {
  counter++;
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, '0')}`,
    profileId,
    capturedAt: new Date(capturedAt).toISOString(),
    modes,
  };
}

/** Local storage in memory; `limit` refuses texts past that many characters as browsers do. */
export class MemoryStorage implements TextStorage {
  readonly items = new Map<string, string>();
  writes = 0;

  constructor(
    private readonly limit = Infinity,
    private readonly refuse: (key: string) => Error | undefined = () => undefined,
  ) {}

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.writes++;
    const refusal = this.refuse(key);
    if (refusal) throw refusal;
    let used = value.length;
    for (const [other, text] of this.items) if (other !== key) used += text.length;
    if (used > this.limit) {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    this.items.set(key, value);
  }

  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/**
 * The nested answer as the backend gives it for one player: its own account, under the name it
 * was asked by. Two names are two accounts, as they are for the backend.
 */
export function answerFor(name: string): typeof nestedAnswer {
  let hash = 0;
  for (const char of name) hash = (hash * 31 + (char.codePointAt(0) ?? 0)) >>> 0;
  const id = hash.toString(16).padStart(8, '0').repeat(4);
  return { ...nestedAnswer, data: { ...nestedAnswer.data, account: { id, name } } };
}
