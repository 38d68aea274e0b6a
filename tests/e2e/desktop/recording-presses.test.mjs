// Random presses on the recording in the real window: R, S, the play and the
// slow button, turns and answers, in a seeded order with random short gaps,
// and about a third of the time only once the recording has played to its end
// (the moment its media pipeline is most fragile). The web process must live
// through all of it: the same process answers from the first press to the
// last, and the page answers after every press.
//   FALAVO_PRESSES (default 60), FALAVO_PRESSES_SEED (default 3303) set the run;
//   the long run is FALAVO_PRESSES=600, best with a busy loop on each core;
//   FALAVO_PRESSES_TRACE=1 writes each press and the card's state to stderr.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, programPath, Key } from './harness.mjs';
import { webProcessPid } from './long-practice.mjs';
import { rng } from '../random.mjs';

const PRESSES = Number(process.env.FALAVO_PRESSES || 60);
const SEED = Number(process.env.FALAVO_PRESSES_SEED || 3303);
const DECK = 'a1';
const LIMIT = 200;
// A page that takes longer than this to answer a script is taken as frozen.
const ANSWER_BOUND_MS = 20000;

// What to press on a turned card, by weight; a card on its front is turned.
const TURNED = [['r', 3], ['s', 3], ['play', 3], ['slow', 3], ['right', 1], ['wrong', 1]];

function pick(rand, table) {
  let r = rand() * table.reduce((sum, [, w]) => sum + w, 0);
  for (const [name, w] of table) {
    r -= w;
    if (r < 0) return name;
  }
  return table[table.length - 1][0];
}

function webProcessAlive(pid) {
  try {
    return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

// Runs `promise` but fails the test if the page has not answered in time.
async function answered(promise, what) {
  let timer;
  const bound = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the page did not answer ${what} within ${ANSWER_BOUND_MS} ms`)), ANSWER_BOUND_MS);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

async function press(app, action) {
  switch (action) {
    case 'turn': return app.keys(Key.SPACE);
    case 'r': return app.keys('r');
    case 's': return app.keys('s');
    case 'play': return app.click('#play-btn');
    case 'slow': return app.click('#slow-btn');
    case 'right': return app.keys(Key.ENTER);
    case 'wrong': return app.keys('1');
    default: throw new Error(`no press ${action}`);
  }
}

// The card on screen: whether it is turned, and its player's state.
function cardState() {
  const s = trainerState;
  const p = document.getElementById('tts-player');
  if (document.querySelector('.finished-box')) return { finished: true };
  if (!s || !s.currentWord || !document.getElementById('flashcard')) return null;
  return { turned: s.isFlipped, playing: !!p && !p.paused && !p.ended, ended: !!p && p.ended, player: !!p };
}

test(`${PRESSES} random presses on the recording leave the web process alive`,
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 + PRESSES * 6000 }, async () => {
    const rand = rng(SEED);
    const app = await launch();
    try {
      await app.call(() => localStorage.setItem('fv_lang', 'en'));
      // A session of recorded phrases only, so every card has a player.
      const cards = await app.call(async (deck, limit) => {
        const keys = Object.keys((await loadDeckData(deck, 'flash')).items);
        const recorded = [];
        for (const k of keys) if (await audioFileExists(recordingPath(k))) recorded.push(k);
        await saveSession(deck, limit, { cardIds: recorded, history: [], ignore: [] }, 'flash');
        return recorded.length;
      }, DECK, LIMIT);
      assert.ok(cards >= 10, `the deck has recorded phrases (${cards})`);
      await app.call((deck, limit) => { location.hash = `#trainer?deck=${deck}&limit=${limit}&mode=flash&t=1`; }, DECK, LIMIT);
      await app.waitFor(cardState, { timeout: 20000 });
      const pid = webProcessPid(app.home);
      const counts = {};
      let afterEnd = 0;
      for (let n = 0; n < PRESSES; n++) {
        const state = await answered(app.call(cardState), `before press ${n}`);
        if (state && state.finished) {
          await app.click('.finish-again');
          await app.waitFor(cardState, { timeout: 20000 });
          continue;
        }
        const action = !state || !state.turned ? 'turn' : pick(rand, TURNED);
        // A third of the presses wait for the recording to have played to its
        // end (or stopped); the others come after a gap of up to 400 ms.
        if (rand() < 1 / 3) {
          await answered(app.waitFor(() => { const p = document.getElementById('tts-player'); return !p || p.paused || p.ended; },
            { timeout: ANSWER_BOUND_MS - 1000, interval: 50 }), `while waiting for the end before press ${n}`);
          if (state && state.turned) afterEnd++;
        } else {
          await sleep(Math.floor(rand() * 400));
        }
        if (process.env.FALAVO_PRESSES_TRACE) process.stderr.write(`${new Date().toISOString()} press ${n} ${action} ${JSON.stringify(state)}\n`);
        try {
          await answered(press(app, action), `press ${n} (${action})`);
        } catch (e) {
          e.message += `; ${webProcessAlive(pid) ? 'the web process is alive' : 'the web process is gone'} (seed ${SEED})`;
          throw e;
        }
        counts[action] = (counts[action] || 0) + 1;
        assert.ok(webProcessAlive(pid), `the web process lived through press ${n} (${action}), seed ${SEED}`);
      }
      await answered(app.call(() => document.readyState), 'after the last press');
      assert.equal(webProcessPid(app.home), pid, 'the same web process answers at the end');
      assert.doesNotMatch(app.log(), /web process (terminated|crashed)/i);
      process.stderr.write(`recording presses: seed ${SEED}, ${PRESSES} presses, ${afterEnd} after the end: ${JSON.stringify(counts)}\n`);
    } finally {
      await app.close();
    }
  });
