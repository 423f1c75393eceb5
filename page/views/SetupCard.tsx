import { KeyRound } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { StatsSourceModel, StatsSourceState } from '../logic/statsSource';
import { DashboardLink, KeyField, KeyResultLine, PrivateFileOffer, useKeyEntry } from './KeyEntry';
import { ServiceAddress } from './SourceSettings';
import { keyPlaceLine, SERVICE_ROAD_LABEL } from './sourceTexts';

interface SetupCardProps {
  model: StatsSourceModel;
  state: StatsSourceState;
}

function Step({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <li className="setup-step">
      <span className="step-number" aria-hidden="true">
        {n}
      </span>
      <div>
        <h3>{title}</h3>
        {children}
      </div>
    </li>
  );
}

/**
 * Shown while no usable source is chosen, instead of a refresh that could only fail: the three
 * steps to the player's own key, and the other road for those who run a service.
 */
export function SetupCard({ model, state }: SetupCardProps) {
  const entry = useKeyEntry(model, state);
  const [serviceRoad, setServiceRoad] = useState(false);
  return (
    <section className="setup-card" aria-labelledby="setup-title">
      <div className="setup-heading">
        <KeyRound size={30} />
        <div>
          <p className="eyebrow">SOURCE DES STATISTIQUES</p>
          <h2 id="setup-title">Branchez votre clé fortnite-api.com</h2>
        </div>
      </div>
      <p className="setup-intro">
        Velkor demande lui-même les statistiques à fortnite-api.com avec votre propre clé. Trois
        étapes, une seule fois.
      </p>
      <ol className="setup-steps">
        <Step n={1} title="Obtenez une clé gratuite">
          <p>{keyPlaceLine(state, entry.allowPrivateFile)}</p>
          <DashboardLink />
        </Step>
        <Step n={2} title="Collez-la ici">
          <KeyField entry={entry} label="Clé fortnite-api.com" labelHidden />
          <PrivateFileOffer entry={entry} />
        </Step>
        <Step n={3} title="Testez-la">
          <p>Une seule recherche chez fortnite-api.com ; une clé acceptée est gardée aussitôt.</p>
          <button type="button" className="primary-btn" disabled={entry.busy} onClick={entry.test}>
            Tester la clé
          </button>
          <KeyResultLine result={entry.result} />
        </Step>
      </ol>
      <div className="setup-other">
        <button
          type="button"
          className="link-btn"
          aria-expanded={serviceRoad}
          onClick={() => setServiceRoad((open) => !open)}
        >
          {SERVICE_ROAD_LABEL}
        </button>
        {serviceRoad && <ServiceAddress model={model} state={state} />}
      </div>
    </section>
  );
}
