// Speaking it back in the real program, with the webview's mock microphone
// (the test program only): the page asks once, records with a moving meter,
// draws both pitch lines, plays model and take in turn; a refusal and a
// missing microphone leave the button off with the reason. Which requests the
// window grants is the core's rule (host/tests/media_permission_test.cpp): a
// window driven by WebDriver lets the driver's session answer every capture
// request itself, so that rule cannot be seen from here.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, programPath, screenshotPath } from './harness.mjs';

const DECK = 'smalltalk';
const skip = !fs.existsSync(programPath()) && 'no automation build';

// A flash card with a recording, turned, in `lang` and `theme`.
async function turnedCardWithRecording(app, { lang = 'en', theme = 'light', t = 1 } = {}) {
  const word = await app.call(async (deck, lang, theme) => {
    localStorage.setItem('fv_lang', lang);
    setLang(lang);
    setTheme(theme);
    const keys = Object.keys((await loadDeckData(deck, 'flash')).items);
    let chosen = null;
    for (const k of keys) {
      if (await audioFileExists(recordingPath(k))) { chosen = k; break; }
    }
    await saveSession(deck, 10, { cardIds: [chosen], history: [], ignore: [] }, 'flash');
    return chosen;
  }, DECK, lang, theme);
  assert.ok(word, 'the deck has a phrase with a recording');
  // The same phrase may already be on screen from an earlier card: mark that card so
  // only the newly drawn one is waited for, and no key lands on the old one.
  await app.call((deck, t) => {
    const old = document.getElementById('flashcard');
    if (old) old.setAttribute('data-left', '');
    location.hash = '#trainer?deck=' + deck + '&limit=10&mode=flash&t=' + t;
  }, DECK, t);
  await app.waitFor((w) => trainerState && trainerState.currentWord === w &&
    document.querySelector('#flashcard:not([data-left])'), {}, word);
  await app.keys(' ');
  await app.waitFor(() => document.querySelector('#controls:not(.hidden) ') && document.querySelector('.record-btn'));
  return word;
}

test('record yourself: asked once, meter, both lines, model and take in turn, in both themes',
  { skip, timeout: 180000 }, async () => {
    const app = await launch();
    try {
      await turnedCardWithRecording(app);
      await app.keys('v');
      const asked = await app.waitFor(() => document.querySelector('.confirm-popup .confirm-message'));
      assert.ok(asked);
      assert.match(await app.text('.confirm-popup .confirm-message'), /microphone/);
      await app.click('#confirm-ok');
      await app.waitFor(() => document.querySelector('.record-btn.recording'), { timeout: 15000 });

      // The meter moves with the mock microphone's sound.
      const level = await app.waitFor(() => {
        const m = document.querySelector('.shadow-meter:not(.hidden)');
        const v = m && Number(m.getAttribute('aria-valuenow'));
        return v > 0 && v;
      }, { timeout: 10000 });
      assert.ok(level > 0);
      await app.screenshot(screenshotPath('desktop-shadow-recording.png'));
      await new Promise((r) => setTimeout(r, 2500));
      await app.keys('v');
      const lines = await app.waitFor(() => {
        const c = document.querySelector('.shadow-compare');
        if (!c) return null;
        const d = (sel) => c.querySelector(sel).getAttribute('d');
        return { model: d('.shadow-line-model'), mine: d('.shadow-line-mine'), loud: d('.shadow-loud-mine'),
          recording: !!document.querySelector('.record-btn.recording') };
      }, { timeout: 15000 });
      assert.match(lines.model, /^M0\.0 /, 'the model\'s pitch line, from its first voiced sound');
      assert.match(lines.mine, /^M0\.0 /, 'the take\'s pitch line, from its first voiced sound');
      assert.match(lines.loud, /^M/, 'the take\'s loudness');
      assert.equal(lines.recording, false);
      const tracks = await app.call(() => _shadowTake === null && !!_shadowMine && _shadowMine.buffer.duration);
      assert.ok(tracks > 2 && tracks <= 8.1, `the take lasts from the first V to the second: ${tracks} s`);
      await app.screenshot(screenshotPath('desktop-shadow-compare-light.png'));

      // Both in turn: the model plays to its end, then the take.
      await app.call(() => {
        window.__turns = [];
        const p = document.getElementById('tts-player');
        p.addEventListener('playing', () => window.__turns.push('model'));
        const start = AudioBufferSourceNode.prototype.start;
        AudioBufferSourceNode.prototype.start = function (...a) {
          if (this.buffer === _shadowMine.buffer) window.__turns.push('mine');
          return start.apply(this, a);
        };
      });
      await app.click('.play-both');
      const turns = await app.waitFor(() => window.__turns.includes('mine') && window.__turns.slice(), { timeout: 30000 });
      assert.deepEqual(turns, ['model', 'mine']);

      // The dark theme, with a take on screen.
      await app.call(() => { setTheme('dark'); });
      await app.keys('v');
      await app.waitFor(() => document.querySelector('.record-btn.recording'), { timeout: 15000 });
      await new Promise((r) => setTimeout(r, 1500));
      await app.keys('v');
      await app.waitFor(() => document.querySelector('.shadow-compare') && !_shadowTake, { timeout: 15000 });
      await app.screenshot(screenshotPath('desktop-shadow-compare-dark.png'));
      await app.call(() => { setTheme('light'); });
    } finally {
      await app.close();
    }
  });

test('record yourself: a refusal and a missing microphone leave the button off with the reason',
  { skip, timeout: 120000 }, async () => {
    const app = await launch();
    try {
      await turnedCardWithRecording(app);
      await app.click('.record-btn');
      await app.waitFor(() => document.querySelector('.confirm-popup'));
      await app.click('#confirm-cancel');
      const refused = await app.waitFor(() => {
        const b = document.querySelector('.record-btn');
        return b.disabled && { title: b.title, asked: !!document.querySelector('.confirm-popup') };
      });
      assert.deepEqual(refused, { title: 'Recording yourself is off: the microphone was not allowed.', asked: false });

      // No microphone: the learner has said yes, and the system answers "not found".
      await app.call(() => {
        _micState = 'granted';
        // On the prototype: a property set on navigator.mediaDevices goes when the
        // webview collects that wrapper object and later hands out a fresh one.
        MediaDevices.prototype.getUserMedia = () => Promise.reject(new DOMException('no device', 'NotFoundError'));
      });
      await turnedCardWithRecording(app, { t: 2 });
      await app.keys('v');
      const absent = await app.waitFor(() => {
        const b = document.querySelector('.record-btn');
        return b.disabled && b.title;
      });
      assert.equal(absent, 'Recording yourself is not available: no microphone was found.');
    } finally {
      await app.close();
    }
  });
