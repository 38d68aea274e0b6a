// Writing mode in the real program: a right answer typed into the window plays
// the phrase's recording through the webview's media pipeline, the countdown
// runs down with it, and the next card follows when the recording has ended,
// where an Enter pressed as it comes judges nothing.
// The answer lands in the writing-mode progress of the data file on disk.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, Key, programPath, screenshotPath } from './harness.mjs';

const ROUTE = '#trainer?deck=smalltalk&limit=10&mode=write&t=1';
const COUNTDOWN = /^\u23F3 (\d+\.\d)s$/;

test('a right written answer plays its recording and the countdown runs to the next card',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 }, async (t) => {
    const app = await launch();
    try {
      await app.call(() => {
        localStorage.setItem('fv_lang', 'en');
        Math.random = () => 0; // the first remaining card, so the phrase is known
      });
      await app.call((route) => { location.hash = route; }, ROUTE);
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'write-input');
      const word = await app.call(() => trainerState.currentWord);
      assert.ok(await app.call((w) => audioFileExists(recordingPath(w)), word), `${word} has a recording`);

      await app.waitFor(() => document.querySelector('.writing-card:not([data-settling])')); // answers after 500 ms
      // Note when the next card comes, and when an Enter reaches the page.
      await app.call(() => {
        window.__cardShownAt = null;
        window.__enterAt = null;
        const shown = document.querySelector('.writing-card');
        new MutationObserver(() => {
          const card = document.querySelector('.writing-card');
          if (window.__cardShownAt === null && card && card !== shown) window.__cardShownAt = performance.now();
        }).observe(document.getElementById('trainer-content'), { childList: true, subtree: true });
        document.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' && window.__cardShownAt !== null && window.__enterAt === null) window.__enterAt = performance.now();
        }, true);
      });
      await app.keys(word.toUpperCase() + '!', Key.ENTER);
      await app.waitFor(() => document.querySelector('#write-result .write-correct'));
      const answeredAt = Date.now();

      // The countdown starts at the recording's length and runs down while it plays.
      const first = await app.waitFor(() => {
        const t = document.querySelector('.write-countdown')?.textContent || '';
        return /\d/.test(t) && t;
      });
      const length = Number(COUNTDOWN.exec(first)[1]);
      assert.ok(length >= 0.5, `recording length ${length}s`);
      // Seen at one moment while it plays, once the countdown has moved: the countdown and the card.
      const playing = await app.waitFor((start) => {
        const p = document.getElementById('tts-player');
        const countdown = document.querySelector('.write-countdown')?.textContent;
        return p && !p.paused && p.currentTime > 0.2 && countdown !== `\u23F3 ${start.toFixed(1)}s` &&
          { rate: p.playbackRate, src: p.getAttribute('src'), duration: p.duration, button: document.getElementById('play-btn').textContent,
            countdown, word: trainerState.currentWord };
      }, { timeout: 30000 }, length);
      assert.equal(playing.rate, 1);
      assert.match(playing.src, /^blob:/);
      assert.equal(playing.button, '\u23F8');
      const later = playing.countdown;
      assert.ok(Number(COUNTDOWN.exec(later)[1]) < length, `countdown ran down: ${first} then ${later}`);
      assert.equal(playing.word, word, 'no next card while it plays');
      await app.screenshot(screenshotPath('desktop-writing-right.png'));

      // When the recording ends the next card is drawn.
      await app.waitFor((w) => trainerState.currentWord !== w && document.querySelector('#write-input:not([disabled])'),
        { timeout: (length + 10) * 1000 }, word);
      const waited = (Date.now() - answeredAt) / 1000;
      assert.ok(waited >= length * 0.8, `next card after ${waited}s for a ${length}s recording`);
      assert.equal(await app.call(() => document.querySelector('.progress-text').textContent), '1 / 10 done');

      // An Enter pressed as the next card comes lands in its empty field and
      // judges nothing; once the card has stood 500 ms, Enter is an answer again.
      const next = await app.call(() => trainerState.currentWord);
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'write-input');
      await app.xkeys('Return');
      const stray = await app.waitFor(() => window.__enterAt !== null && {
        after: window.__enterAt - window.__cardShownAt,
        result: document.getElementById('write-result').textContent,
        answered: trainerState.history.length,
      });
      if (stray.after < 500) {
        assert.deepEqual([stray.result, stray.answered], ['', 1], `an Enter ${Math.round(stray.after)} ms after the card came`);
        await app.waitFor(() => document.querySelector('.writing-card:not([data-settling])'));
        await app.xkeys('Return');
      } else {
        t.diagnostic(`the Enter came ${Math.round(stray.after)} ms after the card: too late to show the first moment`);
      }
      await app.waitFor(() => document.querySelector('#write-result .write-wrong') && document.querySelector('.write-next'));

      const data = await app.dataFile('app_data.json');
      assert.equal(data.word_progress_write[word].lvl, 1);
      assert.equal(data.word_progress, undefined);
      assert.deepEqual(data['fv_session:smalltalk:10:write'].history, [word]);
      assert.equal(data.word_progress_write[next].lvl, 0, 'the Enter after 500 ms is an (empty) answer');
    } finally {
      await app.close();
    }
  });
