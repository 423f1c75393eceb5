import { useCallback, useMemo, useState } from 'react';
import type { Controller, ImportOutcome, Proposal } from '../logic/controller';
import type { Confirmation, HistoryTransfer } from './Dialogs';
import { fileFailureText } from '../logic/files';

export const EXPORTED_MESSAGE = 'Historique exporté.';
export const CSV_EXPORTED_MESSAGE = 'Tableau CSV exporté.';

/** The settings dialog's export and import buttons, with the line saying how the last one went. */
export function useHistoryTransfer(
  controller: Controller,
  profileId: string | null,
): HistoryTransfer {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const [proposal, setProposal] = useState<Proposal | null>(null);

  /** The outcome's message, or its question held until the user answers. */
  const take = useCallback((outcome: ImportOutcome): string | undefined => {
    if (!outcome.proposal) return outcome.message;
    setProposal(outcome.proposal);
    return '';
  }, []);

  const run = useCallback(async (step: () => Promise<string | undefined>) => {
    setBusy(true);
    try {
      const text = await step();
      if (text !== undefined) setStatus(text);
    } catch (failure) {
      setStatus(fileFailureText(failure));
    } finally {
      setBusy(false);
    }
  }, []);

  const onExport = useCallback(() => {
    void run(async () =>
      (await controller.saveFile(controller.exportHistory(), 'json'))
        ? EXPORTED_MESSAGE
        : undefined,
    );
  }, [controller, run]);

  const onImport = useCallback(() => {
    void run(async () => {
      const text = await controller.openFile();
      return text === null ? undefined : take(controller.importHistory(text));
    });
  }, [controller, run, take]);

  const onRestoreToday = useCallback(() => {
    void run(async () => take(await controller.restoreTodaysBackup()));
  }, [controller, run, take]);

  const question = useMemo((): Confirmation | null => {
    if (!proposal) return null;
    return {
      eyebrow: proposal.eyebrow,
      title: proposal.title,
      text: proposal.text,
      confirmLabel: proposal.confirmLabel,
      onConfirm: () => {
        setProposal(null);
        setStatus(take(proposal.accept()) ?? '');
      },
      onCancel: () => {
        setProposal(null);
        setStatus(proposal.declinedMessage);
      },
    };
  }, [proposal, take]);

  const onExportCsv = useCallback(() => {
    const file = profileId === null ? undefined : controller.exportProfileCsv(profileId);
    if (!file) return;
    void run(async () =>
      (await controller.saveFile(file, 'csv')) ? CSV_EXPORTED_MESSAGE : undefined,
    );
  }, [controller, profileId, run]);

  return useMemo(
    () => ({
      onExport,
      onImport,
      onExportCsv: profileId === null ? undefined : onExportCsv,
      busy,
      status,
      question,
      // Only the host keeps backups; the button stays in place whether or not one is there
      // today, and says so when pressed.
      onRestoreToday: controller.keepsBackups() ? onRestoreToday : undefined,
    }),
    [
      onExport,
      onImport,
      onExportCsv,
      profileId,
      busy,
      status,
      question,
      controller,
      onRestoreToday,
    ],
  );
}
