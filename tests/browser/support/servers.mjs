// Loopback servers for the browser tests: the built page, and a fake statistics backend.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { contentSecurityPolicy } from './policy.mjs';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

/**
 * Serves dist/ as the host does: unknown paths get the markup document, every answer carries the
 * host's Content-Security-Policy for the given backend.
 */
export function serveDirectory(root, { backendBaseUrl = 'https://api.velkor.app' } = {}) {
  const policy = contentSecurityPolicy(backendBaseUrl);
  return listen(
    createServer(async (request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const file = normalize(join(root, path));
      const inside = file.startsWith(root + sep);
      let body;
      let type = CONTENT_TYPES['.html'];
      try {
        if (!inside) throw new Error('outside');
        body = await readFile(file);
        type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
      } catch {
        body = await readFile(join(root, 'index.html'));
      }
      response.writeHead(200, {
        'content-type': type,
        'cache-control': 'no-store',
        'content-security-policy': policy,
      });
      response.end(body);
    }),
  );
}

/**
 * A statistics backend on loopback. `answers` maps an Epic name to [status, body]; unknown names
 * get a 404. Every request's name is recorded in `requests`.
 */
export async function startFakeBackend(answers) {
  const requests = [];
  const server = createServer((request, response) => {
    const match = /^\/v1\/stats\/([^/?]+)$/.exec(new URL(request.url, 'http://x').pathname);
    const name = match ? decodeURIComponent(match[1]) : '';
    requests.push(name);
    const [status, body] = answers.get(name) ?? [404, { error: 'not found' }];
    response.writeHead(status, {
      'content-type': 'application/json',
      'access-control-allow-origin': '*',
    });
    response.end(JSON.stringify(body));
  });
  return { ...(await listen(server)), requests };
}
