// A stand-in statistics backend on 127.0.0.1 (node:http) that records what it was asked.

import { createServer } from 'node:http';

export async function startBackend() {
  const requests = [];
  const held = new Map(); // name → release function for "/v1/stats/hold-*" requests
  const finished = new Map(); // name → promise settled once its answer has been sent
  const arrivals = [];
  const server = createServer((request, response) => {
    requests.push({ url: request.url, headers: request.headers });
    const name = decodeURIComponent(request.url.replace(/^\/v1\/stats\//, ''));
    const send = (status, body) => {
      response.writeHead(status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(body));
    };
    if (name === 'Nobody') return send(404, { error: 'player not found' });
    // The backend's way of telling a hidden profile from a missing one.
    if (name === 'Hidden') return send(404, { error: 'private', reason: 'private' });
    if (name === 'Ghost') return send(404, { error: 'unknown', reason: 'unknown' });
    // A ranked player one division up since the last refresh.
    if (name === 'Classé')
      return send(200, {
        data: { stats: { ranked: { kills: 4, wins: 1, matches: 8 } } },
        ranked: {
          modes: [
            {
              rankingType: 'ranked-br-combined',
              currentDivision: { index: 7, divisionName: 'Or II' },
              promotionProgress: 10,
            },
          ],
        },
      });
    if (name.startsWith('hold-')) {
      // Answered only once every other held request has arrived too: proof that they overlap.
      arrivals.push(name);
      finished.set(name, new Promise((resolve) => response.on('finish', resolve)));
      held.set(name, () => send(200, { name, overlapping: arrivals.length }));
      for (const waiter of waiters.splice(0)) waiter();
      return undefined;
    }
    // Members out of order on purpose: the host hands them on sorted.
    return send(200, { name, b: 1, a: { d: 1, c: 2 } });
  });
  const waiters = [];
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    // Resolves once `count` held requests have arrived, then answers them all.
    async releaseWhenHeld(count, timeout = 10_000) {
      const deadline = Date.now() + timeout;
      while (held.size < count) {
        if (Date.now() > deadline)
          throw new Error(`only ${held.size} of ${count} requests arrived together`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 100);
        });
      }
      for (const release of held.values()) release();
      held.clear();
    },
    // Resolves once the answer to the held request `name` has been handed to the network.
    answerSent: (name) => finished.get(name),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
