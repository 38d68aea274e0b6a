// Keys around the card in Chromium: the quit dialog over a turned card takes
// Enter, Escape and Tab itself, and a card left turned behind another page no
// longer swallows Enter there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, storedData, answerReady } from './harness.mjs';

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

async function turnedCard(page) {
  await page.evaluate(() => navigate('trainer?deck=test&limit=10&mode=flash&t=1'));
  await page.waitForSelector('#flashcard');
  await page.keyboard.press('Space');
  await page.waitForSelector('#controls:not(.hidden)');
  await answerReady(page);
}

test('the quit dialog over a turned card: Enter presses its focused button, no key closes it, Tab stays inside', async () => {
  await withDeckList(server, async (page) => {
    await turnedCard(page);
    const progress = JSON.stringify((await storedData(page)).word_progress || {});
    const dialogOpen = () => page.evaluate(() => !document.getElementById('confirm-overlay').classList.contains('hidden'));
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);

    await page.click('.abort-btn');
    assert.equal(await dialogOpen(), true);
    assert.equal(await focused(), 'confirm-no', 'the focus moves to "Nein"');
    await page.keyboard.press('Enter');
    assert.equal(await dialogOpen(), false, 'Enter pressed "Nein"');
    assert.equal(await focused(), 'abort-btn', 'the focus is back on the abort button');
    assert.equal(JSON.stringify((await storedData(page)).word_progress || {}), progress, 'the card was not answered');
    assert.ok(await page.$('#controls:not(.hidden)'), 'the card is still turned');

    await page.click('.abort-btn');
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), true, 'no key closes the quit dialog, Escape neither');
    assert.equal(await focused(), 'confirm-no', 'the focus stays on "Nein"');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), true, 'Escape with no button focused closes nothing either');
    assert.equal(await focused(), 'confirm-no', 'it only moves the focus to "Nein"');
    assert.ok(await page.$('#controls:not(.hidden)'), 'the card is still turned');

    for (const expected of ['confirm-yes', 'confirm-no', 'confirm-yes']) {
      await page.keyboard.press('Tab');
      assert.equal(await focused(), expected, 'Tab goes round the two buttons');
    }
    await page.keyboard.press('Enter');
    await page.waitForSelector('#page-decks:not(.hidden) .deck-card');
    assert.equal(JSON.stringify((await storedData(page)).word_progress || {}), progress, 'quitting answered nothing');
  });
});

test('after leaving a turned card for the deck list, Enter presses the focused button there', async () => {
  await withDeckList(server, async (page) => {
    await turnedCard(page);
    await page.click('.logo');
    await page.waitForSelector('#page-decks:not(.hidden) .deck-card');
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    const before = await theme();
    await page.focus('#theme-btn');
    await page.keyboard.press('Enter');
    assert.notEqual(await theme(), before, 'Enter on the theme button switches the theme');
    assert.deepEqual((await storedData(page)).word_progress || {}, {}, 'the card left behind was not answered');
  });
});
