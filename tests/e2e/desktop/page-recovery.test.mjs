// The window outlives its page's process: the web process killed (SIGKILL)
// in the middle of a flash session, the page is loaded again at its route,
// the session resumes with every answer given before the kill, the answers
// are in the data files on disk, and the page takes the next answer. A page
// that dies again soon after each of three reloads gets a message instead,
// whose default button quits the program. A page that stops answering (its
// process stopped with SIGSTOP) is ended after 10 s and loaded again too.
//
// WebKit ends a WebDriver session for good when the page's process dies, and
// a window under automation then stays blank, so WebDriver only finds where
// the buttons are; the program itself then runs as a learner starts it and is
// driven with real X pointer clicks and key presses, and watched through its
// log and the data files.
//   FALAVO_PAGE_BACK_MS (default 5000): how soon the page must be back.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, programPath, screenshotPath, start } from './harness.mjs';
import { webProcessPid } from './long-practice.mjs';

const DECK = 'smalltalk';
const LIMIT = 10;
const ANSWERS = 3;
const BACK_WITHIN_MS = Number(process.env.FALAVO_PAGE_BACK_MS || 5000);
const ANSWER_GAP_MS = 600; // answers closer than 500 ms after the turn are dropped by design

const READ_SESSION = /^\[read_data_file\] path: .*app_data\.json"$/;
const STORED = /^\[(change|write)_data_file\] path: .*app_data\.json"$/;
const RELOADED = /^\[page\] the web process crashed; loading the page again at (.*)$/;
const ENDED = /^\[page\] the web process stopped answering for more than 10 s and was ended; loading the page again at /;
const GAVE_UP = /soon after each of the last reloads; giving up and showing a message/;

// A pointer click at screen coordinates through the XTEST extension.
const XCLICK_PY = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open display')
t.XTestFakeMotionEvent(d, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
x.XSync(d, 0)
t.XTestFakeButtonEvent(d, 1, 1, 0)
t.XTestFakeButtonEvent(d, 1, 0, 0)
x.XSync(d, 0)
x.XCloseDisplay(d)
`;

async function until(check, timeout, what) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(50);
  }
}

// The program as the learner starts it, in the display and HOME of `app`.
class Learner {
  constructor(app) {
    this.app = app;
    this.logFile = path.join(app.home, 'program.log');
    const log = fs.openSync(this.logFile, 'w');
    this.child = start(programPath(), [], { env: app.env, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
  }

  lines() {
    return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8').split('\n') : [];
  }

  count(pattern) {
    return this.lines().filter((line) => pattern.test(line)).length;
  }

  click({ x, y }) {
    execFileSync('python3', ['-c', XCLICK_PY, String(x), String(y)], { env: this.app.env });
  }

  // Clicks until the log shows one more line matching `pattern`.
  async clickUntil(point, pattern, what) {
    const before = this.count(pattern);
    const end = Date.now() + 30000;
    while (this.count(pattern) === before) {
      if (Date.now() > end) {
        await this.app.screenshot(screenshotPath('desktop-page-recovery-no-' + what.replace(/\W+/g, '-') + '.png'));
        throw new Error(`no ${what} after clicks at ${point.x},${point.y}`);
      }
      this.click(point);
      for (let i = 0; i < 40 && this.count(pattern) === before; i++) await sleep(50);
    }
  }

  // Turns the card with Space and answers it right with Enter, until the
  // answer is stored.
  async answer() {
    const before = this.count(STORED);
    const end = Date.now() + 30000;
    while (this.count(STORED) === before) {
      if (Date.now() > end) throw new Error('the card took no answer');
      this.app.xkeys('space');
      await sleep(ANSWER_GAP_MS);
      this.app.xkeys('Return');
      for (let i = 0; i < 20 && this.count(STORED) === before; i++) await sleep(50);
    }
  }

  // Kills the web process; resolves with the milliseconds until the window
  // logged the reload and the new page read the stored session, or null when
  // the window gave up instead.
  async killPage() {
    const pid = webProcessPid(this.app.home);
    const reloads = this.count(RELOADED);
    const reads = this.count(READ_SESSION);
    process.kill(pid, 'SIGKILL');
    const killed = Date.now();
    await until(() => this.count(RELOADED) > reloads || this.count(GAVE_UP) > 0, 10000, 'the window to see the death');
    if (this.count(GAVE_UP) > 0) return null;
    await until(() => this.count(READ_SESSION) > reads, 30000, 'the new page to read its session');
    return Date.now() - killed;
  }
}

// Screen points of the deck's title, the flash mode button and the first
// card count, found with WebDriver in the same display and window size.
async function buttonPoints(app) {
  const origin = app.xwindow();
  const centre = (css) => app.call((c) => {
    const r = document.querySelector(c).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, css);
  const onScreen = (p) => ({ x: origin.x + p.x, y: origin.y + p.y });
  await app.waitFor((d) => document.querySelector(`.deck-title[data-deck="${d}"]`), { timeout: 20000 }, DECK);
  const title = onScreen(await centre(`.deck-title[data-deck="${DECK}"]`));
  await app.click(`.deck-title[data-deck="${DECK}"]`);
  await app.waitFor(() => document.querySelector('.setup-box .session-btn[data-choice="0"]'));
  const mode = onScreen(await centre('.setup-box .session-btn[data-choice="0"]'));
  await app.click('.setup-box .session-btn[data-choice="0"]');
  await app.waitFor(() => document.querySelector('.setup-box[data-step="count"] .session-btn[data-choice="0"]'));
  const count = onScreen(await centre('.setup-box[data-step="count"] .session-btn[data-choice="0"]'));
  assert.equal(await app.call(() => document.querySelector('.setup-box[data-step="count"] .session-btn[data-choice="0"]').textContent), String(LIMIT));
  return { title, mode, count };
}

function falavoWindows(app) {
  try {
    const out = execFileSync('xwininfo', ['-root', '-tree'], { env: app.env, encoding: 'utf8' });
    return out.split('\n').filter((line) => line.includes('"Falavo"')).length;
  } catch {
    return 0;
  }
}

test('a killed web process comes back at its route with every answer, and gives up after three quick deaths',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 300000 }, async () => {
    const app = await launch({ wm: true });
    let learner = null;
    try {
      await app.call(async () => { localStorage.setItem('fv_lang', 'en'); await loadDeckList(); return true; });
      const points = await buttonPoints(app);
      await app.quit();
      await until(() => falavoWindows(app) === 0, 20000, 'the automated window to close');

      learner = new Learner(app);
      await until(() => learner.count(/^\[read_data_file\]/) > 0, 60000, 'the deck list');
      await learner.clickUntil(points.title, READ_SESSION, 'mode screen');
      learner.click(points.mode);
      await learner.clickUntil(points.count, STORED, 'session');
      for (let i = 0; i < ANSWERS; i++) await learner.answer();
      const answered = learner.count(STORED);

      const took = await learner.killPage();
      process.stderr.write(`page recovery: the new page read its session ${took} ms after the kill\n`);
      assert.ok(took !== null && took <= BACK_WITHIN_MS, `the page was back within ${BACK_WITHIN_MS} ms (${took} ms)`);
      const url = learner.lines().map((line) => (line.match(RELOADED) || [])[1]).filter(Boolean).at(-1);
      assert.ok(url.startsWith(`app://localhost/index.html#trainer?deck=${DECK}&limit=${LIMIT}&mode=flash`),
        `the page came back at its route (${url})`);
      await learner.answer();
      await app.screenshot(screenshotPath('desktop-page-back-after-crash.png'));

      const data = await app.dataFile('app_data.json');
      const session = data[`fv_session:${DECK}:${LIMIT}:flash`];
      assert.equal(learner.count(STORED) > answered, true);
      assert.equal(session.history.length, ANSWERS + 1, 'the resumed session kept every answer and took the next');
      for (const word of session.history) {
        assert.equal(data.word_progress[word].lvl, 1, `the answer to "${word}" is on disk`);
      }

      // A page that stops answering: a key press finds it stuck, and after
      // 10 s the window ends its process and loads the page again.
      const stuck = webProcessPid(app.home);
      const reads = learner.count(READ_SESSION);
      process.kill(stuck, 'SIGSTOP');
      const stopped = Date.now();
      while (learner.count(ENDED) === 0 && Date.now() - stopped < 40000) {
        app.xkeys('space');
        await sleep(500);
      }
      assert.equal(learner.count(ENDED), 1, 'the window ended the page that stopped answering');
      assert.ok(Date.now() - stopped > 10000, 'not before 10 s');
      await until(() => learner.count(READ_SESSION) > reads, 30000, 'the page loaded again');
      await learner.answer();

      // Deaths soon after each reload: after the third such death, the message.
      let gaveUp = false;
      for (let i = 0; i < 5 && !gaveUp; i++) gaveUp = (await learner.killPage()) === null;
      assert.ok(gaveUp, 'the window gave up');
      await until(() => falavoWindows(app) >= 2, 10000, 'the message beside the window');
      await app.screenshot(screenshotPath('desktop-page-gave-up.png'));

      // Its default button quits: the program ends.
      app.xkeys('Return');
      const code = await Promise.race([learner.exited, sleep(15000).then(() => 'still running')]);
      assert.equal(code, 0, 'Quit ends the program');
    } finally {
      if (learner && learner.child.exitCode === null) process.kill(-learner.child.pid, 'SIGKILL');
      await app.close();
    }
  });
