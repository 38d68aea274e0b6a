#!/usr/bin/env node
// Screenshots of the page in Chromium (plain-browser runtime), for looking at the look.
//   node scripts/page-shot.mjs [--out DIR] [--only NAME,...] [--size 1200x900]
// Takes the standard set in both themes: decks (the header and deck list), langmenu (the
// language menu open), settings, dialog (the static confirmation dialog), modes, card,
// cardback, verbs, writing, stats, deckinfo, banner, popup (the localised confirmation
// popup), plus every shot at 420x760 with --small. Prints the files.
import fs from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser } from '../tests/e2e/browser/harness.mjs';

const args = process.argv.slice(2);
const opt = (flag, dflt) => { const i = args.indexOf(flag); return i >= 0 ? args[i + 1] : dflt; };
const outDir = path.resolve(opt('--out', '/tmp/falavo-shots'));
const only = opt('--only', '') ? opt('--only').split(',') : null;
const [width, height] = opt('--size', '1200x900').split('x').map(Number);
const sizes = [{ width, height, tag: '' }];
if (args.includes('--small')) sizes.push({ width: 420, height: 760, tag: '-small' });

const SHOTS = {
  async decks(page) {
    await page.evaluate(() => navigate(''));
  },
  async langmenu(page) {
    await page.click('#lang-trigger');
  },
  async settings(page) {
    await page.evaluate(() => navigate('settings'));
  },
  async dialog(page) {
    await page.evaluate(() => { showConfirmDialog(__('page.trainer.abort_confirm')); });
  },
  async modes(page) {
    await page.evaluate(() => navigate('trainer?deck=smalltalk'));
  },
  async card(page) {
    await page.evaluate(() => navigate('trainer?deck=smalltalk&limit=10&mode=flash&t=' + Date.now()));
    await page.waitForSelector('#flashcard');
  },
  async cardback(page) {
    await SHOTS.card(page);
    await page.click('#flashcard .card-front');
  },
  async verbs(page) {
    await page.evaluate(() => navigate('trainer?deck=a1&limit=30&mode=flash&t=' + Date.now()));
    await page.waitForSelector('#flashcard');
    for (let i = 0; i < 30; i++) {
      await page.click('#flashcard .card-front');
      if (await page.$('.verb-highlight')) break;
      await page.keyboard.press('Enter');
      await page.waitForTimeout(150);
    }
    const mark = await page.$('.verb-highlight');
    if (mark) await mark.click();
  },
  async writing(page) {
    await page.evaluate(() => navigate('trainer?deck=smalltalk&limit=10&mode=write&t=' + Date.now()));
    await page.waitForSelector('#write-input');
    await page.fill('#write-input', 'obrigado');
    await page.click('.write-submit');
  },
  async stats(page) {
    await page.evaluate(() => navigate('stats?deck=smalltalk'));
  },
  async deckinfo(page) {
    await page.waitForSelector('.info-btn');
    await page.click('.info-btn');
  },
  async banner(page) {
    await page.evaluate(() => { if (typeof showUpdateBanner === 'function') showUpdateBanner('0.2.0'); });
  },
  async popup(page) {
    await page.evaluate(() => navigate('settings'));
    await page.waitForTimeout(200);
    await page.evaluate(() => { showConfirm(__('page.settings.reset_confirm')); });
  },
};

fs.mkdirSync(outDir, { recursive: true });
const server = await startServer();
try {
  for (const size of sizes) {
    const browser = await openBrowser({ viewport: { width: size.width, height: size.height } });
    try {
      const page = await browser.newPage();
      for (const theme of ['dark', 'light']) {
        for (const [name, act] of Object.entries(SHOTS)) {
          if (only && !only.includes(name)) continue;
          await page.goto(`${server.url}/index.html`);
          await page.evaluate(([t, lang]) => {
            localStorage.setItem('fv_theme', t);
            if (lang) localStorage.setItem('fv_lang', lang);
            localStorage.setItem('fv_streak', JSON.stringify({ count: 12, lastDate: new Date().toISOString().slice(0, 10) }));
          }, [theme, opt('--lang', '')]);
          await page.reload({ waitUntil: 'load' });
          await act(page);
          await page.waitForTimeout(500);
          const file = path.join(outDir, `${name}-${theme}${size.tag}.png`);
          await page.screenshot({ path: file });
          console.log(file);
        }
      }
      if (browser.pageErrors.length) console.error('page errors:', browser.pageErrors);
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.stop();
}
