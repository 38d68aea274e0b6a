// The practice aids in Chromium, driven by the keyboard: reaching a deck and
// its modes with Tab and Enter, the header menus, undo with Ctrl+Z, the due
// and new counts, continuing a session from the mode screen, the finish
// summary, and the letter-by-letter comparison with the accent keys. Each
// state is photographed in both themes at 1600 × 1000 and 900 × 600 into
// <build dir>/screenshots/practice-aids.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, readDeck, storedData, answerReady, settled } from './harness.mjs';
import { screenshotPath } from '../paths.mjs';

const DECK = 'smalltalk';
const ITEMS = readDeck(DECK).items;
const SESSION_KEY = `fv_session:${DECK}:10:flash`;
const SIZES = [[1600, 1000], [900, 600]];

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

// `show`: an element scrolled into view first, where a small window cuts it off.
async function shoot(page, name, show) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      if (show) await page.$eval(show, (el) => el.scrollIntoView({ block: 'center' }));
      await settled(page); // the colours fade over 0.3 s
      await page.screenshot({ path: screenshotPath('practice-aids', `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await page.setViewportSize({ width: 1200, height: 900 });
}

const active = (page, sel) => page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), sel);

// Presses Tab until the focus is on `sel`; fails after `max` presses.
async function tabTo(page, sel, max = 60) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    if (await active(page, sel)) return;
  }
  throw new Error('Tab never reached ' + sel);
}

const currentWord = (page) => page.evaluate(() => trainerState && trainerState.currentWord);

async function turnAndAnswer(page, key) {
  await page.waitForSelector('#flashcard .card-back.hidden', { state: 'attached' });
  await answerReady(page);
  await page.keyboard.press('Space');
  await page.waitForSelector('#controls:not(.hidden)');
  const word = await currentWord(page);
  await page.keyboard.press(key);
  // No card counts as current while the next one is drawn: wait for the
  // next card itself, or the finish screen.
  await page.waitForFunction((w) => !trainerState || (trainerState.currentWord && trainerState.currentWord !== w) ||
    document.querySelector('.finished-box'), word);
  return word;
}

test('practice aids by keyboard, from the deck list to the finish summary and writing', async () => {
  await withDeckList(server, async (page) => {
    // The header menus: a closed menu's items are out of the Tab order.
    await tabTo(page, '#lang-trigger');
    await page.keyboard.press('Tab');
    assert.ok(!(await active(page, '#lang-menu *')), 'a closed language menu is skipped');
    await page.keyboard.press('Shift+Tab');
    assert.ok(await active(page, '#lang-trigger'));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.ok(await active(page, '#lang-menu .dropdown-item'), 'an open menu takes the focus into its items');
    await shoot(page, 'menu-open');
    await page.keyboard.press('Escape');
    assert.ok(await active(page, '#lang-trigger'));
    assert.equal(await page.$eval('.lang-dropdown', (w) => w.classList.contains('active')), false);

    // A never-practised deck counts every phrase as new.
    const counts = () => page.$eval(`.deck-card[data-deck-id="${DECK}"]`, (c) =>
      [c.querySelector('.deck-due').textContent, c.querySelector('.deck-new').textContent]);
    assert.deepEqual(await counts(), ['0 to review', `${Object.keys(ITEMS).length} new`]);

    // Deck title, mode and count by Tab and Enter; focus shows.
    await tabTo(page, `.deck-title[data-deck="${DECK}"]`);
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
    await shoot(page, 'deck-list-focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box');
    // Escape leaves the mode screen in place (it would have gone back within the
    // key press); Alt+Left goes back one screen, and in again.
    const modeScreen = await page.evaluate(() => location.hash);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => location.hash), modeScreen);
    assert.ok(await page.$('#page-trainer:not(.hidden) .setup-box .setup-back'), 'Escape is no way back');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForSelector('#page-decks:not(.hidden)');
    await tabTo(page, `.deck-title[data-deck="${DECK}"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box');
    await tabTo(page, '.setup-box .session-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box[data-step="count"]');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForSelector('.setup-box:not([data-step="count"])');
    await tabTo(page, '.setup-box .session-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box .session-btn:text-is("10")');
    await tabTo(page, '.setup-box .session-btn[data-choice="0"]');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '10');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#flashcard');
    assert.match(await page.textContent('.key-hints'), /Ctrl\+Z/);

    // Two answers, both taken back with Ctrl+Z: file and card as before.
    const start = await storedData(page);
    const missed = await turnAndAnswer(page, '1');
    const afterMiss = await storedData(page);
    await turnAndAnswer(page, 'Enter');
    await page.waitForSelector('#flashcard .undo-btn');
    await page.keyboard.press('Space');
    await shoot(page, 'flash-undo');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => trainerState.undo.length === 1 && !trainerState.isFlipped);
    assert.deepEqual(await storedData(page), afterMiss);
    await page.keyboard.press('Control+z');
    await page.waitForFunction((w) => trainerState.undo.length === 0 && trainerState.currentWord === w, missed);
    assert.deepEqual(await storedData(page), start);
    assert.equal(await page.$('#flashcard .undo-btn'), null);

    // One miss, then leave: the deck counts it due, and its mode screen offers the session.
    const wrong = await turnAndAnswer(page, '1');
    await page.click('.logo');
    await page.waitForSelector(`.deck-card[data-deck-id="${DECK}"] .deck-due:not(.deck-count-zero)`);
    assert.deepEqual(await counts(), ['1 to review', `${Object.keys(ITEMS).length - 1} new`]);
    await tabTo(page, `.deck-title[data-deck="${DECK}"]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box .resume-btn');
    assert.equal(await page.textContent('.resume-btn .resume-detail'), 'Flashcards \u00B7 0 / 10');
    await shoot(page, 'mode-resume');
    await tabTo(page, '.resume-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#flashcard');
    assert.deepEqual((await storedData(page))[SESSION_KEY].ignore, [wrong], 'the same session continues');

    // Tab alone: the card turns with Enter, and the focused answer button answers.
    await answerReady(page);
    const tabbed = await currentWord(page);
    await tabTo(page, '#flashcard');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#controls:not(.hidden)');
    await tabTo(page, '.control-btn.right');
    await page.keyboard.press('Enter');
    await page.waitForFunction((w) => trainerState.currentWord !== w, tabbed);
    assert.equal((await storedData(page)).word_progress[tabbed].lvl, 1);

    // Abbrechen and "Nein" clicked: Space turns the card. On a card with a
    // recording S plays it slowly (the slow button shows it), R at normal speed.
    const recorded = await page.evaluate(async () => {
      for (const k of remainingCards(trainerState)) if (await audioFileExists(recordingPath(k))) return k;
      return null;
    });
    assert.ok(recorded, 'a remaining card has a recording');
    await page.evaluate(async (w) => { trainerState.pendingCard = w; await renderTrainerView(); }, recorded);
    await page.click('.abort-btn');
    await page.click('#confirm-no');
    await page.keyboard.press('Space');
    await page.waitForSelector('#controls:not(.hidden)');
    assert.equal(await page.$eval('#confirm-overlay', (o) => o.classList.contains('hidden')), true, 'no quit dialog again');
    await page.keyboard.press('s');
    await page.waitForFunction(() => document.getElementById('tts-player').playbackRate === 0.75 &&
      document.getElementById('slow-btn').classList.contains('playing'));
    await page.keyboard.press('r');
    await page.waitForFunction(() => document.getElementById('tts-player').playbackRate === 1 &&
      !document.getElementById('slow-btn').classList.contains('playing'));
    // The play button clicked: Enter still answers the card.
    await page.click('#play-btn');
    await answerReady(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction((w) => trainerState.currentWord !== w, recorded);
    assert.equal((await storedData(page)).word_progress[recorded].lvl, 1);

    // Everything right from here: the summary names the one missed phrase.
    for (let guard = 0; guard < 20 && !(await page.$('.finished-box')); guard++) await turnAndAnswer(page, 'Enter');
    await page.waitForSelector('.finish-summary');
    assert.equal(await page.textContent('.finish-first-try'), '9 of 10 right at the first try');
    assert.deepEqual(await page.$$eval('.finish-missed-item', (els) => els.map((li) => [
      li.querySelector('.finish-missed-phrase').textContent, li.querySelector('.finish-missed-translation').textContent])),
    [[wrong, ITEMS[wrong].en]]);
    await shoot(page, 'finish-summary');

    // Writing: the accent key inserts at the caret; a wrong answer shows the comparison.
    await page.click('.finish-back');
    await page.click(`.deck-title[data-deck="${DECK}"]`);
    await page.click('.setup-box .session-btn >> nth=1');
    await page.click('.setup-box .session-btn:text-is("10")');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'write-input');
    const phrase = await currentWord(page);
    await page.keyboard.type(phrase.slice(0, -1));
    await page.click('.accent-key:text-is("ã")');
    assert.ok(await active(page, '#write-input'), 'the accent key leaves the focus in the field');
    assert.equal(await page.inputValue('#write-input'), phrase.slice(0, -1) + 'ã');
    await page.waitForSelector('.writing-card:not([data-settling])'); // a new card takes answers after 500 ms
    await page.keyboard.press('Enter');
    await page.waitForSelector('#write-result .answer-diff mark');
    await shoot(page, 'writing-diff', '.answer-diff');
  });
});

test('a writing answer that differs only in its accents says so', async () => {
  await withDeckList(server, async (page) => {
    await page.click(`.deck-title[data-deck="${DECK}"]`);
    await page.click('.setup-box .session-btn >> nth=1');
    await page.click('.setup-box .session-btn:text-is("All (' + Object.keys(ITEMS).length + ')")');
    await page.waitForSelector('#write-input');
    // Skip ahead to a phrase with an accent, answering the others right.
    for (let guard = 0; guard < 60; guard++) {
      const word = await currentWord(page);
      if (word.normalize('NFD') !== word) {
        await page.fill('#write-input', word.normalize('NFD').replace(/\p{M}/gu, ''));
        await page.waitForSelector('.writing-card:not([data-settling])');
        await page.keyboard.press('Enter');
        await page.waitForSelector('.answer-diff-accents');
        assert.equal(await page.textContent('.answer-diff-accents'), 'Only the accents differ');
        await shoot(page, 'writing-accents-only', '.answer-diff');
        return;
      }
      await page.fill('#write-input', word);
      await page.waitForSelector('.writing-card:not([data-settling])');
      await page.keyboard.press('Enter');
      await page.waitForFunction((w) => trainerState.currentWord !== w, word);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'write-input');
    }
    assert.fail('no phrase with an accent came up');
  }, { theme: 'light' });
});
