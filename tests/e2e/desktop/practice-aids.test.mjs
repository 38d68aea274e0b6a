// The practice aids in the real program: real X key presses turn, miss and
// answer a card and Ctrl+Z takes both answers back, checked in the data file
// on disk; the deck card then counts the miss as due, the mode screen offers
// the session, and a wrong typed answer shows the letter comparison. The
// window is photographed at each step into <build dir>/screenshots.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, programPath, screenshotPath } from './harness.mjs';


test('undo, due counts, resume and the answer comparison in the real window',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 180000 }, async () => {
    const app = await launch({ wm: true });
    const dataFile = async () => (await app.dataFile('app_data.json')) || {};
    const word = () => app.call(() => trainerState && trainerState.currentWord);
    async function turnAndAnswer(key) {
      await app.answerReady();
      const before = await word();
      await app.xkeys('space');
      await app.waitFor(() => !document.getElementById('controls').classList.contains('hidden'));
      await app.xkeys(key);
      // No card counts as current while the next one is drawn.
      await app.waitFor((w) => trainerState.currentWord && trainerState.currentWord !== w, {}, before);
      return before;
    }
    try {
      // Build the list in English and wait for that build: the start's own build,
      // when still running, empties the list before it draws and would be read or
      // clicked in between. An older build gives way to the newer one.
      await app.call(async () => { localStorage.setItem('fv_lang', 'en'); await loadDeckList(); });
      assert.equal(await app.text('.deck-card[data-deck-id="smalltalk"] .deck-new'), '50 new');

      await app.click('.deck-title[data-deck="smalltalk"]');
      // The mode, then the count: each step draws a new box, so wait for it before the click.
      const modeStep = await app.waitFor(() => document.querySelector('.setup-box .session-btn[data-choice="0"]') &&
        document.querySelector('.setup-box').textContent);
      await app.click('.setup-box .session-btn[data-choice="0"]');
      await app.waitFor((last) => document.querySelector('.setup-box .session-btn[data-choice="0"]') &&
        document.querySelector('.setup-box').textContent !== last, {}, modeStep);
      await app.click('.setup-box .session-btn[data-choice="0"]');
      await app.waitFor(() => document.getElementById('flashcard'));
      await app.call(() => document.activeElement && document.activeElement.blur());
      const start = await dataFile();
      const missed = await turnAndAnswer('1');
      const afterMiss = await dataFile();
      await turnAndAnswer('Return');
      await app.waitFor(() => document.querySelector('#flashcard .undo-btn'));
      await app.screenshot(screenshotPath('desktop-practice-undo.png'));

      await app.xkeys('Control_L+z');
      await app.waitFor(() => trainerState.undo.length === 1);
      assert.deepEqual(await dataFile(), afterMiss, 'the right answer is taken back on disk');
      await app.xkeys('Control_L+z');
      await app.waitFor((w) => trainerState.undo.length === 0 && trainerState.currentWord === w, {}, missed);
      assert.deepEqual(await dataFile(), start, 'the miss too: the file is as it was');

      const wrong = await turnAndAnswer('1');
      await app.click('.logo');
      await app.waitFor(() => document.querySelector('.deck-card[data-deck-id="smalltalk"] .deck-due:not(.deck-count-zero)'));
      assert.equal(await app.text('.deck-card[data-deck-id="smalltalk"] .deck-due'), '1 to review');
      await app.screenshot(screenshotPath('desktop-practice-counts.png'));
      await app.click('.deck-title[data-deck="smalltalk"]');
      await app.waitFor(() => document.querySelector('.resume-btn'));
      await app.screenshot(screenshotPath('desktop-practice-resume.png'));
      await app.click('.resume-btn');
      await app.waitFor(() => document.getElementById('flashcard'));
      assert.deepEqual(await app.call(() => trainerState.ignore), [wrong], 'the same session continues');

      await app.call(() => { location.hash = '#trainer?deck=smalltalk&limit=10&mode=write&t=1'; });
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'write-input');
      const phrase = await word();
      await app.xkeys(...Array.from('nao'));
      await app.click('.accent-key:nth-child(1)');
      assert.equal(await app.call(() => document.getElementById('write-input').value), 'naoã');
      await app.waitFor(() => document.querySelector('.writing-card:not([data-settling])')); // answers after 500 ms
      await app.xkeys('Return');
      await app.waitFor(() => document.querySelector('#write-result .answer-diff mark'));
      assert.notEqual(phrase, 'naoã');
      await app.screenshot(screenshotPath('desktop-practice-diff.png'));
    } finally {
      await app.close();
    }
  });
