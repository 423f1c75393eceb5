import { X } from 'lucide-react';
import { useEffect, useRef, type FormEvent } from 'react';
import { INTERVAL_CHOICES } from './catalogue';

interface AddProfileDialogProps {
  name: string;
  onNameChange: (name: string) => void;
  /** Returns false when the name was refused (blank): the dialog then stays as it is. */
  onCreate: (name: string) => boolean;
  onClose: () => void;
}

export function AddProfileDialog({ name, onNameChange, onCreate, onClose }: AddProfileDialogProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    onCreate(name);
  }

  return (
    <div className="modal-backdrop">
      <form className="modal" onSubmit={submit}>
        <button type="button" className="modal-close" onClick={onClose}>
          <X size={18} />
        </button>
        <p className="eyebrow">NOUVEAU PROFIL</p>
        <h2>Ajouter un compte Epic</h2>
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
  return (
    <div className="modal-backdrop">
      <section className="modal">
        <button type="button" className="modal-close" onClick={onClose}>
          <X size={18} />
        </button>
        <p className="eyebrow">RÉGLAGES</p>
        <h2>Actualisation</h2>
        <p>
          Les clés API sont sécurisées sur le backend privé. Choisissez la fréquence de mise à jour
          automatique.
        </p>
        <label>
          Actualisation automatique
          <select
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
