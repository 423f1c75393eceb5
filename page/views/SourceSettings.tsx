import { KeyRound, Server } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import type { StatsSourceModel, StatsSourceState } from '../logic/statsSource';
import {
  DashboardLink,
  KeyField,
  KeyResultLine,
  PrivateFileOffer,
  useKeyEntry,
  type KeyResult,
} from './KeyEntry';
import {
  keptKeyText,
  keyPlaceLine,
  PROVIDER_CHOICE_LABEL,
  SERVICE_CHOICE_LABEL,
  SOURCE_SECTION_TITLE,
} from './sourceTexts';

interface SourceSettingsProps {
  model: StatsSourceModel;
  state: StatsSourceState;
}

/** The settings' section that chooses where the statistics come from. */
export function SourceSettings({ model, state }: SourceSettingsProps) {
  const [choosing, setChoosing] = useState<KeyResult | null>(null);

  function choose(source: 'provider' | 'service') {
    setChoosing(null);
    model
      .choose(source, source === 'service' ? state.serviceUrl : undefined)
      .catch((failure: unknown) =>
        setChoosing({ tone: 'bad', text: failure instanceof Error ? failure.message : '' }),
      );
  }

  return (
    <fieldset className="source-settings">
      <legend>{SOURCE_SECTION_TITLE}</legend>
      {state.environmentOverride && (
        <p className="source-note">
          L’adresse fixée par VELKOR_BACKEND_URL est utilisée tant que la variable est définie, quel
          que soit le choix ci-dessous.
        </p>
      )}
      <div className="source-choices">
        <label className={state.source === 'provider' ? 'source-choice active' : 'source-choice'}>
          <input
            type="radio"
            name="stats-source"
            checked={state.source === 'provider'}
            onChange={() => choose('provider')}
          />
          <KeyRound size={16} />
          {PROVIDER_CHOICE_LABEL}
        </label>
        <label className={state.source === 'service' ? 'source-choice active' : 'source-choice'}>
          <input
            type="radio"
            name="stats-source"
            checked={state.source === 'service'}
            onChange={() => choose('service')}
          />
          <Server size={16} />
          {SERVICE_CHOICE_LABEL}
        </label>
      </div>
      {choosing && <KeyResultLine result={choosing} />}
      {state.source === 'service' ? (
        <ServiceAddress model={model} state={state} />
      ) : (
        <ProviderKey model={model} state={state} />
      )}
    </fieldset>
  );
}

function ProviderKey({ model, state }: SourceSettingsProps) {
  const entry = useKeyEntry(model, state);
  return (
    <div className="provider-key">
      <p className="kept-key">{keptKeyText(state)}</p>
      <KeyField entry={entry} label="Clé fortnite-api.com" />
      <PrivateFileOffer entry={entry} />
      <div className="transfer-actions">
        <button type="button" className="primary-btn" disabled={entry.busy} onClick={entry.test}>
          Tester
        </button>
        <button
          type="button"
          className="outline-btn"
          disabled={entry.busy || !state.key.kept}
          onClick={entry.forget}
        >
          Oublier
        </button>
        <DashboardLink />
      </div>
      <p className="source-note">{keyPlaceLine(state, entry.allowPrivateFile)}</p>
      <KeyResultLine result={entry.result} />
    </div>
  );
}

/** The address of a Velkor service, prefilled with the one the host knows. */
export function ServiceAddress({
  model,
  state,
  onChosen,
}: SourceSettingsProps & { onChosen?: () => void }) {
  const [address, setAddress] = useState(state.serviceUrl || state.defaultServiceUrl);
  const [result, setResult] = useState<KeyResult | null>(null);

  function submit(event: FormEvent) {
    event.preventDefault();
    setResult(null);
    model.choose('service', address.trim()).then(
      () => {
        setResult({ tone: 'good', text: 'Adresse enregistrée.' });
        onChosen?.();
      },
      (failure: unknown) =>
        setResult({ tone: 'bad', text: failure instanceof Error ? failure.message : '' }),
    );
  }

  return (
    <div className="service-address">
      <label>
        Adresse du service
        <input
          type="url"
          value={address}
          spellCheck={false}
          onChange={(event) => setAddress(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') submit(event);
          }}
        />
      </label>
      <div className="transfer-actions">
        <button type="button" className="primary-btn" onClick={submit}>
          Utiliser ce service
        </button>
        {address !== state.defaultServiceUrl && (
          <button
            type="button"
            className="outline-btn"
            onClick={() => setAddress(state.defaultServiceUrl)}
          >
            Adresse intégrée
          </button>
        )}
      </div>
      <KeyResultLine result={result} />
    </div>
  );
}
