// The learner's own phrases in Chromium against the served page, by keyboard alone:
// a phrase added from the personal deck's row, practised in both modes (without the
// desktop host it has no recording, and its buttons say so), then an import from a
// file with its refused lines. Screenshots of the form, the list and a card with an
// own phrase, dark and light, go to <build dir>/screenshots/own-phrases.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, withDeckList, storedData, settled } from './harness.mjs';
import { screenshotPath } from '../paths.mjs';

const FILE_KEY = 'fv_app_user_phrases.json';
const PHRASE = 'Queria um galão';

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

const ownPhrases = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || '[]'), FILE_KEY);
const focused = (page, selector) => page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector);

// Presses Tab (or Shift+Tab) until the focus is on `selector`; fails after `max` presses.
async function tabTo(page, selector, { back = false, max = 60 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await focused(page, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`the keyboard never reached ${selector}`);
}

async function shot(page, name, theme) {
  await page.evaluate((t) => setTheme(t), theme);
  await settled(page);
  await page.screenshot({ path: screenshotPath('own-phrases', `${name}-${theme}.png`) });
}

test('add a phrase and practise it in both modes, by keyboard alone', async () => {
  await withDeckList(server, async (page) => {
    await tabTo(page, '.deck-card-custom .own-add-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#own-phrases');
    assert.ok(await focused(page, '#own-pt'));

    // Enter with an empty translation: refused, the focus goes to the translation field
    await page.keyboard.type(PHRASE);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('own-error').textContent !== '');
    assert.equal(await page.textContent('#own-error'), 'Please enter the translation.');
    assert.ok(await focused(page, '#own-translation'));
    await page.keyboard.type('A milky coffee, please');
    await shot(page, 'form', 'dark');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.own-item');
    assert.equal(await page.textContent('#own-note'), `Added to My Words: ${PHRASE}`);
    const stored = await ownPhrases(page);
    assert.deepEqual(stored.map((r) => [r.pt, r.translation, r.lang]), [[PHRASE, 'A milky coffee, please', 'en']]);
    await shot(page, 'list', 'dark');
    await shot(page, 'list', 'light');

    // Escape closes the panel and leaves the focus on the control that opened it
    await page.keyboard.press('Escape');
    await page.waitForSelector('#own-phrases', { state: 'detached' });
    assert.ok(await focused(page, '.own-add-btn'));
    await page.waitForFunction(() => document.querySelector('.deck-card-custom .deck-new').textContent.startsWith('1'));

    // flash mode: from the personal deck's title, with Space and Enter
    await tabTo(page, '.deck-card-custom .deck-title', { back: true });
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box');
    await tabTo(page, '.setup-box .session-btn[data-choice="0"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.setup-box[data-step="count"]');
    await tabTo(page, '.setup-box .session-btn:last-of-type');
    assert.equal(await page.textContent('.setup-box .session-btn:last-of-type'), 'All (1)');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#flashcard');
    assert.equal(await page.textContent('.card-front'), 'A milky coffee, please');
    assert.equal(await page.textContent('.card-label .own-lang-tag'), 'EN');
    await page.keyboard.press('Space');
    await page.waitForSelector('#controls:not(.hidden)');
    assert.equal(await page.getAttribute('#play-btn', 'title'), 'The recording is not available.');
    assert.ok(await page.isDisabled('#play-btn'));
    assert.ok(await page.isDisabled('#slow-btn'));
    await shot(page, 'card', 'light');
    await shot(page, 'card', 'dark');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.finished-box');
    assert.deepEqual(Object.keys((await storedData(page)).word_progress), [PHRASE]);
    assert.equal((await storedData(page)).word_progress[PHRASE].lvl, 1);

    // writing mode: typed with the keyboard's own accents
    await page.evaluate(() => startSession('user_custom', 1, 'write'));
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'write-input');
    assert.equal(await page.textContent('.writing-card .card-front'), 'A milky coffee, please');
    await page.keyboard.type('queria um galão');
    await page.waitForSelector('.writing-card:not([data-settling])'); // a new card takes answers after 500 ms
    await page.keyboard.press('Enter');
    await page.waitForSelector('#write-result .write-correct');
    await page.waitForSelector('.finished-box');
    assert.equal((await storedData(page)).word_progress_write[PHRASE].lvl, 1);
  });
});

test('an import from a file lists its refused lines and adds the rest', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-import-'));
  const file = path.join(dir, 'phrases.txt');
  fs.writeFileSync(file, [
    'Tudo bem\tAll good',
    'Até já;See you soon',
    'Sem separador',
    'Bom dia;Good morning',
    'Tudo bem;Again',
    '<script>window.__ran = 1</script>;Markup',
  ].join('\n'));
  try {
    await withDeckList(server, async (page) => {
      await tabTo(page, '.deck-card-custom .own-add-btn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#own-phrases');
      await page.setInputFiles('#own-import-file', file);
      await page.waitForFunction(() => document.getElementById('own-import-text').value.includes('Sem separador'));
      await tabTo(page, '.own-import-btn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.own-import-added');
      assert.equal(await page.textContent('.own-import-added'), 'Phrases added: 3');
      assert.deepEqual(await page.$$eval('.own-refused-item', (els) => els.map((e) => e.textContent)), [
        'Line 3: Sem separador There is no tab or semicolon between the phrase and its translation.',
        'Line 4: Bom dia;Good morning This phrase is already in the deck “A1 Vocabulary (Extended)”.',
        'Line 5: Tudo bem;Again The same phrase is already on line 1.',
      ]);
      assert.deepEqual((await ownPhrases(page)).map((r) => r.pt),
        ['Tudo bem', 'Até já', '<script>window.__ran = 1</script>']);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      await page.locator('#own-import-result').scrollIntoViewIfNeeded();
      await shot(page, 'import', 'dark');
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
