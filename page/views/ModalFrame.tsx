import { X } from 'lucide-react';
import { useRef, type FormEvent, type ReactNode, type RefObject } from 'react';
import { useDialogFocus } from './dialogFocus';

export const CLOSE_DIALOG_LABEL = 'Fermer la boîte de dialogue';

interface ModalFrameProps {
  /** 'alertdialog' for a question that needs an answer before anything more happens. */
  role?: 'dialog' | 'alertdialog';
  eyebrow: string;
  title: string;
  /** The title's element id, which names the dialog. */
  titleId: string;
  /** The id of the element whose text describes the dialog, if one does. */
  describedBy?: string;
  /** Where the focus goes when the dialog opens; the first control otherwise. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Makes the dialog a form, so that Enter in a field submits it. */
  onSubmit?: (event: FormEvent<HTMLFormElement>) => void;
  onClose: () => void;
  children: ReactNode;
}

/**
 * A modal dialog's frame: the backdrop, the close button, the eyebrow and title, and the keyboard
 * focus held inside while it is open and given back once it closes.
 */
export function ModalFrame({
  role = 'dialog',
  eyebrow,
  title,
  titleId,
  describedBy,
  initialFocus,
  onSubmit,
  onClose,
  children,
}: ModalFrameProps) {
  const frame = useRef<HTMLElement>(null);
  useDialogFocus(frame, initialFocus);
  const inside = (
    <>
      <button
        type="button"
        className="modal-close"
        aria-label={CLOSE_DIALOG_LABEL}
        onClick={onClose}
      >
        <X size={18} />
      </button>
      <p className="eyebrow">{eyebrow}</p>
      <h2 id={titleId}>{title}</h2>
      {children}
    </>
  );
  const dialog = {
    className: 'modal',
    role,
    'aria-modal': true,
    'aria-labelledby': titleId,
    'aria-describedby': describedBy,
  } as const;
  return (
    <div className="modal-backdrop">
      {onSubmit ? (
        <form ref={frame as RefObject<HTMLFormElement | null>} {...dialog} onSubmit={onSubmit}>
          {inside}
        </form>
      ) : (
        <section ref={frame} {...dialog}>
          {inside}
        </section>
      )}
    </div>
  );
}
