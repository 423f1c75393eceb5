import { ArchiveRestore, Download, FileSpreadsheet, Upload } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { PLATFORM_LABELS, PLATFORMS, isPlatform } from '../logic/accounts';
import { serviceIsSource, type SourceStatus, type StatsSourceModel } from '../logic/statsSource';
import type { Platform } from '../logic/types';
import { INTERVAL_CHOICES } from './catalogue';
import { IconButton, TransferStatus } from './DialogControls';
import { CLOSE_DIALOG_LABEL, ModalFrame } from './ModalFrame';
import { SourceSettings } from './SourceSettings';
import { SERVICE_SENTENCE } from './sourceTexts';

export { CLOSE_DIALOG_LABEL };

interface AddProfileDialogProps {
  name: string;
  onNameChange: (name: string) => void;
  /** Returns false when the name was refused (blank): the dialog then stays as it is. */
  onCreate: (name: string, platform: Platform) => boolean;
  onClose: () => void;
}

/** What the name field is called for each platform. */
const NAME_LABELS: Readonly<Record<Platform, string>> = {
  epic: 'Nom Epic Games',
  psn: 'Nom PlayStation Network',
  xbl: 'Gamertag Xbox',
};

export function AddProfileDialog({ name, onNameChange, onCreate, onClose }: AddProfileDialogProps) {
  const input = useRef<HTMLInputElement>(null);
  const [platform, setPlatform] = useState<Platform>('epic');

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    onCreate(name, platform);
  }

  return (
    <ModalFrame
      eyebrow="NOUVEAU PROFIL"
      title="Ajouter un compte Epic"
      titleId="add-profile-title"
      initialFocus={input}
      onSubmit={submit}
      onClose={onClose}
    >
      <p>Entrez le nom du joueur exactement tel qu’il apparaît sur sa plateforme.</p>
      <label>
        Plateforme
        <select
          value={platform}
          onChange={(event) => {
            if (isPlatform(event.target.value)) setPlatform(event.target.value);
          }}
        >
          {PLATFORMS.map((choice) => (
            <option key={choice} value={choice}>
              {PLATFORM_LABELS[choice]}
            </option>
          ))}
        </select>
      </label>
      <label>
        {NAME_LABELS[platform]}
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
    </ModalFrame>
  );
}

/** A question asked before something is done that the user may not expect. */
export interface Confirmation {
  eyebrow: string;
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export const CANCEL_LABEL = 'Annuler';

/**
 * The question in a dialog of its own. Declining is the first control and has the focus, so a
 * hurried Enter never adds anything.
 */
export function ConfirmDialog({
  eyebrow,
  title,
  text,
  confirmLabel,
  onConfirm,
  onCancel,
}: Confirmation) {
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <ModalFrame
      role="alertdialog"
      eyebrow={eyebrow}
      title={title}
      titleId="confirm-title"
      describedBy="confirm-text"
      initialFocus={cancel}
      onClose={onCancel}
    >
      <p id="confirm-text">{text}</p>
      <div className="confirm-actions">
        <button ref={cancel} type="button" className="outline-btn" onClick={onCancel}>
          {CANCEL_LABEL}
        </button>
        <button type="button" className="primary-btn" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </ModalFrame>
  );
}

/** Moving the history in and out, offered in the settings dialog. */
export interface HistoryTransfer {
  onExport: () => void;
  onImport: () => void;
  /** Undefined when no profile is selected. */
  onExportCsv?: () => void;
  busy: boolean;
  /** What the last export or import did; '' for nothing yet. */
  status: string;
  /** A question the user must answer before anything more happens; it replaces the settings. */
  question?: Confirmation | null;
  /** Restores today's backup (after a question); undefined where no backups are kept. */
  onRestoreToday?: () => void;
}

interface SettingsDialogProps {
  autoRefreshMinutes: number;
  onChangeInterval: (minutes: number) => void;
  /** Quicker refreshes during a session; absent where the choice is not offered. */
  fastRefresh?: boolean;
  onChangeFastRefresh?: (on: boolean) => void;
  /** Desktop notifications of promotions, demotions and new best divisions. */
  rankAlerts: boolean;
  onChangeRankAlerts: (on: boolean) => void;
  onClose: () => void;
  transfer?: HistoryTransfer;
  /** Where statistics come from; without it a service is, as outside the host. */
  source?: { model: StatsSourceModel; status: SourceStatus };
}

function TransferSection({ transfer }: { transfer: HistoryTransfer }) {
  return (
    <div className="history-transfer">
      <p className="eyebrow">HISTORIQUE</p>
      <div className="transfer-actions">
        <IconButton
          icon={Download}
          label="Exporter l’historique"
          disabled={transfer.busy}
          onClick={transfer.onExport}
        />
        <IconButton
          icon={Upload}
          label="Importer"
          disabled={transfer.busy}
          onClick={transfer.onImport}
        />
        <IconButton
          icon={FileSpreadsheet}
          label="Exporter en CSV"
          disabled={transfer.busy || !transfer.onExportCsv}
          onClick={transfer.onExportCsv}
        />
        {transfer.onRestoreToday && (
          <IconButton
            icon={ArchiveRestore}
            label="Restaurer la sauvegarde du jour"
            disabled={transfer.busy}
            onClick={transfer.onRestoreToday}
          />
        )}
      </div>
      <TransferStatus text={transfer.status} />
    </div>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  if (props.transfer?.question) return <ConfirmDialog {...props.transfer.question} />;
  return <SettingsPanel {...props} />;
}

function FastRefreshChoice({ on, onChange }: { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="fast-refresh">
      <label>
        <input
          type="checkbox"
          checked={on}
          aria-describedby="fast-refresh-text"
          onChange={(event) => onChange(event.target.checked)}
        />
        Actualiser plus souvent pendant une session de jeu
      </label>
      <p id="fast-refresh-text">
        Tant que la fenêtre est ouverte et que le dernier relevé a ajouté des parties, le suivant
        arrive au bout de 2 minutes ; l’intervalle choisi reprend après 20 minutes sans nouvelle
        partie. Sans effet quand l’actualisation automatique est désactivée.
      </p>
    </div>
  );
}

function SettingsPanel({
  autoRefreshMinutes,
  onChangeInterval,
  fastRefresh,
  onChangeFastRefresh,
  rankAlerts,
  onChangeRankAlerts,
  onClose,
  transfer,
  source,
}: SettingsDialogProps) {
  const select = useRef<HTMLSelectElement>(null);
  const status = source?.status ?? { kind: 'built-in' };
  return (
    <ModalFrame
      className="settings-dialog"
      eyebrow="RÉGLAGES"
      title="Actualisation"
      titleId="settings-title"
      initialFocus={select}
      onClose={onClose}
    >
      <p>
        {serviceIsSource(status) && `${SERVICE_SENTENCE} `}
        Choisissez la fréquence de mise à jour automatique.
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
      {fastRefresh !== undefined && onChangeFastRefresh && (
        <FastRefreshChoice on={fastRefresh} onChange={onChangeFastRefresh} />
      )}
      <label className="check-row">
        <input
          type="checkbox"
          checked={rankAlerts}
          onChange={(event) => onChangeRankAlerts(event.target.checked)}
        />
        Notifier les promotions, rétrogradations et records de rang
      </label>
      {source && status.kind === 'host' && (
        <SourceSettings model={source.model} state={status.state} />
      )}
      {transfer && <TransferSection transfer={transfer} />}
      <button type="button" className="primary-btn" onClick={onClose}>
        Enregistrer
      </button>
    </ModalFrame>
  );
}
