// @vitest-environment jsdom
import '@testing-library/jest-dom/vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createController } from '../../../page/logic/controller';
import { STORE_KEY } from '../../../page/logic/store';
import type { KeyTest } from '../../../page/logic/statsSource';
import { App } from '../../../page/views/App';
import { answerFor, MemoryStorage } from '../logic/fixtures';
import { FakeSourceHost, GOOD_KEY, type FakeSourceOptions } from '../logic/fakeSourceHost';
import { stubLayout } from './jsdomLayout';

beforeAll(stubLayout);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const SERVICE_SENTENCE = 'Les clés API sont sécurisées sur le backend privé.';
const brakko = { id: 'p1', epicName: 'Brakko', createdAt: '2026-12-01T10:00:00.000Z' };

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function renderApp(options: FakeSourceOptions = {}, profiles: unknown[] = []) {
  const fake = new FakeSourceHost({ answers: { Brakko: answerFor('Brakko') }, ...options });
  const storage = new MemoryStorage();
  storage.setItem(STORE_KEY, JSON.stringify({ profiles, snapshots: [], autoRefreshMinutes: 15 }));
  const controller = createController({ storage, bridge: fake, fetch: globalThis.fetch });
  render(<App controller={controller} />);
  await settle();
  return { fake, storage, controller, user: userEvent.setup() };
}

const card = () => document.querySelector<HTMLElement>('.setup-card');

function openCard(): HTMLElement {
  const shown = card();
  if (!shown) throw new Error('the setup card is not shown');
  return shown;
}

/** Every text the page could keep or hand on: its storage, an export, and what it shows. */
function everythingKept(storage: MemoryStorage, controller: ReturnType<typeof createController>) {
  return [
    ...[...storage.items.values()],
    controller.exportHistory().text,
    JSON.stringify(controller.getState()),
    JSON.stringify(controller.statsSource.getStatus()),
    document.body.innerHTML,
  ].join('\n');
}

async function pasteAndTest(user: ReturnType<typeof userEvent.setup>, key: string) {
  const steps = openCard();
  await user.type(within(steps).getByLabelText('Clé fortnite-api.com'), key);
  await user.click(within(steps).getByRole('button', { name: 'Tester la clé' }));
  await settle();
}

describe('first start', () => {
  it('shows the three steps and the other road, and asks for no statistics', async () => {
    const { fake } = await renderApp({}, [brakko]);
    const steps = within(openCard());
    expect(
      steps.getAllByRole('heading', { level: 3 }).map((heading) => heading.textContent),
    ).toEqual(['Obtenez une clé gratuite', 'Collez-la ici', 'Testez-la']);
    expect(openCard().querySelectorAll('.step-number')).toHaveLength(3);
    expect(steps.getByRole('link', { name: /fortnite-api\.com/ })).toHaveAttribute(
      'href',
      'https://dash.fortnite-api.com/account',
    );
    expect(openCard()).toHaveTextContent(
      'Une clé gratuite s’obtient avec un compte Discord. Velkor la garde dans le trousseau de votre session.',
    );
    expect(steps.getByLabelText('Clé fortnite-api.com')).toHaveAttribute('type', 'password');
    expect(steps.getByRole('button', { name: 'J’utilise un service Velkor' })).toBeVisible();
    await userEvent.setup().click(screen.getByRole('button', { name: /Rafraîchir/ }));
    await settle();
    expect(fake.named('fetch_stats')).toEqual([]);
    expect(document.querySelector('.alert')).toBeNull();
  });

  it('a key pasted and accepted is kept, the card goes, the profile is refreshed; the key stays nowhere', async () => {
    const { fake, storage, controller, user } = await renderApp({}, [brakko]);
    await pasteAndTest(user, `  ${GOOD_KEY}\n`);
    expect(fake.named('test_provider_key')).toEqual([{ key: GOOD_KEY }]);
    expect(fake.keptKey).toBe(GOOD_KEY);
    expect(fake.source).toBe('provider');
    expect(card()).toBeNull();
    expect(fake.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
    expect(document.querySelector('.stat-grid')).not.toBeNull();
    expect(everythingKept(storage, controller)).not.toContain(GOOD_KEY);
  });

  it.each<[string, KeyTest, string]>([
    [
      'refused',
      { outcome: 'refused', message: 'Clé API invalide ou non autorisée.' },
      'Clé refusée · Clé API invalide ou non autorisée.',
    ],
    [
      'unreachable',
      { outcome: 'unreachable', message: '' },
      'fortnite-api.com injoignable · fortnite-api.com ne répond pas. Vérifiez votre connexion puis réessayez.',
    ],
    [
      'rate-limited',
      { outcome: 'rate-limited', message: '', retryAfterSeconds: 30 },
      'Trop de requêtes · fortnite-api.com limite les requêtes pour le moment. Réessayez dans 30 s.',
    ],
  ])('a key the test finds %s is said so plainly and not kept', async (_, verdict, said) => {
    const { fake, user } = await renderApp({ verdicts: { 'other-key-1234': verdict } });
    await pasteAndTest(user, 'other-key-1234');
    expect(openCard().querySelector('.key-result')).toHaveTextContent(said);
    expect(fake.named('store_provider_key')).toEqual([]);
    expect(fake.keptKey).toBeNull();
  });

  it('a key kept earlier but never chosen is tested as it is and then becomes the source', async () => {
    const { fake, user } = await renderApp({ keptKey: GOOD_KEY }, [brakko]);
    await user.click(within(openCard()).getByRole('button', { name: 'Tester la clé' }));
    await settle();
    expect(fake.named('test_provider_key')).toEqual([{}]);
    expect(fake.source).toBe('provider');
    expect(card()).toBeNull();
    expect(fake.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
  });

  it('“Coller” takes the clipboard’s key without its spaces, or asks for Ctrl+V when it is out of reach', async () => {
    const { user } = await renderApp();
    const field = within(openCard()).getByLabelText('Clé fortnite-api.com');
    await navigator.clipboard.writeText(`  ${GOOD_KEY}\r\n`);
    await user.click(within(openCard()).getByRole('button', { name: 'Coller' }));
    await settle();
    expect(field).toHaveValue(GOOD_KEY);

    await user.clear(field);
    vi.spyOn(navigator.clipboard, 'readText').mockRejectedValue(new Error('NotAllowedError'));
    await user.click(within(openCard()).getByRole('button', { name: 'Coller' }));
    await settle();
    expect(field).toHaveValue('');
    expect(field).toHaveFocus();
    expect(openCard()).toHaveTextContent(
      'Velkor n’a pas accès au presse-papiers : collez la clé dans le champ avec Ctrl+V.',
    );
  });

  it('a key of the wrong form is refused in French before the host sees it', async () => {
    const { fake, user } = await renderApp();
    await pasteAndTest(user, 'abc');
    expect(openCard()).toHaveTextContent(
      'La clé doit compter de 8 à 128 caractères imprimables, sans espace.',
    );
    expect(fake.named('test_provider_key')).toEqual([]);
  });

  it('with no keyring, says so and keeps the key in the private file only once the user agrees', async () => {
    const { fake, user } = await renderApp({ keyring: 'unavailable' });
    expect(openCard()).toHaveTextContent(
      'Aucun trousseau ne répond dans cette session : Velkor ne peut garder la clé que dans un fichier privé de votre dossier Velkor, si vous l’acceptez.',
    );
    await pasteAndTest(user, GOOD_KEY);
    expect(fake.keptKey).toBeNull();
    expect(openCard()).toHaveTextContent('Aucun trousseau n’est disponible dans cette session.');

    await user.click(
      within(openCard()).getByRole('checkbox', {
        name: /Garder la clé dans un fichier privé de votre dossier Velkor/,
      }),
    );
    await user.click(within(openCard()).getByRole('button', { name: 'Tester la clé' }));
    await settle();
    expect(fake.keptIn).toBe('private-file');
    expect(fake.named('store_provider_key')).toEqual([{ key: GOOD_KEY, allowPrivateFile: true }]);
    expect(card()).toBeNull();
  });

  it('adding a profile with no source opens the card instead of a failing refresh', async () => {
    const { fake, user } = await renderApp();
    await user.click(screen.getByRole('button', { name: 'Session' }));
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    await user.type(screen.getByPlaceholderText('Ex. Brakko'), 'Brakko{Enter}');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(openCard()).toBeVisible();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Brakko');
    expect(fake.named('fetch_stats')).toEqual([]);
    expect(document.querySelector('.alert')).toBeNull();
  });

  it('the other road: a Velkor service at the built-in address, or another one', async () => {
    const { fake, user } = await renderApp({}, [brakko]);
    await user.click(screen.getByRole('button', { name: 'J’utilise un service Velkor' }));
    const address = within(openCard()).getByLabelText('Adresse du service');
    expect(address).toHaveValue('https://api.velkor.app');
    await user.clear(address);
    await user.type(address, 'ftp://stats.example.org');
    await user.click(screen.getByRole('button', { name: 'Utiliser ce service' }));
    await settle();
    expect(openCard()).toHaveTextContent(
      'L’adresse du service doit commencer par http:// ou https://.',
    );
    expect(fake.named('fetch_stats')).toEqual([]);

    await user.clear(address);
    await user.type(address, 'https://stats.example.org');
    await user.click(screen.getByRole('button', { name: 'Utiliser ce service' }));
    await settle();
    expect(card()).toBeNull();
    expect(fake.serviceUrl).toBe('https://stats.example.org');
    expect(fake.named('fetch_stats')).toEqual([{ username: 'Brakko' }]);
  });
});

describe('Réglages: the source of the statistics', () => {
  async function openSettings(user: ReturnType<typeof userEvent.setup>) {
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    return within(screen.getByRole('dialog'));
  }

  it('says where the key is kept and its last four characters, tests it, and forgets it', async () => {
    const { fake, user } = await renderApp(
      { source: 'provider', keptKey: GOOD_KEY, keyring: 'not-applicable' },
      [brakko],
    );
    const dialog = await openSettings(user);
    const section = within(dialog.getByRole('group', { name: 'Source des statistiques' }));
    expect(section.getByRole('radio', { name: 'Ma clé fortnite-api.com' })).toBeChecked();
    expect(section.getByRole('radio', { name: 'Un service Velkor' })).not.toBeChecked();
    expect(section.getByText(/^Clé enregistrée/, { selector: '.kept-key' })).toHaveTextContent(
      'Clé enregistrée dans le Gestionnaire d’identification de Windows · se termine par 5678',
    );
    expect(screen.getByRole('dialog')).not.toHaveTextContent(SERVICE_SENTENCE);
    expect(section.getByLabelText('Clé fortnite-api.com')).toHaveValue('');

    await user.click(section.getByRole('button', { name: 'Tester' }));
    await settle();
    expect(fake.named('test_provider_key')).toEqual([{}]);
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'Clé acceptée · Clé acceptée par fortnite-api.com.',
    );

    await user.click(section.getByRole('button', { name: 'Oublier' }));
    await settle();
    expect(fake.keptKey).toBeNull();
    expect(section.getByText('Aucune clé enregistrée.')).toBeVisible();
    expect(section.getByRole('button', { name: 'Oublier' })).toBeDisabled();
    // Back to the steps once the dialog is closed.
    await user.click(screen.getByRole('button', { name: 'Enregistrer' }));
    expect(openCard()).toBeVisible();
  });

  it.each([
    ['a service is the source', { source: 'service' } as const, true],
    ['an address set from outside', { environmentOverride: true }, true],
    ['the player’s key', { source: 'provider', keptKey: GOOD_KEY } as const, false],
    ['nothing chosen', {}, false],
  ])('the private backend sentence, with %s', async (_, options, shown) => {
    const { user } = await renderApp(options);
    const dialog = await openSettings(user);
    const text = dialog.getByText(/Choisissez la fréquence/).textContent ?? '';
    expect(text.includes(SERVICE_SENTENCE)).toBe(shown);
  });

  it('switching to a service and back happens at once, through the host', async () => {
    const { fake, user } = await renderApp({ source: 'provider', keptKey: GOOD_KEY });
    const dialog = await openSettings(user);
    await user.click(dialog.getByRole('radio', { name: 'Un service Velkor' }));
    await settle();
    expect(fake.named('set_stats_source')).toEqual([
      { source: 'service', serviceUrl: 'https://api.velkor.app' },
    ]);
    expect(dialog.getByLabelText('Adresse du service')).toHaveValue('https://api.velkor.app');
    expect(screen.getByRole('dialog')).toHaveTextContent(SERVICE_SENTENCE);
    await user.click(dialog.getByRole('radio', { name: 'Ma clé fortnite-api.com' }));
    await settle();
    expect(fake.source).toBe('provider');
  });

  it('a keyring that stopped answering: its refusal brings the offer, and the page says where the key went', async () => {
    const { fake, user } = await renderApp({
      source: 'provider',
      keyring: 'unavailable',
      override: {
        // Still answering when the page asked; gone by the time the key is stored.
        stats_source_state: () =>
          Promise.resolve({
            source: 'provider',
            serviceUrl: 'https://api.velkor.app',
            defaultServiceUrl: 'https://api.velkor.app',
            environmentOverride: false,
            key: { kept: false, place: null, lastFour: null },
            keyring: 'available',
          }),
      },
    });
    const dialog = await openSettings(user);
    expect(dialog.queryByRole('checkbox', { name: /fichier privé/ })).toBeNull();
    await user.type(dialog.getByLabelText('Clé fortnite-api.com'), GOOD_KEY);
    await user.click(dialog.getByRole('button', { name: 'Tester' }));
    await settle();
    expect(fake.keptKey).toBeNull();
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'Aucun trousseau n’est disponible dans cette session.',
    );
    await user.click(dialog.getByRole('checkbox', { name: /fichier privé/ }));
    await user.click(dialog.getByRole('button', { name: 'Tester' }));
    await settle();
    expect(fake.keptIn).toBe('private-file');
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'Clé acceptée · Clé acceptée et enregistrée dans un fichier privé de votre dossier Velkor.',
    );
  });

  it('a new key typed in the settings is kept once the test accepts it, and shown only by its end', async () => {
    const { fake, storage, controller, user } = await renderApp({ source: 'provider' });
    const dialog = await openSettings(user);
    await user.type(dialog.getByLabelText('Clé fortnite-api.com'), GOOD_KEY);
    await user.click(dialog.getByRole('button', { name: 'Tester' }));
    await settle();
    expect(fake.keptKey).toBe(GOOD_KEY);
    expect(dialog.getByLabelText('Clé fortnite-api.com')).toHaveValue('');
    expect(screen.getByRole('dialog')).toHaveTextContent('se termine par 5678');
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'Clé acceptée et enregistrée dans le trousseau de votre session.',
    );
    expect(everythingKept(storage, controller)).not.toContain(GOOD_KEY);
  });
});

describe('modes the player’s own key does not give', () => {
  it('are marked in the sidebar and explained instead of zeros', async () => {
    const { user } = await renderApp({ source: 'provider', keptKey: GOOD_KEY }, [brakko]);
    const sidebar = within(document.querySelector('aside') as HTMLElement);
    const zeroBuild = sidebar.getByRole('button', { name: /Zéro construction/ });
    expect(zeroBuild).toHaveTextContent('Non fourni par votre clé');
    expect(sidebar.getByRole('button', { name: /Battle Royale/ })).not.toHaveTextContent(
      'Non fourni',
    );
    expect(sidebar.getByRole('button', { name: 'Solo' })).not.toHaveTextContent('Non fourni');
    await user.click(zeroBuild);
    const ownLine = sidebar.getByRole('button', { name: /Vue d’ensemble/ });
    expect(ownLine).toHaveClass('not-given');
    await user.click(ownLine);
    expect(document.querySelector('.stat-grid')).toBeNull();
    expect(
      screen.getByRole('heading', { level: 2, name: 'Mode non fourni par cette source' }),
    ).toBeVisible();
  });

  it('are not marked when a service is the source', async () => {
    await renderApp({ source: 'service' }, [brakko]);
    expect(document.querySelector('aside')).not.toHaveTextContent('Non fourni');
  });
});
