// The practice loop under random hands: seeded sequences of Space, Enter, 1,
// ArrowRight, Escape, Tab, clicks on visible buttons and route changes with
// small random pauses, while the custom list is read slowly at random. After
// every step the trainer must not be stuck (a card that can be turned or
// answered, the finish screen, another page, or an open dialog), no error may
// be logged, and at the end of each sequence a card on screen must still turn
// and take an answer. Stored flash progress must equal what the answers heard
// (each answer plays its sound once, for the card on screen) predict.
//   FALAVO_RANDOM_SEED (default 1312), FALAVO_RANDOM_SEQUENCES (default 6),
//   FALAVO_RANDOM_STEPS (steps per sequence, default 10)
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, withDeckList, storedData, answerReady } from './harness.mjs';
import { rng } from '../random.mjs';

const SEED = Number(process.env.FALAVO_RANDOM_SEED || 1312);
const SEQUENCES = Number(process.env.FALAVO_RANDOM_SEQUENCES || 6);
const STEPS = Number(process.env.FALAVO_RANDOM_STEPS || 10);
const DECKS = ['test', 'eu_pt_check', 'smalltalk'];

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

// In the page: answers heard (the sound and the card on screen at that
// moment) and a custom-list read that takes 0 to 300 ms.
function instrument(seed) {
  let a = seed >>> 0;
  const random = () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  window.__heard = [];
  const sound = playSound;
  playSound = function (name) {
    if (name === 'correct' || name === 'wrong') {
      const back = document.querySelector('#page-trainer:not(.hidden) #flashcard .card-back-text');
      window.__heard.push({ name, onScreen: back ? back.textContent : null,
        current: trainerState && trainerState.currentWord, mode: trainerState && trainerState.mode });
    }
    return sound(name);
  };
  const read = loadCustomList;
  loadCustomList = async function () {
    await new Promise((r) => setTimeout(r, Math.floor(random() * 300)));
    return read.apply(this, arguments);
  };
}

// What is on screen, as far as the keys are concerned.
function screenState() {
  const visible = (el) => !!el && el.getClientRects().length > 0;
  const dialog = document.querySelector('.confirm-overlay:not(.hidden), .verb-popup-overlay, .deck-info-overlay');
  if (dialog) return { kind: 'dialog' };
  const page = ['page-decks', 'page-trainer', 'page-stats', 'page-settings']
    .find((id) => !document.getElementById(id).classList.contains('hidden'));
  if (page !== 'page-trainer') return { kind: 'page', page };
  if (document.querySelector('#trainer-content .finished-box')) return { kind: 'finished' };
  if (document.querySelector('#trainer-content .setup-box')) return { kind: 'setup' };
  if (document.querySelector('#trainer-content .writing-card')) return { kind: 'writing' };
  const card = document.querySelector('#trainer-content #flashcard');
  if (!card) return { kind: 'loading' };
  const s = trainerState;
  const phrase = card.querySelector('.card-back-text').textContent;
  const turned = !card.querySelector('.card-back').classList.contains('hidden');
  const controls = visible(document.querySelector('#controls:not(.hidden)'));
  const ok = !!s && s.currentWord === phrase && s.isFlipped === turned && controls === turned;
  return { kind: ok ? (turned ? 'turned' : 'front') : 'stuck', phrase, turned, controls,
    state: s && { currentWord: s.currentWord, isFlipped: s.isFlipped } };
}

// Visible buttons a learner might press; writing mode, the full reset and
// links out of the program are left out.
function pressableButtons() {
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  return [...document.querySelectorAll('button')].filter((b) => visible(b) && !b.disabled &&
    !b.closest('#page-settings, footer') &&
    !(b.closest('.setup-box') && b.dataset.choice === '1' && b.parentElement.querySelectorAll('.session-btn').length === 2))
    .map((b, i) => { b.dataset.randomPick = String(i); return i; });
}

async function settled(page, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(screenState);
    if (last.kind !== 'loading' && last.kind !== 'stuck') return last;
    if (Date.now() > deadline) return last;
    await page.waitForTimeout(50);
  }
}

async function action(page, random, log) {
  const r = random();
  const keys = ['Space', 'Space', 'Enter', 'Enter', '1', 'ArrowRight', 'Escape', 'Tab'];
  if (r < 0.3) {
    // A learner's rhythm: turn, wait out the answer window, answer, and at
    // once the next key, which lands while the next card is being drawn.
    const answerKey = random() < 0.7 ? 'Enter' : '1';
    const then = keys[Math.floor(random() * keys.length)];
    log.push(`Space ${answerKey} ${then}`);
    await page.keyboard.press('Space');
    await page.waitForTimeout(520 + Math.floor(random() * 100));
    await page.keyboard.press(answerKey);
    await page.waitForTimeout(Math.floor(random() * 120));
    await page.keyboard.press(then);
  } else if (r < 0.72) {
    const key = keys[Math.floor(random() * keys.length)];
    log.push(key);
    await page.keyboard.press(key);
  } else if (r < 0.92) {
    const picks = await page.evaluate(pressableButtons);
    if (picks.length === 0) return;
    const pick = picks[Math.floor(random() * picks.length)];
    // A key pressed just before may still be redrawing the screen: the button can be gone.
    const label = await page.evaluate((i) => {
      const b = document.querySelector(`button[data-random-pick="${i}"]`);
      return b && (b.id || b.className) + ' ' + b.textContent.trim().slice(0, 20);
    }, pick);
    if (label === null) {
      log.push('(button gone before the click)');
      return;
    }
    log.push('click ' + label);
    await page.click(`button[data-random-pick="${pick}"]`, { timeout: 2000 }).catch(() => log.push('(click missed)'));
  } else {
    const deck = DECKS[Math.floor(random() * DECKS.length)];
    const session = `trainer?deck=${deck}&limit=10&mode=flash&t=${Math.floor(random() * 3)}`;
    const routes = ['', 'stats', `trainer?deck=${deck}`, session, session];
    const route = routes[Math.floor(random() * routes.length)];
    if (random() < 0.2) {
      log.push('back');
      await page.goBack({ timeout: 2000 }).catch(() => {});
    } else {
      log.push('#' + route);
      await page.evaluate((rt) => navigate(rt), route);
    }
  }
}

// One step: one to three actions with pauses of up to 250 ms between them.
async function step(page, random, log) {
  const count = 1 + Math.floor(random() * 3);
  for (let i = 0; i < count; i++) {
    await action(page, random, log);
    await page.waitForTimeout(Math.floor(random() * 250));
  }
  log.push('|');
}

// The screen once it has stopped changing: a key pressed during a draw may
// still be acting (a focused button pressed, a dialog on its way).
async function calm(page) {
  let s = await settled(page);
  for (let i = 0; i < 10; i++) {
    await page.waitForTimeout(300);
    const again = await settled(page);
    if (JSON.stringify(again) === JSON.stringify(s)) return again;
    s = again;
  }
  return s;
}

// A card on screen must still turn and take an answer.
async function checkCardWorks(page, log) {
  const s = await calm(page);
  if (s.kind !== 'front' && s.kind !== 'turned') return;
  // A Tab may have left the focus on a trainer button, which then takes Space
  // and Enter itself ("Abort" aborts); the page-wide card keys are the check.
  await page.evaluate(() => { if (document.activeElement && document.activeElement.blur) document.activeElement.blur(); });
  if (s.kind === 'front') {
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !!document.querySelector('#trainer-content #controls:not(.hidden)'),
      null, { timeout: 20000 }).catch(() => {});
    const after = await page.evaluate(screenState);
    assert.equal(after.kind, 'turned', `Space turns the card: ${JSON.stringify(after)}\n${log.join(', ')}`);
  }
  await answerReady(page);
  const heard = await page.evaluate(() => window.__heard.length);
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => window.__heard.length > n, heard, { timeout: 20000 }).catch(() => {});
  assert.equal(await page.evaluate(() => window.__heard.length), heard + 1,
    `Enter answers the turned card once\n${log.join(', ')}`);
  await answerReady(page);
}

// Levels the heard answers give, from the levels stored before.
function expectedLevels(start, heard) {
  const levels = { ...start };
  for (const h of heard) {
    if (h.mode !== 'flash') continue;
    levels[h.onScreen] = h.name === 'correct' ? (levels[h.onScreen] || 0) + 1 : 0;
  }
  return levels;
}

test(`random keys, clicks and route changes never leave the trainer stuck (seed ${SEED}, ${SEQUENCES} × ${STEPS} steps)`,
  { timeout: 120000 + SEQUENCES * STEPS * 3000 }, async (t) => {
    await withDeckList(server, async (page) => {
      const errors = [];
      page.on('console', (m) => { if (m.type() === 'error' && /failed:/.test(m.text())) errors.push(m.text()); });
      await page.evaluate(instrument, SEED);
      const random = rng(SEED);
      let steps = 0;
      for (let seq = 0; seq < SEQUENCES; seq++) {
        const deck = DECKS[seq % DECKS.length];
        await page.evaluate((d) => navigate(`trainer?deck=${d}&limit=10&mode=flash&t=${Date.now()}`), deck);
        const log = [`sequence ${seq} on ${deck}`];
        for (let i = 0; i < STEPS; i++) {
          await step(page, random, log);
          steps++;
          const s = await settled(page);
          assert.notEqual(s.kind, 'stuck', `stuck after: ${log.join(', ')}\n${JSON.stringify(s)}`);
          assert.deepEqual(errors, [], log.join(', '));
        }
        // Close what is open and check the card on screen still works: Escape,
        // or "Nein" for the quit question, which no key closes.
        for (let i = 0; i < 3 && (await settled(page)).kind === 'dialog'; i++) {
          if (await page.$('#confirm-overlay:not(.hidden)')) await page.click('#confirm-no');
          else await page.keyboard.press('Escape');
        }
        await checkCardWorks(page, log);
      }
      const heard = await page.evaluate(() => window.__heard);
      for (const h of heard) assert.equal(h.current, h.onScreen, 'an answer goes to the card on screen');
      const stored = (await storedData(page)).word_progress || {};
      const levels = Object.fromEntries(Object.entries(stored).map(([k, v]) => [k, v.lvl]));
      assert.deepEqual(levels, expectedLevels({}, heard));
      t.diagnostic(`seed ${SEED}: ${SEQUENCES} sequences, ${steps} steps, ${heard.length} answers`);
      process.stderr.write(`random practice: seed ${SEED}, ${SEQUENCES} sequences, ${steps} steps, ${heard.length} answers\n`);
    });
  });
