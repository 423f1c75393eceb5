/**
 * Writing and reading the user's files. Inside the host the native save and open dialogs do it
 * (the host's own commands); in an ordinary browser a download and a file picker stand in.
 */
import type { HostBridge } from './bridge.ts';
import { MAX_TRANSFER_TEXT, TOO_LARGE_EXPORT_MESSAGE } from './transfer.ts';

export const SAVE_FILE_COMMAND = 'save_file';
export const OPEN_FILE_COMMAND = 'open_file';
export const SAVE_IMAGE_COMMAND = 'save_image';

/** A file for the user to keep: its suggested name and its text. */
export interface ExportFile {
  name: string;
  text: string;
}

export type FileKind = 'json' | 'csv';

/** The host's bridge, or none in an ordinary browser. */
type MaybeBridge = HostBridge | null | undefined;

const MIME: Record<FileKind, string> = {
  json: 'application/json',
  csv: 'text/csv;charset=utf-8',
};

/**
 * Through the host's save dialog when there is one: true once written, false when the user
 * cancelled, a rejection with the host's text when it refused. Elsewhere a download, always true.
 */
async function saveFile(
  bridge: MaybeBridge,
  name: string,
  ask: (host: HostBridge) => Promise<unknown>,
  contents: () => Blob,
): Promise<boolean> {
  if (bridge) return (await ask(bridge)) === true;
  download(contents(), name);
  return true;
}

/** True once written, false when the user cancelled. A host refusal rejects with its text. */
export function saveTextFile(
  bridge: MaybeBridge,
  file: ExportFile,
  kind: FileKind,
): Promise<boolean> {
  return saveFile(
    bridge,
    file.name,
    (host) => host.invoke(SAVE_FILE_COMMAND, { name: file.name, text: file.text, kind }),
    () => new Blob([file.text], { type: MIME[kind] }),
  );
}

/** Outside the host, the browser's own download stands in for the save dialog. */
function download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
  } finally {
    // The download has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/** Bytes as base64, the form in which they cross the bridge's JSON. */
export function base64Of(bytes: Uint8Array): string {
  const CHUNK = 0x8000;
  let binary = '';
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  }
  return btoa(binary);
}

/** A PNG picture through the save dialog: true once written, false when the user cancelled. */
export function saveImageFile(bridge: MaybeBridge, name: string, png: Blob): Promise<boolean> {
  return saveFile(
    bridge,
    name,
    async (host) =>
      host.invoke(SAVE_IMAGE_COMMAND, {
        name,
        data: base64Of(new Uint8Array(await png.arrayBuffer())),
      }),
    () => png,
  );
}

/** The chosen file's text, or null when the user cancelled. */
export async function openTextFile(bridge: MaybeBridge): Promise<string | null> {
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
