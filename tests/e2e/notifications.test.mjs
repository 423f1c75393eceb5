// Rank alerts on a real session bus: the host's notification command reaches the desktop's
// notification service (a stand-in that records what it receives), from a direct call and from
// a refresh that shows a promotion.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { STORE_KEY } from '../browser/support/fixtures.mjs';
import { startBackend } from './backend.mjs';
import { invoke, reloadWithStored, startSessionBus, useStage, waitFor } from './harness.mjs';

const serverBinary = process.env.VELKOR_NOTIFICATION_SERVER;

// The stand-in service on the bus; `received` holds each notification it was asked to show.
async function startNotificationServer(address) {
  const server = spawn(serverBinary, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let text = '';
  server.stdout.on('data', (chunk) => (text += chunk));
  await waitFor(() => text.startsWith('ready\n'), { what: 'the notification service' });
  return {
    received: () =>
      text
        .split('\n')
        .slice(1)
        .filter(Boolean)
        .map((line) => JSON.parse(line)),
    stop: () => server.kill('SIGTERM'),
  };
}

describe('rank alerts on the desktop', { skip: !serverBinary && 'no notification service' }, () => {
  let bus;
  let server;
  let run;

  before(async () => {
    bus = await startSessionBus();
    server = await startNotificationServer(bus.address);
  });

  useStage(
    {
      backend: startBackend,
      env: ({ url }) => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, VELKOR_BACKEND_URL: url }),
    },
    (stage) => ({ velkor: run } = stage),
  );

  after(() => {
    server?.stop();
    bus?.stop();
  });

  test('a notification asked by the page reaches the service as written', async () => {
    const answer = await invoke(run.driver, 'show_notification', {
      title: 'Promotion · Brak&Co',
      body: 'Brak&Co monte en <b>Or II</b>.',
    });
    assert.deepEqual(answer, { ok: true, value: true });
    await waitFor(() => server.received().length === 1, { what: 'the notification' });
    // The body may be read as markup: the name's characters arrive escaped, shown as typed.
    assert.deepEqual(server.received()[0], {
      app: 'Velkor',
      summary: 'Promotion · Brak&Co',
      body: 'Brak&amp;Co monte en &lt;b&gt;Or II&lt;/b&gt;.',
    });
  });

  test('a refresh that shows a promotion tells it in French', async () => {
    const yesterday = new Date(Date.now() - 86_400_000).toISOString();
    const line = {
      kills: 2,
      wins: 0,
      matches: 4,
      kd: 0.5,
      winRate: 0,
      minutesPlayed: 0,
      avgPlacement: 0,
      avgDamage: 0,
    };
    const record = {
      profiles: [{ id: 'p1', epicName: 'Classé', createdAt: yesterday }],
      snapshots: [
        {
          id: 's1',
          profileId: 'p1',
          capturedAt: yesterday,
          modes: { ranked: { ...line, rank: 'Or I · 50 %' } },
        },
      ],
      autoRefreshMinutes: 0,
    };
    const before = server.received().length;
    await reloadWithStored(run.driver, STORE_KEY, JSON.stringify(record));
    await waitFor(() => server.received().length > before, { what: 'the rank alert' });
    assert.deepEqual(server.received().slice(before), [
      {
        app: 'Velkor',
        summary: 'Nouveau record de rang · Classé',
        body: 'Classé atteint Or II, sa meilleure division de la saison.',
      },
    ]);
  });
});
