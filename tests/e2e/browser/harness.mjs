// Browser journeys' harness: serves web/ with scripts/serve-web.mjs on 127.0.0.1 (a free
// port) and drives Debian's Chromium through playwright-core with a fresh profile.
//
//   import { startServer, openBrowser } from './harness.mjs';
//   const server = await startServer();            // { url, port, stop() }
//   const b = await openBrowser({ viewport: { width: 1200, height: 900 } });
//   const page = await b.newPage(server.url + '/index.html');   // waits for 'load'
//   ... b.consoleLines / b.pageErrors collect every page's console and uncaught errors
//   await b.close(); await server.stop();
//
// openBrowser options: viewport, initScript (function or source run before the page's own
// scripts in every page), colorScheme. The profile directory is removed on close().
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..', '..');
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
  '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function startServer({ root } = {}) {
  const args = [path.join(REPO_ROOT, 'scripts', 'serve-web.mjs')];
  if (root) args.push('--root', root);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => { child.kill(); reject(new Error('static server did not start')); }, 10000);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`static server exited (${code})`)); });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening (http:\/\/127\.0\.0\.1:(\d+))/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({
        url: m[1],
        port: Number(m[2]),
        stop: () => new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      });
    });
  });
}

export async function openBrowser({ viewport = { width: 1200, height: 900 }, initScript, colorScheme } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS, // the profile directory goes in as --user-data-dir
    viewport,
    colorScheme,
  });
  if (initScript) await context.addInitScript(initScript);
  const consoleLines = [];
  const pageErrors = [];
  const watch = (page) => {
    page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
    page.on('pageerror', (e) => pageErrors.push(String(e && e.message ? e.message : e)));
  };
  context.pages().forEach(watch);
  context.on('page', watch);
  return {
    context,
    consoleLines,
    pageErrors,
    async newPage(url) {
      const blank = context.pages().find((p) => p.url() === 'about:blank');
      const page = blank || await context.newPage();
      if (url) await page.goto(url, { waitUntil: 'load' });
      return page;
    },
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Waits until the trainer takes an answer again: its guard against a double
// click (an answer within 500 ms of the last) has passed.
export function answerReady(page) {
  return page.waitForFunction(() => !_submitting && Date.now() - _lastSubmit >= SUBMIT_WINDOW_MS, null, { polling: 50 });
}

// Waits until the page's animations and transitions have ended and a frame has
// been drawn since (before a screenshot, or a check that something did not change).
export async function settled(page) {
  // An endless animation (a pulsing button) never ends: only those that end are waited for.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' ||
    a.effect.getComputedTiming().iterations === Infinity), null, { polling: 50 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The plain-browser runtime keeps the app data file in local storage under this key.
export const DATA_KEY = 'fv_app_app_data.json';

// A shipped deck file, read from web/.
export function readDeck(id) {
  return JSON.parse(fs.readFileSync(path.join(REPO_ROOT, 'web/data/flashcards', id + '.json'), 'utf8'));
}

// The app data file as the page stored it.
export function storedData(page) {
  return page.evaluate((k) => JSON.parse(localStorage.getItem(k) || '{}'), DATA_KEY);
}

// Opens the deck list on fresh local storage holding the language, the theme and,
// when given, an app data file; runs fn(page) and fails on any uncaught page error.
export async function withDeckList(server, fn, { lang = 'en', theme = 'dark', data } = {}) {
  const b = await openBrowser();
  try {
    const page = await b.newPage(server.url + '/index.html');
    await page.evaluate(([l, t, key, d]) => {
      localStorage.clear();
      localStorage.setItem('fv_lang', l);
      localStorage.setItem('fv_theme', t);
      if (d) localStorage.setItem(key, JSON.stringify(d));
    }, [lang, theme, DATA_KEY, data]);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.deck-card');
    await fn(page);
    if (b.pageErrors.length) throw new Error('uncaught page errors: ' + b.pageErrors.join('; '));
  } finally {
    await b.close();
  }
}
