import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { statsUrl } from '../../../page/logic/backend.ts';
import { hostBridge, insideHost } from '../../../page/logic/bridge.ts';
import { createController } from '../../../page/logic/controller.ts';
import { STORE_KEY } from '../../../page/logic/store.ts';
import {
  closeWindow,
  minimizeWindow,
  startDragging,
  toggleMaximizeWindow,
} from '../../../page/logic/window.ts';
import { answerFor, MemoryStorage, nestedAnswer } from './fixtures.ts';

type Route = (response: ServerResponse) => void;

const routes = new Map<string, Route>();
let server: Server;
let base: string;

beforeAll(async () => {
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const path = request.url ?? '';
    const route = routes.get(path);
    if (route) route(response);
    else response.writeHead(500).end('{}');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  await new Promise((resolve) => server.close(resolve));
});

function json(status: number, body: unknown): Route {
  return (response) =>
    response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
}

/** A controller outside the host whose profile `name` is refreshed once. */
async function refreshOutsideHost(name: string, baseUrl = base) {
  const storage = new MemoryStorage();
  storage.items.set(
    STORE_KEY,
    JSON.stringify({
      profiles: [{ id: 'p1', epicName: name, createdAt: '2026-12-01T10:00:00.000Z' }],
    }),
  );
  const controller = createController({ storage, bridge: null, backendBaseUrl: baseUrl });
  await controller.refresh();
  return controller.getState();
}

describe('outside the host, the direct request to the backend', () => {
  it.each([
    [404, { error: 'not found' }, 'Profil Epic introuvable'],
    [500, { error: 'boom' }, 'L’API Fortnite est temporairement indisponible'],
    [429, {}, 'L’API Fortnite est temporairement indisponible'],
    [403, {}, 'L’API Fortnite est temporairement indisponible'],
  ])('answered %d shows its message and keeps the record', async (status, body, message) => {
    routes.set('/v1/stats/Brakko', json(status, body));
    const state = await refreshOutsideHost('Brakko');
    expect(state.error).toBe(message);
    expect(state.record.snapshots).toEqual([]);
  });

  it('reads a JSON answer into a snapshot, the name percent-encoded', async () => {
    routes.set("/v1/stats/A%20b%2F%C3%A9!*'()", json(200, answerFor("A b/é!*'()")));
    const state = await refreshOutsideHost("A b/é!*'()", `${base}/`);
    expect(state.error).toBe('');
    expect(Object.keys(state.record.snapshots[0]?.modes ?? {})).toEqual(['all', 'solo', 'duo']);
  });

  it('shows the parser’s own message for a body that is not JSON', async () => {
    routes.set('/v1/stats/Html', (response) =>
      response.writeHead(200).end('<html>maintenance</html>'),
    );
    let parserMessage = '';
    try {
      JSON.parse('<html>maintenance</html>');
    } catch (error) {
      parserMessage = (error as Error).message;
    }
    expect((await refreshOutsideHost('Html')).error).toBe(parserMessage);
  });

  it('shows the network error’s own message when nothing listens', async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    const expected = await fetch(`http://127.0.0.1:${port}/`).then(
      () => '',
      (error: Error) => error.message,
    );
    const state = await refreshOutsideHost('Brakko', `http://127.0.0.1:${port}`);
    expect(expected).not.toBe('');
    expect(state.error).toBe(expected);
  });

  it('removes one trailing slash of the base', () => {
    expect(statsUrl('https://api.velkor.app/', 'x')).toBe('https://api.velkor.app/v1/stats/x');
    expect(statsUrl('https://api.velkor.app', '')).toBe('https://api.velkor.app/v1/stats/');
  });
});

describe('the bridge marker and the window buttons', () => {
  const global = globalThis as { __VELKOR__?: unknown };

  afterEach(() => {
    delete global.__VELKOR__;
  });

  it.each([
    [undefined, false],
    [null, false],
    [{}, false],
    [{ invoke: 'fetch_stats' }, false],
    [Object.freeze({ invoke: () => Promise.resolve(null) }), true],
  ])('marker %j means inside the host: %s', (marker, inside) => {
    global.__VELKOR__ = marker;
    expect(insideHost()).toBe(inside);
    expect(hostBridge() !== undefined).toBe(inside);
  });

  it('invokes each window command and swallows every failure', async () => {
    const invoke = vi.fn((command: string) =>
      command.endsWith('close')
        ? Promise.reject('Command plugin:window|close not allowed by ACL')
        : Promise.resolve(null),
    );
    global.__VELKOR__ = { invoke };
    await minimizeWindow();
    await toggleMaximizeWindow();
    await closeWindow();
    await startDragging();
    expect(invoke.mock.calls).toEqual([
      ['plugin:window|minimize', {}],
      ['plugin:window|toggle_maximize', {}],
      ['plugin:window|close', {}],
      ['plugin:window|start_dragging', {}],
    ]);
    global.__VELKOR__ = {
      invoke: () => {
        throw new Error('bridge gone');
      },
    };
    await expect(minimizeWindow()).resolves.toBeUndefined();
  });

  it('does nothing outside the host', async () => {
    await expect(closeWindow()).resolves.toBeUndefined();
  });
});

describe('inside the host', () => {
  it('asks fetch_stats through the bridge found on the page and never the network', async () => {
    const invoke = vi.fn(() => Promise.resolve(nestedAnswer));
    (globalThis as { __VELKOR__?: unknown }).__VELKOR__ = { invoke };
    const fetch = vi.fn<typeof globalThis.fetch>();
    const storage = new MemoryStorage();
    storage.items.set(
      STORE_KEY,
      '{"profiles":[{"id":"p1","epicName":" Brakko ","createdAt":"2026-12-01T10:00:00.000Z"}]}',
    );
    const controller = createController({ storage, fetch });
    await controller.refresh();
    delete (globalThis as { __VELKOR__?: unknown }).__VELKOR__;
    expect(invoke).toHaveBeenCalledWith('fetch_stats', { username: ' Brakko ' });
    expect(fetch).not.toHaveBeenCalled();
    expect(controller.getState().record.snapshots).toHaveLength(1);
  });
});
