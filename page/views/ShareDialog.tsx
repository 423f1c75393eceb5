import { Copy, ImageDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { fileFailureText } from '../logic/files';
import { IconButton, TransferStatus } from './DialogControls';
import { ModalFrame } from './ModalFrame';
import { cardPng, drawShareCard, loadCardFaces, type ShareCardContent } from './shareCard';

export const SAVED_TEXT = 'Image enregistrée.';
export const COPIED_TEXT = 'Image copiée dans le presse-papiers.';
export const COPY_FAILED_TEXT =
  'Le presse-papiers refuse les images ici : enregistrez l’image pour la partager.';

interface ShareDialogProps {
  content: ShareCardContent;
  fileName: string;
  /** True once written, false when the user cancelled; a refusal rejects with its text. */
  onSave: (name: string, png: Blob) => Promise<boolean>;
  onClose: () => void;
}

/** The picture of what the dashboard shows, to save as a file or copy for a message. */
export function ShareDialog({ content, fileName, onSave, onClose }: ShareDialogProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');

  useEffect(() => {
    let live = true;
    void loadCardFaces().then(() => {
      if (!live || !canvas.current) return;
      drawShareCard(canvas.current, content);
      setReady(true);
    });
    return () => {
      live = false;
    };
  }, [content]);

  async function run(work: (png: Blob) => Promise<string>, failed: (error: unknown) => string) {
    if (!canvas.current) return;
    setBusy(true);
    try {
      setStatus(await work(await cardPng(canvas.current)));
    } catch (error) {
      setStatus(failed(error));
    } finally {
      setBusy(false);
    }
  }

  const save = () =>
    run(async (png) => ((await onSave(fileName, png)) ? SAVED_TEXT : ''), fileFailureText);
  const copy = () =>
    run(
      async (png) => {
        await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
        return COPIED_TEXT;
      },
      () => COPY_FAILED_TEXT,
    );

  return (
    <ModalFrame
      className="share-dialog"
      eyebrow="PARTAGER"
      title="Image à partager"
      titleId="share-title"
      onClose={onClose}
    >
      <p>
        L’image reprend le nom, le mode, la période, les quatre chiffres et la courbe affichés, rien
        d’autre.
      </p>
      <canvas
        ref={canvas}
        className="share-preview"
        role="img"
        aria-label={`${content.name} · ${content.modeLabel} · ${content.periodLabel}`}
      />
      <div className="confirm-actions">
        <IconButton
          icon={Copy}
          label="Copier l’image"
          disabled={!ready || busy}
          onClick={() => void copy()}
        />
        <IconButton
          icon={ImageDown}
          label="Enregistrer l’image"
          primary
          disabled={!ready || busy}
          onClick={() => void save()}
        />
      </div>
      <TransferStatus text={status} />
    </ModalFrame>
  );
}
