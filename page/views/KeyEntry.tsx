import { ClipboardPaste, ExternalLink } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  cleanKey,
  keyProblem,
  NO_KEYRING_MESSAGE,
  PROVIDER_DASHBOARD_URL,
  type KeyTestOutcome,
  type StatsSourceModel,
  type StatsSourceState,
} from '../logic/statsSource';
import {
  DASHBOARD_LINK_LABEL,
  FORGOTTEN_MESSAGE,
  keyTestText,
  keptMessage,
  OUTCOME_TITLES,
  PASTE_BY_HAND_MESSAGE,
  PASTE_FIRST_MESSAGE,
  PRIVATE_FILE_OFFER_LABEL,
} from './sourceTexts';

/** What the last action on the key came to, as shown under the field. */
export interface KeyResult {
  tone: 'good' | 'bad';
  title?: string;
  text: string;
}

export interface KeyEntry {
  value: string;
  setValue: (value: string) => void;
  busy: boolean;
  result: KeyResult | null;
  /** No keyring answers: the key may only go to the private file, on the user's word. */
  offerPrivateFile: boolean;
  allowPrivateFile: boolean;
  setAllowPrivateFile: (allow: boolean) => void;
  /** Puts the clipboard's text in the field, or asks for Ctrl+V there when it is out of reach. */
  paste: (field: HTMLInputElement | null) => void;
  /** Tests the key typed (kept once accepted) or, with none typed, the kept one. */
  test: () => void;
  forget: () => void;
}

const TONES: Readonly<Record<KeyTestOutcome, KeyResult['tone']>> = {
  accepted: 'good',
  refused: 'bad',
  unreachable: 'bad',
  'rate-limited': 'bad',
};

function failureResult(failure: unknown): KeyResult {
  return { tone: 'bad', text: failure instanceof Error ? failure.message : String(failure) };
}

/**
 * The key's field and actions. The typed key lives in this state only, for as long as the field
 * shows it: it is emptied once kept, and never reaches the record, the storage or a message.
 */
export function useKeyEntry(model: StatsSourceModel, state: StatsSourceState): KeyEntry {
  const [value, setValue] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<KeyResult | null>(null);
  const [allowPrivateFile, setAllowPrivateFile] = useState(false);
  const [keyringMissing, setKeyringMissing] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(async (action: () => Promise<KeyResult | null>) => {
    setBusy(true);
    let outcome: KeyResult | null;
    try {
      outcome = await action();
    } catch (failure) {
      outcome = failureResult(failure);
    }
    if (!mounted.current) return;
    setBusy(false);
    setResult(outcome);
  }, []);

  const offerPrivateFile = state.keyring === 'unavailable' || keyringMissing;

  const keep = useCallback(
    async (key: string): Promise<KeyResult> => {
      try {
        await model.storeKey(key, allowPrivateFile);
      } catch (failure) {
        if (failure instanceof Error && failure.message === NO_KEYRING_MESSAGE) {
          setKeyringMissing(true);
        }
        throw failure;
      }
      await model.choose('provider');
      if (mounted.current) setValue('');
      // Where the host says it put the key, which may not be where it was first expected.
      const now = model.getStatus();
      return {
        tone: 'good',
        title: OUTCOME_TITLES.accepted,
        text: keptMessage(now.kind === 'host' ? now.state.key.place : null),
      };
    },
    [model, allowPrivateFile],
  );

  const test = useCallback(() => {
    const key = cleanKey(value);
    void run(async () => {
      if (key === '' && !state.key.kept) return { tone: 'bad', text: PASTE_FIRST_MESSAGE };
      if (key !== '') {
        const problem = keyProblem(key);
        if (problem) return { tone: 'bad', text: problem };
      }
      const verdict = await model.testKey(key === '' ? undefined : key);
      const said: KeyResult = {
        tone: TONES[verdict.outcome],
        title: OUTCOME_TITLES[verdict.outcome],
        text: keyTestText(verdict),
      };
      if (verdict.outcome !== 'accepted') return said;
      if (key === '') {
        // The kept key is good: it becomes the source if it was not yet.
        if (state.source !== 'provider') await model.choose('provider');
        return said;
      }
      if (offerPrivateFile && !allowPrivateFile) {
        return {
          ...said,
          text: `${said.text} ${NO_KEYRING_MESSAGE} Cochez la case ci-dessus pour que Velkor la garde dans un fichier privé.`,
        };
      }
      return keep(key);
    });
  }, [value, run, state, model, offerPrivateFile, allowPrivateFile, keep]);

  const forget = useCallback(() => {
    void run(async () => {
      await model.forgetKey();
      return { tone: 'good', text: FORGOTTEN_MESSAGE };
    });
  }, [run, model]);

  const paste = useCallback((field: HTMLInputElement | null) => {
    const clipboard = globalThis.navigator?.clipboard;
    const byHand = () => {
      field?.focus();
      setResult({ tone: 'bad', text: PASTE_BY_HAND_MESSAGE });
    };
    if (!clipboard?.readText) {
      byHand();
      return;
    }
    clipboard.readText().then((text) => {
      if (!mounted.current) return;
      setValue(cleanKey(text));
      setResult(null);
      field?.focus();
    }, byHand);
  }, []);

  return {
    value,
    setValue,
    busy,
    result,
    offerPrivateFile,
    allowPrivateFile,
    setAllowPrivateFile,
    paste,
    test,
    forget,
  };
}

/** The password field and its paste button. */
export function KeyField({
  entry,
  label,
  labelHidden = false,
}: {
  entry: KeyEntry;
  label: string;
  /** Where a heading already names the field, its label is only read out. */
  labelHidden?: boolean;
}) {
  const field = useRef<HTMLInputElement>(null);
  return (
    <div className="key-field">
      <label>
        <span className={labelHidden ? 'visually-hidden' : undefined}>{label}</span>
        <input
          ref={field}
          type="password"
          value={entry.value}
          autoComplete="off"
          spellCheck={false}
          placeholder="Collez votre clé ici"
          onChange={(event) => entry.setValue(event.target.value)}
        />
      </label>
      <button type="button" className="outline-btn" onClick={() => entry.paste(field.current)}>
        <ClipboardPaste size={15} />
        Coller
      </button>
    </div>
  );
}

/** The explicit offer to keep the key in a private file when no keyring answers. */
export function PrivateFileOffer({ entry }: { entry: KeyEntry }) {
  if (!entry.offerPrivateFile) return null;
  return (
    <label className="check-row private-file-offer">
      <input
        type="checkbox"
        checked={entry.allowPrivateFile}
        onChange={(event) => entry.setAllowPrivateFile(event.target.checked)}
      />
      {PRIVATE_FILE_OFFER_LABEL}
    </label>
  );
}

/** What the last test or action said, read out as it changes. */
export function KeyResultLine({ result }: { result: KeyResult | null }) {
  return (
    <p className={result ? `key-result ${result.tone}` : 'key-result'} role="status">
      {result?.title && <strong>{result.title} · </strong>}
      {result?.text}
    </p>
  );
}

/** Opens the provider's dashboard in the system's browser (the host sends links there). */
export function DashboardLink() {
  return (
    <a className="outline-btn" href={PROVIDER_DASHBOARD_URL} target="_blank" rel="noreferrer">
      <ExternalLink size={15} />
      {DASHBOARD_LINK_LABEL}
    </a>
  );
}
