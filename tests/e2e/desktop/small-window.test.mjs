// A 900 × 600 window: nothing hides behind the footer (the last deck row's
// buttons, the writing card's next button), and a turned card keeps its
// answer buttons on screen without scrolling, for the longest phrase of all
// decks and for the longest one with a recording.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, Key, programPath, screenshotPath } from './harness.mjs';

const DECKS = ['a1', 'compras', 'eu_pt_check', 'love', 'smalltalk'];

// In the page: the rectangles of `selector` that overlap the footer.
function underFooter(selector) {
  const f = document.getElementById('app-footer').getBoundingClientRect();
  return [...document.querySelectorAll(selector)].map((el) => el.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.left < f.right && r.right > f.left && r.top < f.bottom && r.bottom > f.top)
    .map((r) => [r.left, r.top, r.right, r.bottom]);
}

test('a 900 × 600 window shows the footer beside the content and a turned card\'s answer buttons',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 180000 }, async () => {
    const app = await launch({ wm: true, screen: '900x600' });
    try {
      const size = await app.call(() => [innerWidth, innerHeight]);
      assert.ok(size[0] <= 900 && size[1] <= 600, `window ${size}`);
      await app.call(() => { setLang('en'); reRenderCurrentPage(); });
      await app.waitFor(() => document.getElementById('decks-title').textContent === 'Flashcard Collections' &&
        document.querySelectorAll('.deck-card').length >= 7);
      await app.settled();
      for (const at of ['top', 'bottom']) {
        await app.call((where) => window.scrollTo(0, where === 'top' ? 0 : document.documentElement.scrollHeight), at);
        await app.settled();
        assert.deepEqual(await app.call(underFooter, '.deck-card button, .deck-card .deck-title'), [], `deck list, ${at}`);
      }
      await app.screenshot(screenshotPath('small-window-decks.png'));

      const phrases = await app.call(async (decks) => {
        let longest = null;
        let withRecording = null;
        for (const d of decks) {
          for (const k of Object.keys((await loadDeckData(d, 'flash')).items)) {
            if (!longest || k.length > longest[1].length) longest = [d, k];
            if ((!withRecording || k.length > withRecording[1].length) && await audioFileExists(recordingPath(k))) withRecording = [d, k];
          }
        }
        return [longest, withRecording];
      }, DECKS);
      for (const [i, [deck, phrase]] of phrases.entries()) {
        await app.call(async (d, p, t) => {
          await saveSession(d, 10, { cardIds: [p], history: [], ignore: [] }, 'flash');
          location.hash = '#trainer?deck=' + d + '&limit=10&mode=flash&t=' + t;
        }, deck, phrase, i);
        await app.waitFor((p) => trainerState && trainerState.currentWord === p && document.getElementById('flashcard'), {}, phrase);
        await app.keys(Key.SPACE);
        await app.waitFor(() => document.querySelector('#controls:not(.hidden)'));
        await app.settled();
        const seen = await app.call(() => {
          const r = document.getElementById('controls').getBoundingClientRect();
          return { bottom: r.bottom, inner: innerHeight, scrollY, audio: !!document.querySelector('.audio-container-back') };
        });
        assert.equal(seen.scrollY, 0, phrase);
        assert.ok(seen.bottom <= seen.inner, `${phrase}: answer buttons end at ${seen.bottom} in a ${seen.inner} px window`);
        assert.equal(seen.audio, i === 1, phrase);
        assert.deepEqual(await app.call(underFooter, '#controls button'), [], phrase);
        await app.screenshot(screenshotPath(`small-window-flash-${i}.png`));
      }

      const [deck, phrase] = phrases[0];
      await app.call(async (d, p) => {
        await saveSession(d, 10, { cardIds: [p], history: [], ignore: [] }, 'write');
        location.hash = '#trainer?deck=' + d + '&limit=10&mode=write&t=9';
      }, deck, phrase);
      await app.waitFor(() => document.querySelector('.writing-card:not([data-settling])')); // answers after 500 ms
      await app.click('.write-submit');
      await app.waitFor(() => document.querySelector('.write-next'));
      await app.call(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await app.settled();
      assert.deepEqual(await app.call(underFooter, '.write-next, .writing-card .play-btn'), [], 'writing card');
      await app.screenshot(screenshotPath('small-window-write.png'));
    } finally {
      await app.close();
    }
  });
