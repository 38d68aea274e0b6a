// Long practice in the real program, shared by its journey and `make bench`:
// card after card turned with Space, each recording played to its end, then
// answered with Enter or "1", as a learner does for an evening; the figures
// of the program's WebKit web process (threads and resident set from /proc)
// are taken after the warm-up cards, every 50 cards and at the end.
import { readdirSync, readFileSync } from 'node:fs';
import { launch, Key } from './harness.mjs';

export const WARM_UP_CARDS = 10;
const DECK = 'a1';
const PLAY_SYMBOL = '\u25B6';
const PAUSE_SYMBOL = '\u23F8';

function procText(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

// The pid of the web process started for the program running with `home`:
// the process inherited that HOME, which is unique per launch.
export function webProcessPid(home) {
  const pids = readdirSync('/proc').filter((e) => /^\d+$/.test(e))
    .filter((pid) => procText(pid, 'comm').startsWith('WebKitWebProces') &&
      procText(pid, 'environ').split('\0').includes(`HOME=${home}`));
  if (pids.length !== 1) throw new Error(`expected one web process for ${home}, found ${pids.length}`);
  return Number(pids[0]);
}

// Threads and resident set (KiB) of that web process.
export function webProcessFigures(home) {
  const status = procText(webProcessPid(home), 'status');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
  return { threads: field('Threads'), rssKiB: field('VmRSS') };
}

// Turns the card on screen with Space, lets its recording play to the end and
// answers it (every third one wrong). Resolves when the next card or the
// finish screen is drawn; a finished session starts again.
async function practiseOneCard(app, n) {
  await app.waitFor(() => trainerState && !trainerState.isFlipped && trainerState.currentWord &&
    document.getElementById('flashcard'), { timeout: 20000 });
  await app.call(() => {
    window.__practice = { ended: false, playing: null };
    document.getElementById('flashcard').__answered = true;
    const p = document.getElementById('tts-player');
    if (!p) {
      window.__practice.ended = true;
      return;
    }
    p.addEventListener('playing', () => { window.__practice.playing = document.getElementById('play-btn').textContent; });
    p.addEventListener('ended', () => { window.__practice.ended = true; });
  });
  await app.keys(Key.SPACE);
  await app.waitFor(() => window.__practice.ended, { timeout: 30000, interval: 100 });
  const shown = await app.call(() => ({ playing: window.__practice.playing, button: (document.getElementById('play-btn') || {}).textContent }));
  if (shown.playing !== null && (shown.playing !== PAUSE_SYMBOL || shown.button !== PLAY_SYMBOL)) {
    throw new Error(`the play button showed ${shown.playing} while playing and ${shown.button} at the end`);
  }
  await app.answerReady();
  await app.keys(n % 3 === 2 ? '1' : Key.ENTER);
  // The next card is a new element, also when the same phrase comes again.
  await app.waitFor(() => document.querySelector('.finished-box') || (!trainerState.isFlipped &&
    document.getElementById('flashcard') && !document.getElementById('flashcard').__answered), { timeout: 20000 });
  if (await app.exists('.finished-box')) await app.click('.finish-again');
}

// Practises `cards` cards in a fresh program; returns the figures taken.
export async function longPractice(cards, { onFigure, program } = {}) {
  const app = await launch(program ? { program } : {});
  try {
    await app.call(() => localStorage.setItem('fv_lang', 'en'));
    await app.call((deck) => { location.hash = '#trainer?deck=' + deck + '&limit=200&mode=flash&t=1'; }, DECK);
    const figures = [];
    for (let n = 0; n < cards; n++) {
      await practiseOneCard(app, n);
      if (n + 1 === WARM_UP_CARDS || n + 1 === cards || (n + 1) % 50 === 0) {
        await new Promise((r) => setTimeout(r, 1000));
        const f = { cards: n + 1, ...webProcessFigures(app.home) };
        figures.push(f);
        if (onFigure) onFigure(f);
      }
    }
    return figures;
  } finally {
    await app.close();
  }
}
