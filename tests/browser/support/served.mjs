// What every browser test file stands on: the built page served on loopback, a fake statistics
// backend and Debian's Chromium, started before the file's tests and stopped after them.
import { after, before } from 'node:test';
import { launchChromium, newContext, openPage } from './browser.mjs';
import { DIST, ensureBuilt } from './build.mjs';
import { serveDirectory, startFakeBackend } from './servers.mjs';

/**
 * Registers the file's set-up and take-down. `answers` is the fake backend's, by account name.
 * The returned members are there once the file's `before` hooks have run.
 */
export function servePage(answers) {
  const served = {
    backend: null,
    site: null,
    browser: null,
    /**
     * A fresh profile directory's worth of state: a new context, the optional record stored
     * before the first load, and `prepare` run on the context before the page opens.
     */
    async open({ record, viewport, prepare } = {}) {
      const { context, requests } = await newContext(served.browser, served.backend.url, viewport);
      await prepare?.(context);
      const { page, errors } = await openPage(context, served.site.url, record);
      return { context, page, requests, errors };
    },
  };
  before(async () => {
    ensureBuilt();
    served.backend = await startFakeBackend(answers);
    served.site = await serveDirectory(DIST);
    served.browser = await launchChromium();
  });
  after(async () => {
    await served.browser?.close();
    await served.site?.close();
    await served.backend?.close();
  });
  return served;
}
