// The statistics page in Chromium against the served page: the practice
// button's way into the trainer, a language change while the page is open,
// and the page in both themes (screenshots to <build dir>/screenshots).
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, readDeck } from './harness.mjs';
import { screenshotPath } from '../paths.mjs';

const DECK = 'smalltalk';
const deckFile = readDeck(DECK);
const PHRASES = Object.keys(deckFile.items);
const TOTAL = PHRASES.length;

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

const withPage = (fn, options) => withDeckList(server, fn, options);

const barCounts = (page) => page.$$eval('.bar-count', (els) => els.map((e) => Number(e.textContent)));

async function openStats(page, mode) {
  await page.click(`.deck-card .stats-btn[data-deck="${DECK}"]`);
  await page.waitForSelector('.stats-container');
  if (mode === 'write') {
    await page.click('.stats-mode-tab >> nth=1');
    await page.waitForFunction(() => document.querySelector('.stats-mode-tab.active')?.textContent === 'Writing exercise');
  }
}

test('the practice button opens the mode screen of the deck, with the mode passed on', async () => {
  await withPage(async (page) => {
    await openStats(page, 'write');
    await page.click('.train-link');
    await page.waitForSelector('#page-trainer:not(.hidden) .setup-box');
    assert.equal(await page.evaluate(() => location.hash), `#trainer?deck=${DECK}&mode=write`);
    assert.deepEqual(await page.$$eval('.setup-box .session-btn', (els) => els.map((e) => e.textContent)),
      ['Flashcards', 'Writing exercise']);
  });
});

test('a language change redraws the open statistics page', async () => {
  await withPage(async (page) => {
    await openStats(page, 'write');
    await page.click('#lang-trigger');
    await page.click('#lang-menu [data-lang="de"]');
    await page.waitForFunction(() => document.querySelector('.bar-label')?.textContent === 'Neu');
    assert.equal(await page.textContent('.stats-mode-tab.active'), 'Schreibübung');
    assert.equal(await page.textContent('.stat-box:not(.due):not(.learned):not(.learning) small'), 'Gesamt');
    assert.equal(await page.textContent('.stats-header h1'), deckFile._metadata.titles.de);
    assert.equal(await page.evaluate(() => location.hash), `#stats?deck=${DECK}&mode=write`);
  });
});

test('the statistics page in both themes', async () => {
  const now = Math.floor(Date.now() / 1000);
  // 24 phrases spread over levels 0 to 6 (level 6 counts as mastered)
  const progress = Object.fromEntries(PHRASES.slice(0, 24).map((k, i) => [k, { lvl: i % 7, next: now + (i % 3) * 600 }]));
  for (const theme of ['dark', 'light']) {
    await withPage(async (page) => {
      await openStats(page, 'write');
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      assert.deepEqual(await barCounts(page), [TOTAL - 20, 4, 4, 3, 3, 6]);
      const track = await page.$eval('.bar-bg', (e) => getComputedStyle(e).height);
      assert.equal(track, '14px');
      await page.screenshot({ path: screenshotPath(`stats-${theme}.png`), fullPage: true });
    }, { theme, data: { word_progress_write: progress } });
  }
});
