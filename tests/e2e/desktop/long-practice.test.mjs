// Long practice in the real program: card after card turned with Space, each
// recording played to its end, then answered with Enter or "1", as a learner
// does for an evening. The web process's threads and resident memory must stay
// where they were after the first cards: every turned card starts a recording
// in the webview's media pipeline, and a player or source that outlives its
// card grows the process until answers stall.
//   FALAVO_LONG_PRACTICE_CARDS=500 (default 40) turns that many cards.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, Key, programPath } from './harness.mjs';
import { webProcessFigures } from './proc.mjs';

const CARDS = Number(process.env.FALAVO_LONG_PRACTICE_CARDS || 40);
const WARM_UP = 10;
const DECK = 'a1';
const SUBMIT_WINDOW_MS = 500;
// Allowed growth from the figures after the warm-up cards to the end.
const MAX_EXTRA_THREADS = 4;
const MAX_EXTRA_MIB = 30;

// Turns the card on screen with Space, lets its recording play to the end and
// answers it (every third one wrong). Resolves when the next card or the
// finish screen is drawn.
async function practiseOneCard(app, n) {
  await app.waitFor(() => trainerState && !trainerState.isFlipped && trainerState.currentWord &&
    document.getElementById('flashcard'), { timeout: 20000 });
  await app.call(() => {
    window.__ended = false;
    document.getElementById('flashcard').__answered = true;
    const p = document.getElementById('tts-player');
    if (p) p.addEventListener('ended', () => { window.__ended = true; });
    else window.__ended = true;
  });
  await app.keys(Key.SPACE);
  await app.waitFor(() => window.__ended, { timeout: 30000, interval: 100 });
  await new Promise((r) => setTimeout(r, SUBMIT_WINDOW_MS + 50));
  await app.keys(n % 3 === 2 ? '1' : Key.ENTER);
  // The next card is a new element, also when the same phrase comes again.
  await app.waitFor(() => document.querySelector('.finished-box') || (!trainerState.isFlipped &&
    document.getElementById('flashcard') && !document.getElementById('flashcard').__answered), { timeout: 20000 });
  if (await app.exists('.finished-box')) await app.click('.finish-again');
}

export async function longPractice(cards, { onFigure } = {}) {
  const app = await launch();
  try {
    await app.call(() => localStorage.setItem('fv_lang', 'en'));
    await app.call((deck) => { location.hash = '#trainer?deck=' + deck + '&limit=200&mode=flash&t=1'; }, DECK);
    const figures = [];
    for (let n = 0; n < cards; n++) {
      await practiseOneCard(app, n);
      if (n + 1 === WARM_UP || n + 1 === cards || (n + 1) % 50 === 0) {
        await new Promise((r) => setTimeout(r, 1000));
        const f = { cards: n + 1, ...webProcessFigures(app.home) };
        figures.push(f);
        if (onFigure) onFigure(f);
      }
    }
    const errors = await app.call(() => (window.__errors || []).length);
    return { figures, errors };
  } finally {
    await app.close();
  }
}

test(`${CARDS} turned cards with their recordings leave the web process's threads and memory flat`,
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 + CARDS * 8000 }, async () => {
    const { figures } = await longPractice(CARDS, {
      onFigure: (f) => process.stderr.write(`long practice: ${JSON.stringify(f)}\n`),
    });
    const first = figures[0];
    const last = figures[figures.length - 1];
    assert.equal(first.cards, WARM_UP);
    assert.equal(last.cards, CARDS);
    assert.ok(last.threads - first.threads <= MAX_EXTRA_THREADS,
      `threads ${first.threads} after ${first.cards} cards, ${last.threads} after ${last.cards}`);
    assert.ok(last.rssKiB - first.rssKiB <= MAX_EXTRA_MIB * 1024,
      `resident ${first.rssKiB} KiB after ${first.cards} cards, ${last.rssKiB} KiB after ${last.cards}`);
  });
