// Answers survive a crash of the real program: the page answers flash cards as
// fast as it can and reports each answer to a loopback server once the card
// after it is drawn; on a report chosen at random the server kills the program
// with SIGKILL at once. Every data file must then parse (the journal of answers
// line by line), and once the program has started again and folded the journal
// in, every reported answer must be in app_data.json with its level and due
// time, and in the session record. Each round starts on the files the last one
// left, so it also resumes the stored session after a crash.
// FALAVO_CRASH_ROUNDS sets the number of rounds (default 3).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, programPath } from './harness.mjs';

const ROUNDS = Number(process.env.FALAVO_CRASH_ROUNDS || 3);
const DECK = 'a1';
const LIMIT = 30;
// Other phrases the learner has practised, so every write takes a while (about 5 MB).
const OTHER_RECORDS = 80000;

// The program through a wrapper that notes its process id, so the test can kill it.
function wrapper(dir) {
  const file = path.join(dir, 'program.sh');
  fs.writeFileSync(file, `#!/bin/sh\necho $$ > '${dir}/pid'\nexec '${programPath()}' "$@"\n`, { mode: 0o755 });
  return file;
}

// Waits until the killed program has ended (it is gone, or a zombie its parent
// has not reaped yet), so no write of it can still land.
async function gone(pid) {
  for (;;) {
    let state;
    try { state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0]; } catch { return; }
    if (state === 'Z' || state === 'X') return;
    await sleep(20);
  }
}

// Started in the page: turns and answers right, one card after another, and
// reports each answer once the card after it has been drawn.
function answerOnAndOn(reportUrl) {
  (async () => {
    for (;;) {
      const s = trainerState;
      if (!s || !s.currentWord || !document.getElementById('flashcard')) break;
      const word = s.currentWord;
      flipCard();
      _lastSubmit = 0; // the answer window guards against double clicks, not against this test
      await submitAnswer(true);
      if (trainerState !== s || s.currentWord === word) break;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const item = s.items[word];
      const report = JSON.stringify({ word, lvl: item.lvl, next: item.next, history: s.history.length });
      fetch(reportUrl, { method: 'POST', mode: 'no-cors', body: report }).catch(() => {});
    }
  })();
  return true;
}

// Collects the reports; the program is killed on the report numbered `killAt`.
function reportServer(onReport) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      try { onReport(JSON.parse(body)); } catch { /* not a report */ }
      res.end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Right after the kill: every data file parses, and every line of a journal.
function checkFilesParse(dataDir, round) {
  for (const name of fs.readdirSync(dataDir)) {
    const text = () => fs.readFileSync(path.join(dataDir, name), 'utf8');
    if (name.endsWith('.json')) {
      assert.doesNotThrow(() => JSON.parse(text()), `round ${round}: ${name} parses`);
    } else if (name.endsWith('.journal')) {
      assert.match(text(), /\n$/, `round ${round}: ${name} ends with a whole line`);
      for (const line of text().split('\n').slice(0, -1)) {
        assert.doesNotThrow(() => JSON.parse(line), `round ${round}: a line of ${name} parses`);
      }
    }
  }
}

// Once the program runs again: the answers reported before the kill are all there.
function checkAnswers(data, seen, round) {
  assert.ok(data, `round ${round}: app_data.json is there`);
  assert.equal(Object.keys(data.word_progress).length >= OTHER_RECORDS, true, `round ${round}: nothing was lost`);
  for (const answer of seen) {
    assert.deepEqual(data.word_progress[answer.word], { lvl: answer.lvl, next: answer.next },
      `round ${round}: the answer to "${answer.word}" is stored`);
  }
  const session = data[`fv_session:${DECK}:${LIMIT}:flash`];
  const last = seen.at(-1);
  if (session && last) {
    assert.ok(session.history.length >= last.history, `round ${round}: the session record has every seen answer`);
    for (const answer of seen) assert.ok(session.history.includes(answer.word), `round ${round}: "${answer.word}" in the session`);
  }
}

test('answers whose next card was drawn survive SIGKILL at random moments',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 + ROUNDS * 60000 }, async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-crash-'));
    const home = path.join(work, 'home');
    const dataDir = path.join(home, '.local/share/com.falavo.desktop');
    fs.mkdirSync(dataDir, { recursive: true });
    const progress = {};
    for (let i = 0; i < OTHER_RECORDS; i++) progress[`outra frase número ${i}`] = { lvl: i % 7, next: 1765000000 + i };
    fs.writeFileSync(path.join(dataDir, 'app_data.json'), JSON.stringify({ word_progress: progress, kept: 'é' }));
    const program = wrapper(work);
    const pidFile = path.join(work, 'pid');
    let round = { seen: [], killAt: 0, killed: false };
    const server = await reportServer((answer) => {
      if (round.killed) return;
      round.seen.push(answer);
      if (round.seen.length === round.killAt) {
        process.kill(Number(fs.readFileSync(pidFile, 'utf8')), 'SIGKILL');
        round.killed = true;
      }
    });
    const reportUrl = `http://127.0.0.1:${server.address().port}/answer`;
    try {
      for (let n = 1; n <= ROUNDS + 1; n++) {
        // The program's own fold timing: the journal grows as in a learner's session.
        const app = await launch({ home, program, fold: null });
        try {
          await app.waitFor(() => document.querySelectorAll('.deck-card').length >= 7, { timeout: 90000 });
          if (n > 1) checkAnswers(await app.dataFile('app_data.json'), round.seen, n - 1);
          if (n > ROUNDS) break;
          await app.call((deck, limit) => { startSession(deck, limit, 'flash'); return true; }, DECK, LIMIT);
          // A start on 5 MB of progress takes long on a loaded machine.
          await app.waitFor(() => trainerState && trainerState.currentWord && document.getElementById('flashcard'),
            { timeout: 90000 });
          const left = await app.call(() => trainerState.sessionCards.length - trainerState.history.length);
          round = { seen: [], killAt: 1 + Math.floor(Math.random() * Math.max(1, left - 1)), killed: false };
          await app.call(answerOnAndOn, reportUrl);
          for (let waited = 0; !round.killed && waited < 60000; waited += 20) await sleep(20);
          assert.ok(round.killed, `round ${n}: killed after answer ${round.killAt}`);
          await gone(Number(fs.readFileSync(pidFile, 'utf8')));
          checkFilesParse(dataDir, n);
        } finally {
          await app.close();
        }
      }
    } finally {
      server.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
