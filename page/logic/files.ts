/**
 * Writing and reading the user's files. Inside the host the native save and open dialogs do it
 * (the host's own commands); in an ordinary browser a download and a file picker stand in.
 */
import type { HostBridge } from './bridge.ts';
import { MAX_TRANSFER_TEXT, TOO_LARGE_EXPORT_MESSAGE } from './transfer.ts';

export const SAVE_FILE_COMMAND = 'save_file';
export const OPEN_FILE_COMMAND = 'open_file';

/** A file for the user to keep: its suggested name and its text. */
export interface ExportFile {
  name: string;
  text: string;
}

export type FileKind = 'json' | 'csv';

const MIME: Record<FileKind, string> = {
  json: 'application/json',
  csv: 'text/csv;charset=utf-8',
};

/** True once written, false when the user cancelled. A host refusal rejects with its text. */
export async function saveTextFile(
  bridge: HostBridge | null | undefined,
  file: ExportFile,
  kind: FileKind,
): Promise<boolean> {
  if (bridge) {
    const answer = await bridge.invoke(SAVE_FILE_COMMAND, {
      name: file.name,
      text: file.text,
      kind,
    });
    return answer === true;
  }
  const url = URL.createObjectURL(new Blob([file.text], { type: MIME[kind] }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name;
    link.click();
  } finally {
    // The download has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return true;
}

/** The chosen file's text, or null when the user cancelled. */
export async function openTextFile(bridge: HostBridge | null | undefined): Promise<string | null> {
  if (bridge) {
    const answer = await bridge.invoke(OPEN_FILE_COMMAND, { kind: 'json' });
    return typeof answer === 'string' ? answer : null;
  }
  const file = await pickFile();
  if (!file) return null;
  if (file.size > MAX_TRANSFER_TEXT) throw new Error(TOO_LARGE_EXPORT_MESSAGE);
  return file.text();
}

function pickFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.json,application/json';
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

/** The text of a failed file operation, for the dialog's status line. */
export function fileFailureText(failure: unknown): string {
  if (typeof failure === 'string' && failure) return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  return 'L’opération sur le fichier a échoué.';
}
