// The card keys in the real window, with real X key presses and pointer
// clicks: Alt+Left back from the count and mode screens, Escape not; a click
// on Abbrechen then "Nein", on a verb mark (its table open or closed again), or
// on the play button leaves Space and Enter to the card (WebKit marks a clicked button
// focus-visible at the next key press); R and S replay the turned card; and a
// stray Enter in the quit dialog, with its text clicked, never answers "Ja".
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, programPath, screenshotPath } from './harness.mjs';

const DECK = 'smalltalk';

test('card keys after clicks, R and S, the way back and the quit dialog in the real window',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 240000 }, async () => {
    const app = await launch({ wm: true });
    const word = () => app.call(() => trainerState && trainerState.currentWord);
    const answered = () => app.call(() => trainerState.history.length);
    const dialogOpen = () => app.call(() => !document.getElementById('confirm-overlay').classList.contains('hidden'));
    try {
      await app.call(async () => { localStorage.setItem('fv_lang', 'en'); await loadDeckList(); });

      // The way back: count screen -> mode screen -> deck list, by Alt+Left.
      await app.call((d) => { location.hash = '#trainer?deck=' + d; }, DECK);
      await app.waitFor(() => document.querySelector('.setup-box .setup-back'));
      await app.click('.setup-box .session-btn[data-choice="0"]');
      await app.waitFor(() => document.querySelector('.setup-box[data-step="count"]'));
      await app.screenshot(screenshotPath('desktop-count-screen.png'));
      await app.xkeys('Alt_L+Left');
      await app.waitFor(() => document.querySelector('.setup-box') && !document.querySelector('.setup-box[data-step="count"]'));
      // Escape is no way back: once the page has had the key, the mode screen is still there.
      await app.call(() => {
        window.__escapeSeen = false;
        window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapeSeen = true; });
      });
      await app.xkeys('Escape');
      await app.waitFor(() => window.__escapeSeen);
      assert.equal(await app.call(() => !!document.querySelector('#page-trainer:not(.hidden) .setup-box .setup-back')), true,
        'Escape left the mode screen in place');
      await app.xkeys('Alt_L+Left');
      await app.waitFor(() => !document.getElementById('page-decks').classList.contains('hidden'));

      // A session of chosen cards: the first has a recording and a verb mark.
      const cards = await app.call(async (d) => {
        await loadVerbs();
        const keys = Object.keys((await loadDeckData(d, 'flash')).items);
        const recorded = [];
        for (const k of keys) if (await audioFileExists(recordingPath(k))) recorded.push(k);
        const first = recorded.find((k) => highlightVerbs(k).includes('verb-highlight'));
        const second = recorded.find((k) => k !== first);
        const rest = keys.filter((k) => k !== first && k !== second);
        const chosen = [first, second, rest[0], rest[1]];
        await saveSession(d, 10, { cardIds: chosen, history: [], ignore: [] }, 'flash');
        Math.random = () => 0;
        return chosen;
      }, DECK);
      assert.ok(cards[0] && cards[1], 'the deck has recorded phrases, one with a verb form');
      await app.call((d) => { location.hash = '#trainer?deck=' + d + '&limit=10&mode=flash&t=1'; }, DECK);
      await app.waitFor((w) => trainerState && trainerState.currentWord === w && document.getElementById('flashcard'), {}, cards[0]);

      // Abbrechen, then "Nein", both clicked: Space turns the card.
      await app.click('.abort-btn');
      await app.waitFor(() => !document.getElementById('confirm-overlay').classList.contains('hidden'));
      await app.click('#confirm-no');
      await app.waitFor(() => document.getElementById('confirm-overlay').classList.contains('hidden'));
      await app.xkeysHandled('space');
      await app.waitFor(() => trainerState.isFlipped);
      assert.equal(await dialogOpen(), false, 'Space did not open the quit dialog again');

      // S and R: the recording again from the start, slowly and at normal speed.
      // Each start is noted as it happens (rate, from the start, the two buttons).
      await app.call(() => {
        const p = document.getElementById('tts-player');
        window.__starts = [];
        p.addEventListener('playing', () => window.__starts.push({ rate: p.playbackRate, fromStart: p.currentTime < 0.5,
          buttons: [document.getElementById('play-btn').textContent, document.getElementById('slow-btn').textContent] }));
      });
      const started = (rate) => app.waitFor((r) => window.__starts.find((s) => s.rate === r), { timeout: 15000 }, rate);
      await app.waitFor(() => document.getElementById('tts-player').currentTime > 0.2, { timeout: 15000 });
      await app.xkeys('s');
      const slow = await started(0.75);
      assert.deepEqual(slow, { rate: 0.75, fromStart: true, buttons: ['\u25B6', '\u23F8'] }, 'the slow button shows the slow playback');
      await app.screenshot(screenshotPath('desktop-slow-playing.png'));
      await app.xkeys('r');
      assert.deepEqual(await started(1), { rate: 1, fromStart: true, buttons: ['\u23F8', '\u{1F422}'] });

      // The verb table opened by a click: Enter answers the card beneath it, the
      // next card comes and the table stays open; Space turns that card.
      await app.click('#flashcard .verb-highlight');
      await app.waitFor(() => document.querySelector('.verb-popup'));
      await app.answerReady();
      await app.xkeys('Return');
      await app.waitFor((w) => trainerState.currentWord === w, {}, cards[1]);
      assert.equal(await app.call(() => !!document.querySelector('.verb-popup')), true, 'the table stays open');
      assert.equal(await answered(), 1);
      await app.answerReady();
      await app.xkeys('space');
      await app.waitFor(() => trainerState.isFlipped);

      // The table closed by a click: Enter answers the card, the table stays shut.
      await app.click('.vp-close');
      await app.waitFor(() => !document.querySelector('.verb-popup'));
      await app.answerReady();
      await app.xkeys('Return');
      await app.waitFor((w) => trainerState.currentWord === w, {}, cards[2]);
      assert.equal(await app.call(() => !!document.querySelector('.verb-popup')), false, 'the table stayed shut');
      assert.equal(await answered(), 2);

      // The play button clicked on a turned card: Enter still answers.
      await app.answerReady();
      await app.xkeys('space');
      await app.waitFor(() => trainerState.isFlipped);
      await app.click('#play-btn');
      await app.answerReady();
      await app.xkeys('Return');
      await app.waitFor((w) => trainerState.currentWord === w, {}, cards[3]);
      assert.equal(await answered(), 3, 'Enter answered the card, not the clicked button');

      // The quit dialog with its text clicked: two stray Enters answer "Nein".
      await app.click('.abort-btn');
      await app.waitFor(() => !document.getElementById('confirm-overlay').classList.contains('hidden'));
      await app.click('#confirm-message');
      await app.xkeysHandled('Return');
      await app.xkeysHandled('Return');
      await app.waitFor(() => document.getElementById('confirm-overlay').classList.contains('hidden'));
      assert.equal(await word(), cards[3], 'the session goes on');
      assert.match(await app.call(() => location.hash), /^#trainer\?/);
      assert.ok((await app.dataFile('app_data.json'))[`fv_session:${DECK}:10:flash`], 'the session record stays');
    } finally {
      await app.close();
    }
  });
