// Debian's Chromium driven by playwright-core; no browser download, no network but loopback.
import { chromium } from 'playwright-core';
import { STORE_KEY } from './fixtures.mjs';

export const BACKEND_ORIGIN = 'https://api.velkor.app';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Playwright gives every launch a fresh temporary profile directory. */
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.VELKOR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

/**
 * A fresh context whose requests to the statistics backend are answered by the loopback fake
 * instead: the page keeps its real backend address, and nothing leaves the machine.
 * Every request the page makes is recorded in `requests`.
 */
export async function newContext(browser, backendUrl, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({
    viewport,
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
  });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  await context.route(`${BACKEND_ORIGIN}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    const answer = await fetch(backendUrl + pathname);
    await route.fulfill({
      status: answer.status,
      headers: {
        'content-type': answer.headers.get('content-type') ?? 'application/json',
        'access-control-allow-origin': answer.headers.get('access-control-allow-origin') ?? '',
      },
      body: Buffer.from(await answer.arrayBuffer()),
    });
  });
  return { context, requests };
}

/**
 * Opens the served page in the context, with the record stored before the first load only (a
 * reload must see what the page saved), once the root view is shown. Page errors are collected
 * in `errors`.
 */
export async function openPage(context, url, record) {
  if (record) {
    await context.addInitScript(
      ([key, text]) => {
        if (localStorage.getItem(key) === null) localStorage.setItem(key, text);
      },
      [STORE_KEY, JSON.stringify(record)],
    );
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(url);
  await page.locator('.app-shell').waitFor();
  return { page, errors };
}
