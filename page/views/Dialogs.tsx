import { X } from 'lucide-react';
import { useRef, type FormEvent } from 'react';
import { INTERVAL_CHOICES } from './catalogue';
import { useDialogFocus } from './dialogFocus';

export const CLOSE_DIALOG_LABEL = 'Fermer la boîte de dialogue';

interface AddProfileDialogProps {
  name: string;
  onNameChange: (name: string) => void;
  /** Returns false when the name was refused (blank): the dialog then stays as it is. */
  onCreate: (name: string) => boolean;
  onClose: () => void;
}

export function AddProfileDialog({ name, onNameChange, onCreate, onClose }: AddProfileDialogProps) {
  const dialog = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useDialogFocus(dialog, input);

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    onCreate(name);
  }

  return (
    <div className="modal-backdrop">
      <form
        ref={dialog}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="add-profile-title"
        onSubmit={submit}
      >
        <button
          type="button"
          className="modal-close"
          aria-label={CLOSE_DIALOG_LABEL}
          onClick={onClose}
        >
          <X size={18} />
        </button>
        <p className="eyebrow">NOUVEAU PROFIL</p>
        <h2 id="add-profile-title">Ajouter un compte Epic</h2>
        <p>Entrez le nom Epic Games exactement tel qu’il apparaît dans Fortnite.</p>
        <label>
          Nom Epic Games
          <input
            ref={input}
            value={name}
            placeholder="Ex. Brakko"
            onChange={(event) => onNameChange(event.target.value)}
          />
        </label>
        <button type="submit" className="primary-btn">
          Créer le profil
        </button>
      </form>
    </div>
  );
}

interface SettingsDialogProps {
  autoRefreshMinutes: number;
  onChangeInterval: (minutes: number) => void;
  onClose: () => void;
}

export function SettingsDialog({
  autoRefreshMinutes,
  onChangeInterval,
  onClose,
}: SettingsDialogProps) {
  const dialog = useRef<HTMLElement>(null);
  const select = useRef<HTMLSelectElement>(null);
  useDialogFocus(dialog, select);
  return (
    <div className="modal-backdrop">
      <section
        ref={dialog}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
      >
        <button
          type="button"
          className="modal-close"
          aria-label={CLOSE_DIALOG_LABEL}
          onClick={onClose}
        >
          <X size={18} />
        </button>
        <p className="eyebrow">RÉGLAGES</p>
        <h2 id="settings-title">Actualisation</h2>
        <p>
          Les clés API sont sécurisées sur le backend privé. Choisissez la fréquence de mise à jour
          automatique.
        </p>
        <label>
          Actualisation automatique
          <select
            ref={select}
            value={autoRefreshMinutes}
            onChange={(event) => onChangeInterval(Number(event.target.value))}
          >
            {INTERVAL_CHOICES.map(({ minutes, label }) => (
              <option key={minutes} value={minutes}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="primary-btn" onClick={onClose}>
          Enregistrer
        </button>
      </section>
    </div>
  );
}
