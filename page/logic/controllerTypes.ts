/**
 * What the controller offers the views and what it is made from: its state, its operations and
 * the outside world it takes (storage, the host's bridge, the clock).
 */
import type { HostBridge } from './bridge.ts';
import type { ExportFile, FileKind } from './files.ts';
import type { Notice } from './notices.ts';
import type { StatsSourceModel } from './statsSource.ts';
import type { TextStorage } from './store.ts';
import type { Timers } from './timers.ts';
import type { Platform, StoreRecord } from './types.ts';

/** A question put to the user before something from outside is added to the history. */
export interface Proposal {
  eyebrow: string;
  title: string;
  text: string;
  confirmLabel: string;
  /** Adds what was asked about, to the record as it is by then. */
  accept(): ImportOutcome;
  /** What the settings say when the user declines. */
  declinedMessage: string;
}

export interface ImportOutcome {
  /** Something was added and saved. */
  ok: boolean;
  message: string;
  /** Nothing has been saved yet: the user is asked first. */
  proposal?: Proposal;
}

export interface ControllerState {
  record: StoreRecord;
  /** At least one refresh is running. */
  busy: boolean;
  /** The dashboard's alert, as a value; null means none. */
  notice: Notice | null;
  /** The alert's text; '' means none. */
  error: string;
  selectedProfileId: string | null;
  /** A backup the user may restore, shown in the alert with its date (fr-FR). */
  restoreOffer: { date: string } | null;
}

export interface Controller {
  /** The same object until something changes. */
  getState(): ControllerState;
  subscribe(listener: () => void): () => void;
  /** Saves the loaded record, schedules the update check, refreshes the selection, arms the timer. */
  start(): void;
  /** Cancels the update delay and the refresh timer; start() may arm them again. */
  dispose(): void;
  refresh(): Promise<void>;
  dismissError(): void;
  selectProfile(id: string | null): void;
  /**
   * Trims the name; a blank one is refused with false and nothing changes. Whether the player is
   * followed already is for the first answer to tell: a name may have passed to someone else.
   */
  addProfile(epicName: string, platform?: Platform): boolean;
  deleteProfile(id: string): void;
  setAutoRefreshMinutes(minutes: number): void;
  /** Whether refreshes come sooner while the player is in a session (stored). */
  setFastRefreshWhilePlaying(on: boolean): void;
  /**
   * Refreshes these profiles one after the other, each as a refresh of the selected profile
   * would be; unknown ids are skipped.
   */
  refreshProfiles(ids: readonly string[]): Promise<void>;
  /** Turns the desktop notifications of rank changes on or off. */
  setRankAlerts(on: boolean): void;
  /** The whole record as an export file. */
  exportHistory(): ExportFile;
  /** The profile's history as a CSV file, or undefined for an unknown profile. */
  exportProfileCsv(profileId: string): ExportFile | undefined;
  /** Merges an export file's text into the record; a refused file changes nothing. */
  importHistory(text: string): ImportOutcome;
  /** Merges the offered backup into the record, on the user's word only. */
  restoreBackup(): void;
  dismissRestoreOffer(): void;
  /** Whether the host keeps backups that the settings may offer to restore. */
  keepsBackups(): boolean;
  /** The question to ask before today's backup is merged into the record, or why there is none. */
  restoreTodaysBackup(): Promise<ImportOutcome>;
  /** Lets the user keep the file: true once written, false when they cancelled. */
  saveFile(file: ExportFile, kind: FileKind): Promise<boolean>;
  /** The text of a file the user picks, or null when they cancelled. */
  openFile(): Promise<string | null>;
  /** Lets the user keep a PNG picture: true once written, false when they cancelled. */
  saveImage(name: string, png: Blob): Promise<boolean>;
  /** Where statistics come from; no refresh is attempted while nothing usable is chosen. */
  readonly statsSource: StatsSourceModel;
}

export interface ControllerDeps {
  storage: TextStorage | undefined;
  /** The host's bridge; null runs the page as in an ordinary browser. */
  bridge: HostBridge | null;
  fetch: typeof globalThis.fetch;
  /** Milliseconds since the epoch. */
  now: () => number;
  randomUUID: () => string;
  backendBaseUrl: string;
  timers: Timers;
  /** Made from the bridge when not given. */
  statsSource?: StatsSourceModel;
}
