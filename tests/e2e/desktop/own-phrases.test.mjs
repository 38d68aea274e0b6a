// An own phrase in the real program: added from the personal deck's row, found in
// the personal deck, heard at both speeds (spoken on this machine by the host's
// voice and kept under voice/ in the data directory), practised in both modes, and
// seen on disk in user_phrases.json and the word progress; deleting it takes its
// recording off the disk too. Screenshots of the form, the list and the card, dark
// and light, go to <build dir>/screenshots/desktop-own-phrases.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, Key, programPath, screenshotPath } from './harness.mjs';

const PHRASE = 'Queria um galão, por favor';
const TRANSLATION = 'A milky coffee, please';

async function shot(app, name, theme) {
  await app.call((t) => setTheme(t), theme);
  await app.settled();
  await app.screenshot(screenshotPath('desktop-own-phrases', `${name}-${theme}.png`));
}

const recordings = (app) => {
  const dir = path.join(app.dataDir, 'voice');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.mp3')) : [];
};

// Runs `fn` in the page, which draws the deck list anew, and waits for the new
// personal deck's card: one left from before may go between finding and clicking.
async function drawDeckListAnew(app, fn) {
  await app.call((source) => {
    document.querySelectorAll('.deck-card').forEach((c) => { c.dataset.before = '1'; });
    (0, eval)('(' + source + ')')();
  }, String(fn));
  await app.waitFor(() => document.querySelector('.deck-card-custom:not([data-before]) .own-add-btn'));
}

// The card's player once it plays at `rate` and has got past its start.
function playingAt(app, rate) {
  return app.waitFor((r) => {
    const p = document.getElementById('tts-player');
    return p && !p.paused && p.currentTime > 0.05 && p.playbackRate === r && { src: p.getAttribute('src') };
  }, { timeout: 20000 }, rate);
}

test('an own phrase: added, heard at both speeds, practised in both modes, on disk, deleted',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 240000 }, async () => {
    const app = await launch();
    try {
      await drawDeckListAnew(app, () => { setLang('en'); showDecks(); });
      await app.click('.deck-card-custom .own-add-btn');
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'own-pt');
      await app.type('#own-pt', PHRASE);
      await app.type('#own-translation', TRANSLATION);
      await shot(app, 'form', 'dark');
      await app.keys(Key.ENTER);
      await app.waitFor(() => document.querySelector('.own-item'));
      const stored = await app.dataFile('user_phrases.json');
      assert.deepEqual(stored.map((r) => [r.pt, r.translation, r.lang]), [[PHRASE, TRANSLATION, 'en']]);
      await shot(app, 'list', 'light');

      // Escape closes the panel; the personal deck counts the phrase as new
      await app.keys(Key.ESCAPE);
      await app.waitFor(() => !document.getElementById('own-phrases') &&
        document.querySelector('.deck-card-custom .deck-new').textContent.startsWith('1'));

      // flash mode: the recording is spoken on this machine and plays at both speeds
      await app.click('.deck-card-custom .deck-title');
      await app.waitFor(() => document.querySelector('.setup-box .session-btn'));
      await app.click('.setup-box .session-btn[data-choice="0"]');
      await app.waitFor(() => document.querySelector('.setup-box[data-step="count"]'));
      await app.click('.setup-box .session-btn:last-of-type');
      await app.waitFor((w) => trainerState && trainerState.currentWord === w, {}, PHRASE);
      assert.equal(await app.text('.card-front'), TRANSLATION);
      await app.keys(Key.SPACE);
      const normal = await playingAt(app, 1);
      assert.match(normal.src, /^blob:/);
      assert.equal(recordings(app).length, 1, 'the recording is kept under voice/');
      await shot(app, 'card', 'dark');
      await app.keys('s');
      const slow = await playingAt(app, 0.75);
      assert.equal(slow.src, normal.src, 'slow plays the same recording');
      await shot(app, 'card', 'light');
      await app.call(() => document.getElementById('tts-player').pause());
      await app.answerReady();
      await app.keys(Key.ENTER);
      await app.waitFor(() => document.querySelector('.finished-box'));

      // writing mode: typed right, then the recording plays after the check
      await app.call(() => startSession('user_custom', 1, 'write'));
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'write-input');
      await app.type('#write-input', PHRASE.toLowerCase());
      await app.waitFor(() => document.querySelector('.writing-card:not([data-settling])')); // answers after 500 ms
      await app.keys(Key.ENTER);
      await app.waitFor(() => document.querySelector('#write-result .write-correct'));
      await app.waitFor(() => document.querySelector('.finished-box'), { timeout: 30000 });

      const data = await app.dataFile('app_data.json');
      assert.equal(data.word_progress[PHRASE].lvl, 1);
      assert.equal(data.word_progress_write[PHRASE].lvl, 1);

      // deleting it from the list, after the confirmation, takes its recording too
      await drawDeckListAnew(app, () => navigate(''));
      await app.click('.deck-card-custom .own-add-btn');
      await app.waitFor(() => document.querySelector('.own-item .own-delete'));
      await app.click('.own-item .own-delete');
      await app.waitFor(() => document.getElementById('confirm-ok'));
      await app.click('#confirm-ok');
      await app.waitFor(() => document.querySelector('.own-empty'));
      assert.deepEqual(await app.dataFile('user_phrases.json'), []);
      for (let i = 0; i < 300 && recordings(app).length; i++) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(recordings(app), []);
    } finally {
      await app.close();
    }
  });
