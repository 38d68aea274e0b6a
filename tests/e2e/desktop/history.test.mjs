// The review history in the real program: answers given with the keyboard land
// on disk as lines of review_log.jsonl (the undone one taken back by an undo
// line, after the answers' lines), and the statistics page counts them in today's cell; its pictures in
// both themes, in a 900 x 600 window.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, programPath, screenshotPath } from './harness.mjs';


test('answers and an undo on disk in the history, and today\'s cell counts them',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 180000 }, async () => {
    const app = await launch({ wm: true });
    async function turnAndAnswer(key) {
      await app.answerReady();
      const before = await app.call(() => trainerState.currentWord);
      await app.xkeys('space');
      await app.waitFor(() => !document.getElementById('controls').classList.contains('hidden'));
      await app.xkeys(key);
      await app.waitFor((w) => trainerState.currentWord && trainerState.currentWord !== w, {}, before);
      return before;
    }
    try {
      await app.call(() => {
        localStorage.setItem('fv_lang', 'en');
        location.hash = '#trainer?deck=smalltalk&limit=10&mode=flash&t=1';
      });
      await app.waitFor(() => document.getElementById('flashcard'));
      await app.call(() => document.activeElement && document.activeElement.blur());
      const first = await turnAndAnswer('Return');
      const second = await turnAndAnswer('1');
      const third = await turnAndAnswer('Return');
      // An answer's line rides in its journal append and reaches review_log.jsonl when the
      // journal is folded (after a pause, or first thing whenever the history is read or
      // appended to), so the history is read through the host, which folds first.
      const readHistory = () => app.call(async () =>
        __HOST_BRIDGE__.invoke('read_data_file', { filename: 'review_log.jsonl' }));
      assert.equal((await readHistory()).split('\n').filter(Boolean).length, 3);
      await app.xkeys('Control_L+z');
      await app.waitFor(() => trainerState.undo.length === 2);

      const text = await readHistory();
      // ...and once read, the file on disk holds the same lines.
      assert.equal(fs.readFileSync(path.join(app.dataDir, 'review_log.jsonl'), 'utf8'), text);
      const lines = text.split('\n');
      assert.equal(lines.pop(), '', 'every line ends');
      const entries = lines.map((l) => JSON.parse(l));
      const now = Date.now() / 1000;
      assert.deepEqual(entries.map((e) => [e.deck, e.phrase, e.mode, e.right, e.lvl, e.undo]), [
        ['smalltalk', first, 'flash', true, 1, undefined],
        ['smalltalk', second, 'flash', false, 0, undefined],
        ['smalltalk', third, 'flash', true, 1, undefined],
        ['smalltalk', third, 'flash', undefined, undefined, true],
      ]);
      assert.ok(entries.every((e) => Number.isInteger(e.t) && e.t <= now && e.t > now - 120));

      await app.call(() => { location.hash = '#stats?deck=smalltalk&mode=flash'; });
      const today = await app.waitFor(() => {
        const cell = document.querySelector('.history-day.today');
        return cell && { count: cell.getAttribute('data-count'), title: cell.querySelector('title').textContent };
      });
      assert.equal(today.count, '2', 'the undone answer is not counted');
      assert.match(today.title, /: 2 \(today\)$/);
      // The two practised phrases come due: the miss at once, today; the right one in a
      // minute, today or (answered just before midnight) tomorrow. The undone one never.
      const forecast = await app.call(() => [...document.querySelectorAll('.history-forecast-day')]
        .map((d) => Number(d.getAttribute('data-count'))));
      assert.ok(forecast[0] >= 1, 'the miss is due today');
      assert.equal(forecast[0] + forecast[1], 2);
      assert.equal(forecast.slice(2).reduce((a, b) => a + b, 0), 0);

      // Tab reaches the calendar's stop, and its accessible name carries the number.
      const focused = await app.call(() => {
        const cell = document.querySelector('.history-calendar [tabindex="0"]');
        cell.focus();
        return document.activeElement === cell && cell.getAttribute('aria-label');
      });
      assert.match(focused, /: 2 \(today\)$/);

      await app.restoreWindow();
      await app.call(() => __HOST_BRIDGE__.invoke('resize_window', { width: 900, height: 600 }));
      await app.waitFor(() => window.innerWidth === 900 && window.innerHeight === 600);
      for (const theme of ['light', 'dark']) {
        await app.call((t) => {
          setTheme(t);
          document.querySelector('.history-section').scrollIntoView();
        }, theme);
        await app.settled();
        const fits = await app.call(() => {
          const box = document.querySelector('.history-calendar').getBoundingClientRect();
          return box.left >= 0 && box.right <= window.innerWidth && box.width > 200;
        });
        assert.ok(fits, 'the calendar fits the 900 px window');
        await app.screenshot(screenshotPath(`desktop-history-${theme}.png`));
      }
    } finally {
      await app.close();
    }
  });
