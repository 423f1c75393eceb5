// @vitest-environment jsdom
import '@testing-library/jest-dom/vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { HostBridge } from '../../../page/logic/bridge';
import { createController } from '../../../page/logic/controller';
import { STORE_KEY } from '../../../page/logic/store';
import type { Profile, StoreRecord } from '../../../page/logic/types';
import { App } from '../../../page/views/App';
import { stubLayout } from './jsdomLayout';

beforeAll(stubLayout);

afterEach(() => {
  cleanup();
  delete (globalThis as { __VELKOR__?: unknown }).__VELKOR__;
});

const ANSWER = { stats: { solo: { kills: 30, wins: 2, matches: 12 } } };

function profile(name: string, n: number): Profile {
  return {
    id: `00000000-0000-4000-8000-00000000000${n}`,
    epicName: name,
    createdAt: '2026-12-01T10:00:00.000Z',
  };
}

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  record(): StoreRecord {
    return JSON.parse(this.items.get(STORE_KEY) ?? '{}') as StoreRecord;
  }
}

interface Setup {
  names?: string[];
  snapshots?: unknown[];
  autoRefreshMinutes?: number;
  fetch?: typeof globalThis.fetch;
  /** The host's bridge; without one the page runs as in an ordinary browser. */
  bridge?: HostBridge;
}

function renderApp({ names = [], snapshots = [], autoRefreshMinutes, fetch, bridge }: Setup = {}) {
  const storage = new MemoryStorage();
  const profiles = names.map((name, index) => profile(name, index + 1));
  storage.setItem(
    STORE_KEY,
    JSON.stringify({ profiles, snapshots, autoRefreshMinutes: autoRefreshMinutes ?? 15 }),
  );
  const requested: string[] = [];
  const fakeFetch =
    fetch ??
    (async (url: string | URL | Request) => {
      requested.push(decodeURIComponent(String(url).split('/v1/stats/')[1] ?? ''));
      return new Response(JSON.stringify(ANSWER), { status: 200 });
    });
  const controller = createController({
    storage,
    fetch: fakeFetch as typeof globalThis.fetch,
    bridge: bridge ?? null,
  });
  render(<App controller={controller} />);
  return { storage, requested, profiles, user: userEvent.setup() };
}

const trigger = () => document.querySelector('.profile-trigger') as HTMLElement;
const menu = () => document.querySelector('.profile-menu') as HTMLElement | null;
function openedMenu(): HTMLElement {
  const open = menu();
  if (!open) throw new Error('the profile menu is closed');
  return open;
}
const menuNames = () =>
  [...document.querySelectorAll('.profile-menu .profile-name')].map((b) => b.textContent);

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('profile switcher', () => {
  it.each([
    // names, selected before, deleted, trigger after, names left
    [
      'the selected one: the first remaining takes its place',
      ['A', 'B', 'C'],
      'A',
      'A',
      'B',
      ['B', 'C'],
    ],
    ['the selected last one: the first remaining', ['A', 'B', 'C'], 'C', 'C', 'A', ['A', 'B']],
    ['another one: the selection stays', ['A', 'B', 'C'], 'A', 'B', 'A', ['A', 'C']],
    ['the only one: no profile left', ['A'], 'A', 'A', 'Choisir un profil', []],
  ])('deleting %s', async (_case, names, selected, deleted, after, left) => {
    const { user, storage, requested } = renderApp({ names });
    await settle();
    if (selected !== names[0]) {
      await user.click(trigger());
      await user.click(within(openedMenu()).getByRole('button', { name: selected }));
      await settle();
    }
    await user.click(trigger());
    await user.click(screen.getByRole('button', { name: `Supprimer ${deleted}` }));
    await settle();

    expect(menu()).toBeNull();
    expect(trigger()).toHaveTextContent(after);
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(left);
    // The profile that takes the place of a deleted selection is refreshed at once.
    if (deleted === selected && left.length > 0) expect(requested.at(-1)).toBe(after);
    expect(screen.getByRole('button', { name: /Rafraîchir/ })).toHaveProperty(
      'disabled',
      left.length === 0,
    );
  });

  it('selects a profile from the menu; the selected one only closes the menu', async () => {
    const { user, requested } = renderApp({ names: ['A', 'B'] });
    await settle();
    expect(requested).toEqual(['A']);

    await user.click(trigger());
    expect(openedMenu().querySelector('.profile-name.active')).toHaveTextContent('A');
    await user.click(within(openedMenu()).getByRole('button', { name: 'A' }));
    await settle();
    expect(menu()).toBeNull();
    expect(requested).toEqual(['A']);

    await user.click(trigger());
    await user.click(within(openedMenu()).getByRole('button', { name: 'B' }));
    await settle();
    expect(menu()).toBeNull();
    expect(trigger()).toHaveTextContent('B');
    expect(requested).toEqual(['A', 'B']);
  });

  it('stays open until one of its own controls is used', async () => {
    const { user } = renderApp({ names: ['A'] });
    await user.click(trigger());
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    await user.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await user.click(document.querySelector('.sidebar') as HTMLElement);
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    expect(menu()).not.toBeNull();
    expect(document.querySelector('form.modal')).not.toBeNull();
  });

  it('offers only the add entry when there is no profile', async () => {
    const { user } = renderApp();
    expect(trigger()).toHaveTextContent('Choisir un profil');
    expect(screen.getByRole('button', { name: /Rafraîchir/ })).toBeDisabled();
    await user.click(trigger());
    expect(within(openedMenu()).getByText('Aucun profil')).toBeInTheDocument();
    await user.click(within(openedMenu()).getByRole('button', { name: 'Ajouter un profil' }));
    expect(menu()).toBeNull();
    expect(screen.getByPlaceholderText('Ex. Brakko')).toHaveFocus();
  });

  it('shows a turning loader and refuses presses while busy', async () => {
    let answer!: (response: Response) => void;
    const pending = new Promise<Response>((resolve) => (answer = resolve));
    renderApp({ names: ['A'], fetch: () => pending });
    await settle();
    const refresh = screen.getByRole('button', { name: /Rafraîchir/ });
    expect(refresh).toBeDisabled();
    expect(refresh.querySelector('svg')).toHaveClass('spin');
    answer(new Response(JSON.stringify(ANSWER), { status: 200 }));
    await settle();
    expect(refresh).toBeEnabled();
    expect(refresh.querySelector('svg')).not.toHaveClass('spin');
  });
});

describe('add-profile dialog', () => {
  const input = () => screen.getByPlaceholderText('Ex. Brakko') as HTMLInputElement;

  it('creates a trimmed profile on Enter, selects and refreshes it, then empties the text', async () => {
    const { user, storage, requested } = renderApp();
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    expect(input()).toHaveFocus();
    await user.type(input(), '  Brakko  {Enter}');
    await settle();

    expect(document.querySelector('.modal-backdrop')).toBeNull();
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(['Brakko']);
    expect(trigger()).toHaveTextContent('Brakko');
    expect(requested).toEqual(['Brakko']);
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    expect(input()).toHaveValue('');
  });

  it.each([[''], ['   ']])('refuses the blank name %j silently', async (name) => {
    const { user, storage } = renderApp();
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    if (name) await user.type(input(), name);
    await user.click(screen.getByRole('button', { name: 'Créer le profil' }));
    expect(document.querySelector('form.modal')).not.toBeNull();
    expect(storage.record().profiles).toEqual([]);
    expect(document.querySelector('.alert')).toBeNull();
  });

  it('keeps the typed text when closed without creating', async () => {
    const { user, storage } = renderApp();
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    await user.type(input(), 'Brak');
    await user.click(document.querySelector('.modal-close') as HTMLElement);
    expect(document.querySelector('.modal-backdrop')).toBeNull();
    expect(storage.record().profiles).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Ajouter un profil' }));
    expect(input()).toHaveValue('Brak');
  });

  it.each([
    ['PlayStation', 'psn', 'Nom PlayStation Network', 'Brak PS?platform=psn'],
    ['Xbox', 'xbl', 'Gamertag Xbox', 'Brak PS?platform=xbl'],
    ['Epic Games', undefined, 'Nom Epic Games', 'Brak PS'],
  ])(
    'offers %s: the name is looked up there and the profile keeps it',
    async (label, platform, field, asked) => {
      const { user, storage, requested } = renderApp();
      await user.click(screen.getByRole('button', { name: 'Ajouter' }));
      const choice = screen.getByRole('combobox', { name: 'Plateforme' }) as HTMLSelectElement;
      expect([...choice.options].map((option) => option.text)).toEqual([
        'Epic Games',
        'PlayStation',
        'Xbox',
      ]);
      expect(choice).toHaveValue('epic');
      await user.selectOptions(choice, label);
      await user.type(screen.getByRole('textbox', { name: field }), 'Brak PS{Enter}');
      await settle();
      expect(storage.record().profiles[0]?.platform).toBe(platform);
      expect(requested).toEqual([asked]);
    },
  );

  it('accepts a name that another profile already has', async () => {
    const { user } = renderApp({ names: ['Brakko'] });
    await user.click(screen.getByRole('button', { name: 'Ajouter' }));
    await user.type(input(), 'Brakko');
    await user.click(screen.getByRole('button', { name: 'Créer le profil' }));
    await user.click(trigger());
    expect(menuNames()).toEqual(['Brakko', 'Brakko']);
  });
});

describe('settings dialog', () => {
  const select = () => screen.getByRole('combobox') as HTMLSelectElement;

  it.each([
    ['the close button', () => document.querySelector('.modal-close') as HTMLElement],
    ['"Enregistrer"', () => screen.getByRole('button', { name: 'Enregistrer' })],
  ])('applies the choice at once; %s only closes', async (_name, closer) => {
    const { user, storage } = renderApp({ names: ['A'] });
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    expect(select()).toHaveValue('15');
    expect([...select().options].map((o) => o.text)).toEqual([
      'Désactivée',
      'Toutes les 5 minutes',
      'Toutes les 15 minutes',
      'Toutes les 30 minutes',
      'Toutes les heures',
    ]);
    await user.selectOptions(select(), 'Désactivée');
    expect(storage.record().autoRefreshMinutes).toBe(0);
    expect(document.querySelector('section.modal')).not.toBeNull();

    await user.click(closer());
    expect(document.querySelector('.modal-backdrop')).toBeNull();
    expect(storage.record().autoRefreshMinutes).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    expect(select()).toHaveValue('0');
  });

  it('says when refreshes come quicker, on until the user turns it off, and stores the choice', async () => {
    const { user, storage } = renderApp({ names: ['A'] });
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    const choice = screen.getByRole('checkbox', {
      name: 'Actualiser plus souvent pendant une session de jeu',
    });
    expect(choice).toBeChecked();
    expect(choice).toHaveAccessibleDescription(/au bout de 2 minutes.*après 20 minutes/);
    expect(storage.record()).not.toHaveProperty('fastRefreshWhilePlaying');
    await user.click(choice);
    expect(choice).not.toBeChecked();
    expect(storage.record().fastRefreshWhilePlaying).toBe(false);
  });
});

describe('sidebar', () => {
  const activeLabels = () =>
    [...document.querySelectorAll('.sidebar .mode-button.active')].map((b) => b.textContent);

  it('starts on the overview with only Battle Royale open, and collapsing keeps the mode', async () => {
    const { user } = renderApp({ names: ['A'] });
    await settle();
    expect(activeLabels()).toEqual(['Vue globale']);
    expect(document.querySelectorAll('.mode-children')).toHaveLength(1);
    expect(document.querySelectorAll('.chevron.open')).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: 'Classé' }));
    await user.click(screen.getByRole('button', { name: 'Classement' }));
    expect(activeLabels()).toEqual(['Classement']);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('A · Classement');

    await user.click(screen.getByRole('button', { name: 'Classé' }));
    expect(activeLabels()).toEqual([]);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('A · Classement');
  });
});

describe('window chrome', () => {
  function hostBridge(failing: boolean) {
    const invoke = vi.fn<(command: string) => Promise<unknown>>(() =>
      failing ? Promise.reject('Command not allowed by ACL') : Promise.resolve(null),
    );
    (globalThis as { __VELKOR__?: unknown }).__VELKOR__ = { invoke };
    return invoke;
  }

  function openMenuLine() {
    fireEvent.click(trigger());
    return within(openedMenu()).getByText('Aucun profil');
  }

  it.each([
    ['the bar itself', true, () => document.querySelector('.topbar')],
    ['the brand', true, () => document.querySelector('.brand')],
    ['the word mark', true, () => document.querySelector('.brand span span')],
    ['the menu line "Aucun profil"', true, openMenuLine],
    ['the profile trigger', false, () => trigger().querySelector('span')],
    ['the "Ajouter" button', false, () => screen.getByRole('button', { name: 'Ajouter' })],
    ['a window button', false, () => screen.getByRole('button', { name: 'Fermer' })],
  ])('a press on %s drags the window: %s', (_name, drags, target) => {
    const invoke = hostBridge(false);
    renderApp();
    fireEvent.mouseDown(target() as Element, { button: 2 });
    const dragged = invoke.mock.calls.some(
      ([command]) => command === 'plugin:window|start_dragging',
    );
    expect(dragged).toBe(drags);
  });

  it('asks the host for each window operation and drops refusals', async () => {
    const invoke = hostBridge(true);
    const { user } = renderApp();
    expect(document.querySelector('.topbar')).toHaveAttribute('data-velkor-drag-region');
    const controls = screen.getByRole('group', { name: 'Contrôles de fenêtre' });
    for (const name of ['Réduire', 'Agrandir', 'Fermer']) {
      await user.click(within(controls).getByRole('button', { name }));
    }
    await settle();
    expect(invoke.mock.calls.map(([command]) => command)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
    expect(document.querySelector('.alert')).toBeNull();
  });
});

describe('the history in the settings dialog and the restore offer', () => {
  type Call = [string, Record<string, unknown> | undefined];

  function fakeHost(answers: Record<string, unknown>) {
    const calls: Call[] = [];
    const bridge = {
      invoke(command: string, args?: Record<string, unknown>) {
        calls.push([command, args]);
        return Promise.resolve(answers[command] ?? (command === 'fetch_stats' ? ANSWER : null));
      },
    };
    (globalThis as { __VELKOR__?: unknown }).__VELKOR__ = bridge;
    return { calls, bridge };
  }

  it('exports through the host, imports a file and says what was added', async () => {
    const exported = JSON.stringify({
      velkorExport: { version: 1, exportedAt: '2026-12-01T10:00:00.000Z' },
      profiles: [profile('Nova', 7)],
      snapshots: [
        {
          id: 's1',
          profileId: profile('Nova', 7).id,
          capturedAt: '2026-12-01T09:00:00.000Z',
          modes: {},
        },
      ],
    });
    const { calls, bridge } = fakeHost({ save_file: true, open_file: exported });
    const { user, storage } = renderApp({ names: ['Brakko'], bridge });
    await user.click(screen.getByRole('button', { name: 'Réglages' }));

    await user.click(screen.getByRole('button', { name: 'Exporter l’historique' }));
    expect(await screen.findByRole('status')).toHaveTextContent('Historique exporté.');
    const [, saved] = calls.find(([command]) => command === 'save_file') ?? [];
    expect(saved?.name).toMatch(/^velkor-historique-\d{4}-\d{2}-\d{2}\.json$/);
    expect(JSON.parse(String(saved?.text)).profiles[0].epicName).toBe('Brakko');

    await user.click(screen.getByRole('button', { name: 'Importer' }));
    expect(await screen.findByText(/^Import terminé/)).toHaveTextContent(
      'Import terminé : 1 profil ajouté, 1 relevé ajouté.',
    );
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(['Brakko', 'Nova']);

    await user.click(screen.getByRole('button', { name: 'Exporter en CSV' }));
    const [, csv] = calls.filter(([command]) => command === 'save_file')[1] ?? [];
    expect(csv).toMatchObject({ name: expect.stringMatching(/^velkor-Brakko-/), kind: 'csv' });
  });

  it('refuses a file that is not an export with a French message and changes nothing', async () => {
    const { bridge } = fakeHost({ open_file: '{"profiles":[]}' });
    const { user, storage } = renderApp({ names: ['Brakko'], bridge });
    await settle();
    const before = storage.items.get(STORE_KEY);
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    await user.click(screen.getByRole('button', { name: 'Importer' }));
    expect(await screen.findByRole('status')).toHaveTextContent(
      'Ce fichier n’est pas un export de l’historique Velkor.',
    );
    expect(storage.items.get(STORE_KEY)).toBe(before);
  });

  it('asks in a dialog of its own before adding only what fits; no saves nothing, yes adds', async () => {
    const brakkoId = profile('Brakko', 1).id;
    const at = (i: number) => new Date(Date.UTC(2025, 0, 1) + i * 3_600_000).toISOString();
    // The start's refresh adds one more: 1,999 in all. The file's player, spaced out to its
    // first and latest snapshots, still needs two places: the question offers one.
    // Each one different: repeats would make room by themselves.
    const kept = Array.from({ length: 1998 }, (_, i) => ({
      id: `k${i}`,
      profileId: brakkoId,
      capturedAt: at(i),
      modes: { solo: { kills: i, matches: i } },
    }));
    const nova = profile('Nova', 2);
    const theirs = Array.from({ length: 5 }, (_, i) => ({
      id: `t${i}`,
      profileId: nova.id,
      capturedAt: at(5000 + i),
      modes: {},
    }));
    const file = JSON.stringify({
      velkorExport: { version: 1 },
      profiles: [nova],
      snapshots: theirs,
    });
    const { bridge } = fakeHost({ open_file: file });
    const { user, storage } = renderApp({ names: ['Brakko'], snapshots: kept, bridge });
    await settle();
    const before = storage.items.get(STORE_KEY);
    await user.click(screen.getByRole('button', { name: 'Réglages' }));

    await user.click(screen.getByRole('button', { name: 'Importer' }));
    const question = await screen.findByRole('alertdialog');
    expect(question).toHaveTextContent('seul le plus récent tient');
    expect(within(question).getByRole('button', { name: 'Annuler' })).toHaveFocus();
    expect(storage.items.get(STORE_KEY)).toBe(before);
    await user.click(within(question).getByRole('button', { name: 'Annuler' }));
    expect(await screen.findByRole('status')).toHaveTextContent(
      'Import annulé : rien n’a été importé.',
    );
    expect(storage.items.get(STORE_KEY)).toBe(before);

    await user.click(screen.getByRole('button', { name: 'Importer' }));
    await user.click(await screen.findByRole('button', { name: 'Ajouter ce relevé' }));
    expect(await screen.findByRole('status')).toHaveTextContent('1 relevé ajouté');
    const ids = storage.record().snapshots.map((snapshot) => snapshot.id);
    expect(ids).toHaveLength(2000);
    expect(ids.filter((id) => id.startsWith('k'))).toEqual(kept.map((snapshot) => snapshot.id));
    expect(ids.filter((id) => id.startsWith('t'))).toEqual(['t4']);
  });

  it('restores today’s backup from the settings after a question, adding only what is missing', async () => {
    const now = new Date();
    const two = (n: number) => String(n).padStart(2, '0');
    const today = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
    const backup = JSON.stringify({
      profiles: [profile('Brakko', 1), profile('Kyra', 3)],
      snapshots: [],
    });
    const { bridge } = fakeHost({ latest_backup: { date: today, text: backup } });
    const storage = new MemoryStorage();
    storage.setItem(STORE_KEY, JSON.stringify({ profiles: [profile('Brakko', 1)], snapshots: [] }));
    const controller = createController({ storage, bridge, fetch: globalThis.fetch });
    render(<App controller={controller} />);
    const user = userEvent.setup();
    await settle();
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    await user.click(
      await screen.findByRole('button', { name: 'Restaurer la sauvegarde du jour' }),
    );
    const question = await screen.findByRole('alertdialog');
    expect(question).toHaveTextContent('(1 profil et 0 relevé)');
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(['Brakko']);
    await user.click(within(question).getByRole('button', { name: 'Restaurer' }));
    expect(await screen.findByRole('status')).toHaveTextContent(
      `Sauvegarde du ${now.toLocaleDateString('fr-FR')} restaurée : 1 profil ajouté, 0 relevé ajouté.`,
    );
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(['Brakko', 'Kyra']);
  });

  it('offers CSV only for a selected profile, and a backup only inside the host', async () => {
    const { user } = renderApp();
    await user.click(screen.getByRole('button', { name: 'Réglages' }));
    expect(screen.getByRole('button', { name: 'Exporter en CSV' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Restaurer la sauvegarde du jour' })).toBeNull();
  });

  it('offers the newest backup of an empty store and restores it on the user’s press only', async () => {
    const backup = JSON.stringify({ profiles: [profile('Kyra', 3)], snapshots: [] });
    const { bridge } = fakeHost({ latest_backup: { date: '2026-12-14', text: backup } });
    const storage = new MemoryStorage();
    const controller = createController({ storage, bridge, fetch: globalThis.fetch });
    render(<App controller={controller} />);
    const offer = await screen.findByText(/une sauvegarde du 14\/12\/2026 existe/);
    expect(offer.textContent).toBe(
      'Aucun historique n’a été trouvé, mais une sauvegarde du 14/12/2026 existe. Voulez-vous la restaurer ?',
    );
    expect(storage.record().profiles).toEqual([]);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Restaurer' }));
    expect(storage.record().profiles.map((p) => p.epicName)).toEqual(['Kyra']);
    expect(screen.queryByRole('button', { name: 'Restaurer' })).toBeNull();
    expect(screen.getByText('Sauvegarde restaurée.')).toBeInTheDocument();
  });
});
