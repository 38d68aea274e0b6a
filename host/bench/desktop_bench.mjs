// Whole-program figures, measured on the real program (falavo-automation) and on
// the bare WebKitGTK window (bare_window) with the same page, both driven by
// WebKitWebDriver in one Xvfb display without a window manager (so both windows
// are 1200 x 900). Prints one JSON object on stdout.
//
// - startup: each run starts the program through a small wrapper that notes the
//   wall-clock time and execs it with a fresh HOME; the probe is an async script
//   that resolves, from inside the page, when the seventh `.deck-card` is in the
//   document and the next frame has been drawn (MutationObserver +
//   requestAnimationFrame), returning the page's Date.now(). The session asks
//   for page-load strategy "none", so the probe is in place while the page is
//   still loading; runs where the cards were already there when it arrived are
//   counted as `late`.
// - answer: submitAnswer(true) on a card turned half a second before, timed in the page until the
//   next card is in the document and drawn, with app_data.json holding N
//   progress records; the part spent in the page's saveAnswer; and the floor,
//   a trivial change of the same page until the next frame, before each answer.
// - memory: the peak resident sets (VmHWM) of the program and every process
//   under it (the WebKit web and network processes) after a 30-card session,
//   and the resident and proportional sets of the idle deck list before it.
// - history: the statistics page of a deck drawn (every section, its history
//   pictures included, in the document and the next frame drawn) over a review
//   history of --history-lines lines (default 100 000, a year of heavy use),
//   timed in the page from the route's change; median of 7.
// - practice: the web process's threads and resident set after 10 turned cards
//   with their recordings played to the end, and after --practice-cards (default
//   100; 500 for an evening) in the same window (the long-practice journey's
//   helper, with a display of its own).
// - shadow: the comparison of a 3 s take with the card's recording, from the
//   moment the take stops to the next frame after both pitch lines are drawn,
//   as the page measures it ("shadow-compare"), with the webview's mock microphone.
//
//   node host/bench/desktop_bench.mjs <build dir> [--runs N] [--records 400,5000,50000]
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { freePort, start, startXvfb } from '../../tests/e2e/desktop/harness.mjs';
import { WebDriver } from '../../tests/e2e/desktop/webdriver.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const args = process.argv.slice(2);
const buildDir = path.resolve(args[0] || 'build/bench');
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const RUNS = Number(option('--runs', 11));
const RECORDS = option('--records', '400,5000,50000').split(',').map(Number);
const ANSWERS = Number(option('--answers', 12));
const ONLY = option('--only', 'startup,answer,memory,practice,shadow,history').split(',');
const TAKES = Number(option('--takes', 7));
const HISTORY_LINES = Number(option('--history-lines', 100000));
const PRACTICE_CARDS = Number(option('--practice-cards', 100));
const SUBMIT_WINDOW_MS = 500; // the trainer ignores a second answer sooner than this

const work = mkdtempSync(path.join(tmpdir(), 'falavo-bench-'));
// The children started here (harness.mjs's start) end with this process.
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

class Driver extends WebDriver {
  constructor(base) {
    super(base, {
      requestTimeout: 90000,
      trace: process.env.BENCH_DEBUG ? (line) => process.stderr.write(`${line}\n`) : null,
    });
  }

  // Page-load strategy "none" lets the start-up probe in while the page
  // loads; the sessions that work the page use the usual "normal".
  async open(binary, pageLoadStrategy = 'normal') {
    await this.newSession({ pageLoadStrategy, 'webkitgtk:browserOptions': { binary, args: ['--automation'] } });
    // Short while the page loads: a script that lands in the document being
    // replaced never answers, and the next try should come soon.
    await this.setScriptTimeout(3000);
  }

  async deckList() {
    await this.waitFor(() => document.querySelectorAll('.deck-card').length >= 7);
    await this.setScriptTimeout(60000);
  }

  close() {
    return this.deleteSession();
  }

  // Polls often (the page may still be loading) and says where the page was
  // when it gives up.
  async waitFor(fn, timeout = 30000) {
    try {
      return await super.waitFor(fn, { timeout, interval: 20 });
    } catch (e) {
      const page = await this.call(() => location.href + ' ' + document.body.innerText.slice(0, 300)).catch((err) => err);
      throw new Error(`${e.message}; page: ${page}`, { cause: e });
    }
  }
}

// The wrapper the driver starts: notes the time and its pid, then becomes the program.
function wrapper(name, program, programArgs, home) {
  const file = path.join(work, `${name}.sh`);
  const quoted = [program, ...programArgs].map((a) => `'${a}'`).join(' ');
  writeFileSync(file, `#!/bin/bash
echo "$EPOCHREALTIME $$" > '${file}.start'
export HOME='${home}'
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
exec ${quoted} "$@" 2>>'${file}.log'
`, { mode: 0o755 });
  return file;
}

function started(file) {
  const [time, pid] = readFileSync(`${file}.start`, 'utf8').trim().split(' ');
  return { ms: Number(time) * 1000, pid: Number(pid) };
}

const PROBE = `const done = arguments[arguments.length - 1];
  const drawn = () => document.querySelectorAll('.deck-card').length >= 7;
  const stamp = (late) => requestAnimationFrame(() => setTimeout(() => done({ t: Date.now(), late }), 0));
  if (!/^(app|file|http):$/.test(location.protocol) || !document.documentElement) { done({ notYet: true }); return; }
  if (drawn()) { stamp(true); return; }
  new MutationObserver((_, observer) => {
    if (drawn()) { observer.disconnect(); stamp(false); }
  }).observe(document, { childList: true, subtree: true });`;

async function startupRun(driver, name, program, programArgs) {
  const home = path.join(work, `home-${name}`);
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home);
  const file = wrapper(name, program, programArgs, home);
  await driver.open(file, 'none');
  const end = Date.now() + 30000;
  let result = null;
  while (!result && Date.now() < end) {
    const r = await driver.execAsync(PROBE).catch(() => ({ notYet: true }));
    if (r && !r.notYet) result = r;
    else await sleep(2);
  }
  await driver.close();
  if (!result) throw new Error(`${name}: the deck list never showed seven cards`);
  return { ms: result.t - started(file).ms, late: result.late };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

// Every process whose ancestry leads to pid, pid included.
function processTree(pid) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const tree = [pid];
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of parent) {
      if (!tree.includes(p) && tree.includes(pp)) { tree.push(p); grew = true; }
    }
  }
  return tree;
}

function peakResident(pid) {
  const parts = [];
  for (const p of processTree(pid)) {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      const name = status.match(/^Name:\s+(.*)$/m)[1];
      const hwm = Number((status.match(/^VmHWM:\s+(\d+) kB/m) || [0, 0])[1]);
      if (name !== 'bash') parts.push({ name, kib: hwm });
    } catch { /* ended meanwhile */ }
  }
  return { totalKiB: parts.reduce((s, p) => s + p.kib, 0), parts };
}

// The floor for an answer: a trivial change of the page (one line of text in
// a small box) until the next frame has been drawn, timed the same way.
async function floorSample(driver) {
  await driver.call(() => {
    window.__benchFloor = null;
    let box = document.getElementById('bench-floor');
    if (!box) {
      box = document.createElement('div');
      box.id = 'bench-floor';
      box.style.cssText = 'position:fixed;left:0;bottom:0;font-size:10px;opacity:0.5';
      document.body.appendChild(box);
    }
    const t0 = performance.now();
    box.textContent = String(t0);
    requestAnimationFrame(() => setTimeout(() => { window.__benchFloor = performance.now() - t0; }, 0));
    return true;
  });
  return driver.waitFor(() => window.__benchFloor);
}

// Resident and proportional set sizes now (VmRSS, and Pss from smaps_rollup,
// which shares the pages of libraries among the processes mapping them).
function footprint(pid) {
  const parts = [];
  for (const p of processTree(pid)) {
    try {
      const status = readFileSync(`/proc/${p}/status`, 'utf8');
      const name = status.match(/^Name:\s+(.*)$/m)[1];
      if (name === 'bash') continue;
      const rss = Number((status.match(/^VmRSS:\s+(\d+) kB/m) || [0, 0])[1]);
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (key) => Number((rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);
      parts.push({ name, rssKiB: rss, pssKiB: field('Pss'), anonKiB: field('Anonymous') });
    } catch { /* ended meanwhile */ }
  }
  return {
    rssKiB: parts.reduce((s, p) => s + p.rssKiB, 0), pssKiB: parts.reduce((s, p) => s + p.pssKiB, 0), parts,
  };
}

// The deck list left alone for a few seconds after start-up.
async function idleFootprint(driver, pid) {
  await sleep(3000);
  return { ...footprint(pid), peak: peakResident(pid) };
}

// Answers `count` cards right in a running flash session; returns the time of
// each answer until the next card was drawn (or the finish screen), the part
// of it spent storing the answer (the page's saveAnswer, timed by a wrapper),
// and a floor sample taken in the same window before each answer.
async function answerCards(driver, count) {
  const times = [];
  const stores = [];
  const floors = [];
  const inDocument = [];
  for (let i = 0; i < count; i++) {
    await driver.waitFor(() => !!document.querySelector('#flashcard') && typeof trainerState === 'object' &&
      trainerState && trainerState.currentWord && !trainerState.isFlipped);
    // Turned first, as a learner turns a card and then answers: its recording
    // starts and plays on while the answer is given.
    await driver.call(() => { flipCard(); return true; });
    await sleep(SUBMIT_WINDOW_MS + 20);
    floors.push(await floorSample(driver));
    // The answer runs on in the page and leaves its figure in a page
    // variable, so no driver command stays open across the redraw.
    await driver.call(() => {
      if (!window.__benchStoreTimed) {
        const store = window.saveAnswer;
        window.saveAnswer = function () {
          const t = performance.now();
          return store.apply(this, arguments).finally(() => { window.__benchStore = performance.now() - t; });
        };
        window.__benchStoreTimed = true;
      }
      window.__benchAnswer = null;
      window.__benchStore = null;
      const progress = document.querySelector('.progress-text').textContent;
      const t0 = performance.now();
      submitAnswer(true).then(() => {
        const inDocument = performance.now() - t0;
        requestAnimationFrame(() => setTimeout(() => {
          const ms = performance.now() - t0;
          const finished = !!document.querySelector('.finished-box');
          const moved = finished || document.querySelector('.progress-text').textContent !== progress;
          window.__benchAnswer = { ms, inDocument, moved, finished, store: window.__benchStore };
        }, 0));
      });
      return true;
    });
    const r = await driver.waitFor(() => window.__benchAnswer);
    if (!r.moved) throw new Error(`answer ${i + 1} did not move the session on`);
    times.push(r.ms);
    stores.push(r.store);
    inDocument.push(r.inDocument);
    if (process.env.BENCH_DEBUG) {
      process.stderr.write(`answer: ${r.store.toFixed(1)} ms stored, ${r.inDocument.toFixed(1)} ms in the document, ` +
        `${r.ms.toFixed(1)} ms drawn; floor ${floors.at(-1).toFixed(1)} ms\n`);
    }
    if (r.finished) break;
  }
  return { times, stores, floors, inDocument };
}

function startSession(driver, deck, limit) {
  return driver.call((d, l) => { startSession(d, l, 'flash'); return true; }, deck, limit);
}

async function thirtyCardSession(driver, name, program, programArgs) {
  const home = path.join(work, `home-${name}-session`);
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home);
  const file = wrapper(`${name}-session`, program, programArgs, home);
  await driver.open(file);
  try {
    await driver.deckList();
    const idle = await idleFootprint(driver, started(file).pid);
    await startSession(driver, 'a1', 30);
    const { times } = await answerCards(driver, 40);
    if (times.length !== 30) throw new Error(`${name}: the session took ${times.length} answers`);
    await sleep(500);
    return { ...peakResident(started(file).pid), idle, afterSession: footprint(started(file).pid) };
  } finally {
    await driver.close();
  }
}

function progressData(n, deckPhrases) {
  const now = Math.floor(Date.now() / 1000);
  const progress = {};
  let count = 0;
  // The deck's own phrases, due now, so the session is the deck's; the rest
  // are other phrases the learner has practised.
  for (const p of deckPhrases.slice(0, n)) { progress[p] = { lvl: 1, next: now - 60 }; count++; }
  for (let i = 0; count < n; i++, count++) {
    progress[`frase de treino número ${i}`] = { lvl: i % 7, next: now + (i % 5) * 86400 };
  }
  return { word_progress: progress, fv_deck_order: {} };
}

async function answerLatency(driver, program, records) {
  const deck = JSON.parse(readFileSync(path.join(ROOT, 'web/data/flashcards/a1.json'), 'utf8'));
  const home = path.join(work, `home-answer-${records}`);
  const dataDir = path.join(home, '.local/share/com.falavo.desktop');
  mkdirSync(dataDir, { recursive: true });
  const data = JSON.stringify(progressData(records, Object.keys(deck.items)));
  writeFileSync(path.join(dataDir, 'app_data.json'), data);
  const file = wrapper(`answer-${records}`, program, [], home);
  await driver.open(file);
  try {
    await driver.deckList();
    await startSession(driver, 'a1', 30);
    const { times, stores, floors, inDocument } = await answerCards(driver, ANSWERS);
    // The answers wait in the file's journal until they pause; then the program
    // folds them into the file in the background, and says how long that took.
    const journal = path.join(dataDir, 'app_data.json.journal');
    for (let waited = 0; existsSync(journal) && waited < 30000; waited += 100) await sleep(100);
    const folds = [...readFileSync(`${file}.log`, 'utf8').matchAll(/folded (\d+) change\(s\) in ([\d.]+) ms/g)];
    const fold = folds.at(-1);
    return {
      records, fileBytes: Buffer.byteLength(data), medianMs: median(times), p90Ms: percentile(times, 0.9), times,
      storeMedianMs: median(stores), stores, inDocumentMedianMs: median(inDocument), inDocument,
      floorMedianMs: median(floors), floors,
      fold: fold ? { calls: Number(fold[1]), ms: Number(fold[2]) } : null,
    };
  } finally {
    await driver.close();
  }
}

// From the end of a 3 s take to the comparison drawn, `TAKES` times on one
// turned card (the recording's analysis is made once, while the first take
// is recorded, as for the learner).
async function shadowComparison(driver, program) {
  const home = path.join(work, 'home-shadow');
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home);
  const file = wrapper('shadow', program, [], home);
  await driver.open(file);
  try {
    await driver.deckList();
    await driver.call(async () => {
      const keys = Object.keys((await loadDeckData('a1', 'flash')).items);
      let word = null;
      for (const k of keys) {
        if (await audioFileExists(recordingPath(k))) { word = k; break; }
      }
      await saveSession('a1', 10, { cardIds: [word], history: [], ignore: [] }, 'flash');
      location.hash = '#trainer?deck=a1&limit=10&mode=flash&t=1';
    });
    await driver.waitFor(() => trainerState && trainerState.currentWord && document.getElementById('flashcard'));
    await driver.call(() => { flipCard({ target: document.getElementById('flashcard') }); _micState = 'granted'; });
    const ms = [];
    for (let i = 0; i < TAKES; i++) {
      await driver.call(() => { performance.clearMeasures('shadow-compare'); toggleShadowRecording(); });
      await driver.waitFor(() => _shadowTake && _shadowTake.length > 0);
      await sleep(3000);
      await driver.call(() => toggleShadowRecording());
      ms.push(await driver.waitFor(() => {
        const m = performance.getEntriesByName('shadow-compare');
        return m.length > 0 && m[0].duration;
      }));
      await sleep(300);
    }
    const seconds = await driver.call(() => _shadowMine.buffer.duration);
    return { medianMs: median(ms), maxMs: Math.max(...ms), ms, takeSeconds: seconds };
  } finally {
    await driver.close();
  }
}

// A year of heavy use: `lines` answers spread over the 365 days before now, across
// the decks and both modes, every twentieth one taken back.
function historyText(lines, decks) {
  const now = Math.floor(Date.now() / 1000);
  const out = [];
  for (let i = 0; i < lines; i++) {
    const t = now - Math.floor(((lines - i) / lines) * 365 * 86400);
    const review = { t, deck: decks[i % decks.length], phrase: `frase de treino número ${i % 3000}`,
      mode: i % 3 ? 'flash' : 'write', right: i % 4 !== 0, lvl: i % 7 };
    out.push(JSON.stringify(review));
    if (i % 20 === 19) out.push(JSON.stringify({ t: t + 1, deck: review.deck, phrase: review.phrase, mode: review.mode, undo: true }));
  }
  return out.join('\n') + '\n';
}

async function statsWithHistory(driver, program, lines) {
  const home = path.join(work, 'home-history');
  const dataDir = path.join(home, '.local/share/com.falavo.desktop');
  mkdirSync(dataDir, { recursive: true });
  const deck = JSON.parse(readFileSync(path.join(ROOT, 'web/data/flashcards/a1.json'), 'utf8'));
  writeFileSync(path.join(dataDir, 'app_data.json'), JSON.stringify(progressData(5000, Object.keys(deck.items))));
  const text = historyText(lines, ['a1', 'smalltalk', 'eu_pt_check', 'user_custom']);
  writeFileSync(path.join(dataDir, 'review_log.jsonl'), text);
  const file = wrapper('history', program, [], home);
  await driver.open(file);
  try {
    await driver.deckList();
    const times = [];
    for (let i = 0; i < 8; i++) {
      const r = await driver.execAsync(`const done = arguments[arguments.length - 1];
        location.hash = '';
        setTimeout(() => {
          const t0 = performance.now();
          new MutationObserver((_, observer) => {
            if (!document.querySelector('#stats-content .history-section .history-day')) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - t0 }), 0));
          }).observe(document.getElementById('stats-content'), { childList: true, subtree: true });
          location.hash = '#stats?deck=a1&mode=flash';
        }, 300);`);
      if (i > 0) times.push(r.ms); // the first warms the page's code
    }
    return { lines, fileBytes: Buffer.byteLength(text), medianMs: median(times), maxMs: Math.max(...times), times };
  } finally {
    await driver.close();
  }
}

// Threads and resident set of the web process over a long practice.
async function practiceFigures(program) {
  const { longPractice } = await import('../../tests/e2e/desktop/long-practice.mjs');
  const figures = await longPractice(PRACTICE_CARDS, { program });
  return { first: figures[0], last: figures[figures.length - 1], figures };
}

async function main() {
  const program = path.join(buildDir, 'falavo-automation');
  const bare = path.join(buildDir, 'bare_window');
  const webCopy = path.join(work, 'web');
  cpSync(path.join(ROOT, 'web'), webCopy, { recursive: true });

  const { display } = await startXvfb({ screen: '1600x1000' });
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' };
  const port = await freePort();
  start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  const driver = new Driver(`http://127.0.0.1:${port}`);
  if (!(await driver.ready(15000))) throw new Error('WebKitWebDriver did not start');

  // The trainer and the deck list read the status 0 of file:// answers as a
  // missing deck, so on file:// the bare window's deck list shows the decks'
  // file names without titles and no session can start. The same copy served
  // on loopback gives the bare window the whole page.
  const server = start('node', [path.join(ROOT, 'scripts/serve-web.mjs'), '--root', webCopy],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve) => {
    let text = '';
    server.stdout.on('data', (c) => {
      text += c;
      const m = text.match(/listening (http:\/\/\S+)/);
      if (m) resolve(`${m[1]}/index.html`);
    });
  });

  const out = { runs: RUNS, startup: {}, answer: [], memory: {} };
  // One unmeasured start of each warms the file cache (GStreamer's plugin
  // registry, fonts); the measured ones alternate so drift hits both alike.
  if (ONLY.includes('startup')) {
  await startupRun(driver, 'falavo', program, []);
  await startupRun(driver, 'bare', bare, [webCopy]);
  await startupRun(driver, 'bareHttp', bare, [url]);
  }
  const runs = { falavo: [], bare: [], bareHttp: [] };
  for (let i = 0; ONLY.includes('startup') && i < RUNS; i++) {
    runs.falavo.push(await startupRun(driver, 'falavo', program, []));
    runs.bare.push(await startupRun(driver, 'bare', bare, [webCopy]));
    runs.bareHttp.push(await startupRun(driver, 'bareHttp', bare, [url]));
  }
  for (const [name, list] of Object.entries(ONLY.includes('startup') ? runs : {})) {
    const ms = list.map((r) => r.ms);
    out.startup[name] = { medianMs: median(ms), minMs: Math.min(...ms), maxMs: Math.max(...ms), late: list.filter((r) => r.late).length, ms };
  }
  process.stderr.write(`startup: ${JSON.stringify(out.startup)}\n`);

  for (const n of ONLY.includes('answer') ? RECORDS : []) {
    out.answer.push(await answerLatency(driver, program, n));
    process.stderr.write(`answer ${n}: ${JSON.stringify(out.answer.at(-1))}\n`);
  }

  if (ONLY.includes('memory')) {
    out.memory.falavo = await thirtyCardSession(driver, 'falavo', program, []);
    out.memory.bare = await thirtyCardSession(driver, 'bare', bare, [url]);
  }
  process.stderr.write(`memory: ${JSON.stringify(out.memory)}\n`);

  if (ONLY.includes('history')) {
    out.history = await statsWithHistory(driver, program, HISTORY_LINES);
    process.stderr.write(`history: ${JSON.stringify(out.history)}\n`);
  }

  if (ONLY.includes('practice')) {
    out.practice = await practiceFigures(program);
    process.stderr.write(`practice: ${JSON.stringify(out.practice)}\n`);
  }
  if (ONLY.includes('shadow')) {
    out.shadow = await shadowComparison(driver, program);
    process.stderr.write(`shadow: ${JSON.stringify(out.shadow)}\n`);
  }
  process.stdout.write(JSON.stringify(out, null, 2) + '\n');
  process.exit(0);
}

main().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
