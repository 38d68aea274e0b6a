// Writing practice in Chromium against the served page: a whole session typed
// to the finish screen with one deliberate mistake, and its trace on the
// writing tab of the statistics page only. Screenshots of the writing card
// before, after a wrong and after a right answer go to <build dir>/screenshots.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, readDeck, storedData } from './harness.mjs';
import { screenshotPath } from '../paths.mjs';

const DECK = 'smalltalk';
const deckFile = readDeck(DECK);
const TOTAL = Object.keys(deckFile.items).length;

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

const withPage = (fn, options) => withDeckList(server, fn, options);

const stored = storedData;
const currentWord = (page) => page.evaluate(() => trainerState && trainerState.currentWord);

async function summary(page) {
  const text = (sel) => page.textContent(`.stats-summary ${sel} b`).then(Number);
  return { total: await text('.stat-box:not(.due):not(.learned):not(.learning)'), due: await text('.due'),
    learned: await text('.learned'), inProgress: await text('.learning') };
}
const barCounts = (page) => page.$$eval('.bar-count', (els) => els.map((e) => Number(e.textContent)));

async function openWritingSession(page, count) {
  await page.click(`.deck-title[data-deck="${DECK}"]`);
  await page.waitForSelector('.setup-box');
  await page.click('.setup-box .session-btn >> nth=1');
  await page.click(`.setup-box .session-btn:text-is("${count}")`);
  await page.waitForSelector('.writing-card #write-input');
}

// Types the answer and sends it with Enter; after a right answer waits for the
// card to change by itself (recording or half-second countdown).
async function typeAnswer(page, text) {
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'write-input');
  await page.keyboard.type(text);
  await page.waitForSelector('.writing-card:not([data-settling])'); // a new card takes answers after 500 ms
  await page.keyboard.press('Enter');
  await page.waitForSelector('#write-result .write-correct, #write-result .write-wrong');
}

test('a whole writing session with one mistake, then only the writing tab shows it', async () => {
  await withPage(async (page) => {
    await openWritingSession(page, '10');
    await page.screenshot({ path: screenshotPath('writing-card.png') });
    let mistakes = 0;
    const seen = new Set();
    for (let guard = 0; guard < 20 && !(await page.$('.finished-box')); guard++) {
      const word = await currentWord(page);
      seen.add(word);
      if (mistakes === 0) {
        mistakes++;
        await typeAnswer(page, word.slice(0, -2));
        assert.equal(await page.textContent('.write-wrong b'), word);
        assert.equal(await page.$('.write-submit'), null);
        await page.screenshot({ path: screenshotPath('writing-wrong.png') });
        const cards = (await stored(page))[`fv_session:${DECK}:10:write`].cardIds;
        assert.equal(cards[cards.length - 1], word, 'the missed card went to the end of the list');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !document.querySelector('.write-wrong'));
        continue;
      }
      await typeAnswer(page, ` ${word.toUpperCase()} `);
      assert.equal(await page.textContent('.write-correct'), '\u2713 Correct!');
      if (guard === 1) {
        await page.waitForFunction(() => /\u23F3 \d\.\ds/.test(document.querySelector('.write-countdown')?.textContent || ''));
        await page.screenshot({ path: screenshotPath('writing-right.png') });
      }
      await page.waitForFunction(() => !document.querySelector('.write-correct') || document.querySelector('.finished-box'),
        null, { timeout: 20000 });
    }
    await page.waitForSelector('.finished-box');
    assert.equal(seen.size, 10);
    const data = await stored(page);
    assert.equal(data[`fv_session:${DECK}:10:write`], undefined);
    assert.deepEqual(Object.values(data.word_progress_write).map((r) => r.lvl), Array(10).fill(1));
    assert.equal(data.word_progress, undefined, 'no flash progress written');

    await page.click('.finished-box .session-btn >> nth=0');
    await page.click(`.deck-card .stats-btn[data-deck="${DECK}"]`);
    await page.waitForSelector('.stats-container');
    assert.equal(await page.textContent('.stats-mode-tab.active'), 'Flashcards');
    assert.deepEqual(await summary(page), { total: TOTAL, due: TOTAL, learned: 0, inProgress: 0 });
    assert.deepEqual(await barCounts(page), [TOTAL, 0, 0, 0, 0, 0]);

    await page.click('.stats-mode-tab >> nth=1');
    await page.waitForFunction(() => document.querySelector('.stats-mode-tab.active')?.textContent === 'Writing exercise');
    assert.equal(await page.evaluate(() => location.hash), `#stats?deck=${DECK}&mode=write`);
    assert.deepEqual(await summary(page), { total: TOTAL, due: TOTAL - 10, learned: 0, inProgress: 10 });
    assert.deepEqual(await barCounts(page), [TOTAL - 10, 10, 0, 0, 0, 0]);
    const width = await page.$eval('.bar-row:nth-child(3) .bar-fill', (e) => e.style.width);
    assert.equal(parseFloat(width), (10 / TOTAL) * 100);
  });
});
