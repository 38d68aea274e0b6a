// Flash practice in the real program: a session whose recordings play through
// the webview's media pipeline (the player reaches `ended`), a phrase whose
// recording name carries accents found by the bundle, and the answers on disk
// and in the deck list after a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, Key, programPath, screenshotPath } from './harness.mjs';

const DECK = 'smalltalk';

// Space turns the card; then "1" or Enter answers once the answer window has passed.
async function flipAndAnswer(app, right) {
  await app.keys(Key.SPACE);
  await app.waitFor(() => document.querySelector('#controls:not(.hidden)'));
  await app.answerReady();
  const before = await app.call(() => trainerState.history.length + trainerState.ignore.length);
  await app.keys(right ? Key.ENTER : '1');
  await app.waitFor((b) => !trainerState.currentWord || trainerState.history.length + trainerState.ignore.length !== b,
    {}, before);
}

test('a flash session plays its recordings, and the answers survive a restart',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 180000 }, async () => {
    const app = await launch();
    try {
      // Two cards: one whose recording name has accented letters, and one more.
      const [accented, other, total] = await app.call(async (deck) => {
        localStorage.setItem('fv_lang', 'en');
        const items = (await loadDeckData(deck, 'flash')).items;
        const keys = Object.keys(items);
        const a = keys.find((k) => /[^\x00-\x7f]/.test(generateCleanFileName(k)));
        const b = keys.find((k) => k !== a);
        // A stored session of these two cards, and the first one one step short of mastered.
        await saveWordProgress(a, 4, 0, 'flash');
        await saveSession(deck, 10, { cardIds: [a, b], history: [], ignore: [] }, 'flash');
        Math.random = () => 0; // the first card that may be drawn
        return [a, b, keys.length];
      }, DECK);
      assert.ok(accented, 'the deck has a phrase with an accented recording name');
      await app.call((deck) => { location.hash = '#trainer?deck=' + deck + '&limit=10&mode=flash&t=1'; }, DECK);
      await app.waitFor((w) => trainerState && trainerState.currentWord === w && document.getElementById('flashcard'), {}, accented);

      // The recording was found by name, and plays to its end at the flip.
      assert.ok(await app.exists('.audio-container-back #tts-player'), 'recording block for ' + accented);
      await app.call(() => {
        window.__recording = { ended: false };
        document.getElementById('tts-player').addEventListener('ended', () => { window.__recording.ended = true; });
      });
      await app.keys(Key.SPACE);
      const playing = await app.waitFor(() => {
        const p = document.getElementById('tts-player');
        return p && !p.paused && p.currentTime > 0.1 && { rate: p.playbackRate, src: p.getAttribute('src') };
      }, { timeout: 15000 });
      assert.equal(playing.rate, 1);
      assert.match(playing.src, /^blob:/);
      await app.screenshot(screenshotPath('desktop-flash-back.png'));
      await app.waitFor(() => window.__recording.ended, { timeout: 30000 });
      assert.equal(await app.text('#play-btn'), '\u25B6');
      await app.answerReady();
      await app.keys(Key.ENTER);
      await app.waitFor((w) => trainerState.currentWord === w && document.querySelector('#controls.hidden'), {}, other);

      // The second card: wrong first, then right; the session finishes.
      await flipAndAnswer(app, false);
      await app.waitFor((w) => trainerState.currentWord === w && document.querySelector('#controls.hidden'), {}, other);
      await flipAndAnswer(app, true);
      await app.waitFor(() => document.querySelector('.finished-box'));
      // The interface sounds were decoded and the audio graph runs.
      const sounds = await app.call(async () => {
        const names = ['correct', 'wrong', 'finish'];
        const buffers = await Promise.all(names.map((n) => _soundBuffers['sounds/' + n + '.wav']));
        return { state: soundContext().state, durations: buffers.map((b) => b.duration > 0) };
      });
      assert.deepEqual(sounds, { state: 'running', durations: [true, true, true] });

      const onDisk = () => JSON.parse(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'));
      await app.restart();
      const data = onDisk();
      assert.equal(data.word_progress[accented].lvl, 5);
      assert.equal(data.word_progress[other].lvl, 1);
      assert.equal(data['fv_session:' + DECK + ':10:flash'], undefined, 'the finished session is gone');

      const pct = String(Math.floor((200 + total) / (2 * total))) + '%';
      const shown = await app.waitFor((deck) => {
        const el = document.querySelector('.deck-card[data-deck-id="' + deck + '"] .progress-label');
        return el && el.textContent;
      }, {}, DECK);
      assert.equal(shown, pct);
    } finally {
      await app.close();
    }
  });
