// Flash practice in Chromium against the served page: a whole session by
// keyboard, leaving and resuming, a language change mid-session, moving decks
// across a reload, and the description box.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, readDeck, storedData, DATA_KEY, answerReady, settled } from './harness.mjs';

const A1 = Object.keys(readDeck('a1').items);

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

const withPage = (fn, options) => withDeckList(server, fn, options);

const stored = storedData;
const progressText = (page) => page.textContent('.progress-text');

async function openSession(page, deckId, count) {
  await page.click(`.deck-title[data-deck="${deckId}"]`);
  await page.waitForSelector('.setup-box');
  await page.click('.setup-box .session-btn >> nth=0');
  await page.click(`.setup-box .session-btn:text-is("${count}")`);
  await page.waitForSelector('#flashcard');
}

// Turns the card with Space and answers with "1" (wrong) or Enter (right),
// then waits for the next card or the finish screen.
async function answerByKey(page, right) {
  const before = await page.evaluate(() => trainerState && trainerState.history.length + '|' + trainerState.ignore.join('|'));
  await page.keyboard.press('Space');
  await page.waitForSelector('#controls:not(.hidden)');
  await answerReady(page);
  await page.keyboard.press(right ? 'Enter' : '1');
  await page.waitForFunction((b) => !trainerState || !trainerState.currentWord ||
    (trainerState.history.length + '|' + trainerState.ignore.join('|')) !== b, before);
}

test('a whole 10-card session by keyboard, then the deck list and the stored progress', async () => {
  const first10 = A1.slice(0, 10);
  const seeded = Object.fromEntries(first10.map((k) => [k, { lvl: 4, next: 0 }]));
  await withPage(async (page) => {
    await openSession(page, 'a1', '10');
    assert.equal(await progressText(page), '0 / 10 done');
    let missed = null;
    for (let guard = 0; guard < 20 && !(await page.$('.finished-box')); guard++) {
      const word = await page.evaluate(() => trainerState.currentWord);
      const wrong = missed === null;
      if (wrong) missed = word;
      await answerByKey(page, !wrong);
    }
    await page.waitForSelector('.finished-box');
    assert.match(await page.textContent('.finished-box h2'), /Session finished/);
    const data = await stored(page);
    assert.equal(data['fv_session:a1:10:flash'], undefined, 'the finished session is deleted');
    for (const k of first10) {
      assert.equal(data.word_progress[k].lvl, k === missed ? 1 : 5, k);
    }
    assert.equal(Object.keys(data.word_progress).length, 10);
    await page.click('.finished-box .session-btn >> nth=0');
    await page.waitForSelector('.deck-card');
    // 9 of 200 mastered: 4.5 rounds up
    assert.equal(await page.textContent('.deck-card[data-deck-id="a1"] .progress-label'), '5%');
  }, { data: { word_progress: seeded } });
});

test('leaving mid-session and coming back resumes the same session', async () => {
  await withPage(async (page) => {
    await openSession(page, 'a1', '10');
    const cards = (await stored(page))['fv_session:a1:10:flash'].cardIds;
    for (let i = 0; i < 3; i++) await answerByKey(page, true);
    assert.equal(await progressText(page), '3 / 10 done');
    await page.click('.logo');
    await page.waitForSelector('#page-decks:not(.hidden) .deck-card');
    await openSession(page, 'a1', '10');
    assert.equal(await progressText(page), '3 / 10 done');
    const rec = (await stored(page))['fv_session:a1:10:flash'];
    assert.deepEqual(rec.cardIds, cards);
    assert.equal(rec.history.length, 3);
    assert.ok(!rec.history.includes(await page.evaluate(() => trainerState.currentWord)));
  });
});

test('a language change mid-session keeps every answer', async () => {
  await withPage(async (page) => {
    await openSession(page, 'a1', '10');
    await answerByKey(page, true);
    await answerByKey(page, false);
    await answerByKey(page, true);
    const before = (await stored(page))['fv_session:a1:10:flash'];
    await page.click('#lang-trigger');
    await page.click('#lang-menu [data-lang="de"]');
    await page.waitForFunction(() => document.querySelector('.card-label') &&
      document.querySelector('.card-label').textContent === 'Deutsch');
    const after = (await stored(page))['fv_session:a1:10:flash'];
    assert.deepEqual(after, before);
    assert.match(await progressText(page), /^2 \/ 10 /);
    assert.equal(Object.keys((await stored(page)).word_progress).length, 3);
  });
});

test('moving decks and the order surviving a reload', async () => {
  await withPage(async (page) => {
    const ids = () => page.$$eval('.deck-card', (cs) => cs.map((c) => c.dataset.deckId));
    assert.deepEqual(await ids(), ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love']);
    await page.click('.deck-card[data-deck-id="love"] .sort-up');
    await page.click('.deck-card[data-deck-id="smalltalk"] .sort-down');
    const moved = ['user_custom', 'eu_pt_check', 'smalltalk', 'a1', 'test', 'love', 'compras'];
    await page.waitForFunction((m) => JSON.stringify([...document.querySelectorAll('.deck-card')].map((c) => c.dataset.deckId)) === JSON.stringify(m), moved);
    await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) || '{}').fv_deck_order?.smalltalk === 2, DATA_KEY);
    assert.deepEqual((await stored(page)).fv_deck_order,
      { user_custom: 0, eu_pt_check: 1, smalltalk: 2, a1: 3, test: 4, love: 5, compras: 6 });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.deck-card');
    assert.deepEqual(await ids(), moved);
    // the last card down and the first movable card's neighbour: nothing changes at the ends
    await page.click('.deck-card[data-deck-id="compras"] .sort-down');
    await settled(page);
    assert.deepEqual(await ids(), moved);
  });
});

test('the description box closes on Escape, and Escape does nothing once it is closed', async () => {
  await withPage(async (page) => {
    const info = '.deck-card[data-deck-id="compras"] .info-btn';
    await page.click(info);
    await page.waitForSelector('.deck-info-overlay .deck-info-content');
    assert.ok((await page.textContent('.deck-info-content')).trim().length > 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.deck-info-overlay'), null);
    await page.click(info);
    await page.click('.deck-info-close');
    assert.equal(await page.$('.deck-info-overlay'), null);
    await page.keyboard.press('Escape');
    await page.click(info);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.deck-info-overlay'), null, 'a box opened later closes at the first Escape');
  });
});
