// The review history: lines appended by answers of both modes and by undo, read back
// into the statistics page's calendar, weekly first-try shares and due forecast; damaged
// lines, an unreadable file, the full reset and a restore; the plain browser's fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixturePage, dataFiles, letWritingCardSettle } from './helpers/fixtures.mjs';

// Tuesday 2026-03-10, 10:00 UTC; the tests run in UTC so local days are UTC days.
const NOW = Date.parse('2026-03-10T10:00:00Z');
const NOW_S = NOW / 1000;
const DAY = 86400;
const TZ = 'UTC';

const line = (t, deck, phrase, right, extra = {}) =>
  JSON.stringify({ t, deck, phrase, mode: 'flash', right, lvl: right ? 1 : 0, ...extra });
const undoLine = (t, deck, phrase, mode = 'flash') => JSON.stringify({ t, deck, phrase, mode, undo: true });
const reviewLines = (p) => (p.files.get('review_log.jsonl') || '').split('\n').filter(Boolean).map((l) => JSON.parse(l));

// 90 days of practice in deck alpha: d days ago (d = 0..89), (d % 4) + 1 answers of
// "Bom dia", the first of them right on even days; so each day has one first try.
function ninetyDays() {
  const lines = [];
  for (let d = 89; d >= 0; d--) {
    const t = NOW_S - d * DAY - 3600;
    lines.push(line(t, 'alpha', 'Bom dia', d % 2 === 0));
    for (let k = 1; k <= d % 4; k++) lines.push(line(t + k * 10, 'alpha', 'Bom dia', true));
  }
  return lines;
}

const cells = (p, cls) => p.$$(`.history-section .${cls}`).map((el) => ({
  date: el.getAttribute('data-date'),
  count: el.getAttribute('data-count') === null ? null : Number(el.getAttribute('data-count')),
  percent: el.getAttribute('data-percent'),
  title: el.querySelector('title').textContent,
  label: el.getAttribute('aria-label'),
}));

async function statsWith(log, { progress = {}, deck = 'alpha', runtime } = {}) {
  const files = { ...dataFiles({ progress }), 'review_log.jsonl': log.join('\n') + '\n' };
  const p = await fixturePage({ files, now: NOW, tz: TZ, runtime });
  await p.go(`#stats?deck=${deck}&mode=flash`);
  return p;
}

test('a 90-day history: day counts, first-try shares per week, the forecast, undo and damaged lines', async () => {
  const log = ninetyDays();
  // taken back: today's extra answer in alpha; one in beta stays
  log.push(line(NOW_S - 60, 'alpha', 'Água', false), undoLine(NOW_S - 50, 'alpha', 'Água'));
  log.push(line(NOW_S - 40, 'beta', 'Olá', true));
  log.push('{"t":17731', 'not json', JSON.stringify({ t: 'x', deck: 'alpha', phrase: 'Água', mode: 'flash', right: true }));
  const progress = {
    'Bom dia': { lvl: 2, next: NOW_S + 600 },        // today
    'Água': { lvl: 0, next: NOW_S - 100 },           // overdue: today
    'Obrigado': { lvl: 4, next: NOW_S + 2 * DAY },   // in two days
    'Até logo': { lvl: 5, next: NOW_S + 20 * DAY },  // past the 14 days
    'Olá': { lvl: 3, next: NOW_S + DAY },            // not in alpha
  };
  const p = await statsWith(log, { progress });

  // Twelve weeks from Monday 2025-12-22 to today, Tuesday 2026-03-10.
  const days = cells(p, 'history-day');
  assert.equal(days.length, 11 * 7 + 2);
  assert.equal(days[0].date, '2025-12-22');
  assert.equal(days.at(-1).date, '2026-03-10');
  for (const day of days) {
    const d = Math.round((Date.parse('2026-03-10') - Date.parse(day.date)) / (DAY * 1000));
    assert.equal(day.count, (d % 4) + 1, day.date);
  }
  assert.ok(p.$('.history-day.today[data-date="2026-03-10"]'));
  assert.match(days.at(-1).title, /: 1 \(today\)$/);
  assert.equal(days.at(-1).label, days.at(-1).title);

  // Weeks: last week Mon (odd d=1) and Tue (even d=0): 50 %; the week before, d = 8..2: 4 of 7.
  const weeks = cells(p, 'history-week');
  assert.equal(weeks.length, 12);
  assert.deepEqual(weeks.slice(-2).map((w) => [w.date, w.percent]), [['2026-03-02', '57'], ['2026-03-09', '50']]);
  assert.match(weeks.at(-2).title, /57% right at the first try \(4 of 7\)/);

  const forecast = cells(p, 'history-forecast-day');
  assert.equal(forecast.length, 14);
  assert.deepEqual(forecast.slice(0, 3).map((f) => [f.date, f.count]), [['2026-03-10', 2], ['2026-03-11', 0], ['2026-03-12', 1]]);
  assert.equal(forecast.reduce((n, f) => n + f.count, 0), 3);

  assert.match(p.$('.history-section').textContent, /could not be read \(skipped\): 3/);
  // Only the weeks drawn are asked of the host: from a week before the calendar's first day.
  assert.deepEqual(p.bridge.callsOf('read_review_log').map((c) => c.args),
    [{ since: Date.parse('2025-12-15') / 1000 }]);

  // All decks: beta's answer counts today, and the forecast takes every stored record.
  await p.click('[data-history-scope="all"]');
  assert.equal(p.$('.history-day[data-date="2026-03-10"]').getAttribute('data-count'), '2');
  assert.equal(p.$('[data-history-scope="all"]').getAttribute('aria-pressed'), 'true');
  assert.equal(cells(p, 'history-forecast-day')[1].count, 1);
  p.close();
});

test('the charts are one Tab stop each and arrows move among the days', async () => {
  const p = await statsWith(ninetyDays());
  const calendar = p.$('.history-calendar');
  const focusable = () => [...calendar.querySelectorAll('[tabindex="0"]')].map((el) => el.getAttribute('data-date'));
  assert.deepEqual(focusable(), ['2026-03-10']);
  const press = (key) => p.document.activeElement.dispatchEvent(new p.window.KeyboardEvent('keydown', { key, bubbles: true }));
  calendar.querySelector('[tabindex="0"]').focus();
  press('ArrowLeft');  // a week back
  assert.equal(p.document.activeElement.getAttribute('data-date'), '2026-03-03');
  press('ArrowUp');
  assert.equal(p.document.activeElement.getAttribute('data-date'), '2026-03-02');
  press('Home');
  assert.equal(p.document.activeElement.getAttribute('data-date'), '2025-12-22');
  assert.deepEqual(focusable(), ['2025-12-22']);
  p.close();
});

test('answers of both modes and the undo write history lines; the page reads them back', async () => {
  const p = await fixturePage({ now: NOW, tz: TZ });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  for (const correct of [true, false]) {
    p.clock.set(p.clock.now + 1000);
    p.window.flipCard({ target: p.$('#flashcard') });
    await p.settle();
    await p.window.submitAnswer(correct);
    await p.settle();
  }
  const second = p.global('trainerState').undo.at(-1).word;
  assert.equal(await p.window.undoLastAnswer(), true);
  await p.settle();
  await p.go('#trainer?deck=alpha&limit=10&mode=write&t=2');
  const word = p.global('trainerState').currentWord;
  await letWritingCardSettle(p);
  await p.type('#write-input', word, null);
  await p.key('Enter', { target: '#write-input' });
  await p.settle();

  const lines = reviewLines(p);
  // Each answer is one call that carries its line; only the undo appends one of its own.
  const answers = p.bridge.callsOf('change_data_file').map((c) => c.args);
  assert.equal(answers.length, 3);
  assert.deepEqual(answers.map((a) => [a.line.filename, JSON.parse(a.line.text).phrase]),
    [0, 1, 3].map((i) => ['review_log.jsonl', lines[i].phrase]));
  assert.equal(p.bridge.callsOf('append_data_line').length, 1);
  assert.deepEqual(lines.map((l) => [l.deck, l.mode, l.right, l.lvl, l.undo]),
    [['beta', 'flash', true, 1, undefined], ['beta', 'flash', false, 0, undefined],
      ['beta', 'flash', undefined, undefined, true], ['alpha', 'write', true, 1, undefined]]);
  assert.equal(lines[2].phrase, second);
  assert.equal(lines[3].phrase, word);
  assert.ok(lines.every((l) => Number.isInteger(l.t) && Math.abs(l.t - p.clock.now / 1000) < 60));

  const read = p.window.parseReviewLog(p.files.get('review_log.jsonl'));
  assert.equal(read.answers.length, 2);
  assert.equal(read.damaged, 0);
  await p.go('#stats?deck=beta&mode=flash');
  assert.equal(p.$('.history-day.today').getAttribute('data-count'), '1');
  p.close();
});

test('an answer whose progress could not be stored leaves no history line', async () => {
  const p = await fixturePage({ now: NOW, tz: TZ });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  p.bridge.fail('change_data_file', 'write: No space left on device');
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
  await p.window.submitAnswer(true);
  await p.settle();
  assert.equal(reviewLines(p).length, 0);
  assert.equal(p.bridge.callsOf('append_data_line').length, 0);
  p.close();
});

test('while the data file is rewritten whole, the answer\'s line follows the write', async () => {
  // A data file found unusable is kept aside and replaced by a whole write, not a change.
  const p = await fixturePage({ now: NOW, tz: TZ });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  p.files.set('app_data.json', '[1]');
  await p.window.eval('loadData()');
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
  await p.window.submitAnswer(true);
  await p.settle();
  assert.deepEqual(p.bridge.calls.filter((c) => /write_data_file|change_data_file|append_data_line/.test(c.cmd))
    .map((c) => c.cmd + ' ' + c.args.filename).slice(-3),
  ['write_data_file app_data.json.unreadable-20260310T100000Z', 'write_data_file app_data.json', 'append_data_line review_log.jsonl']);
  assert.deepEqual(reviewLines(p).map((l) => [l.deck, l.right]), [['beta', true]]);
  p.close();
});

test('an empty history says so; a history that is not text is kept aside and a new one started', async () => {
  const empty = await fixturePage({ now: NOW, tz: TZ });
  await empty.go('#stats?deck=alpha&mode=flash');
  assert.match(empty.$('.history-empty').textContent, /No answers recorded yet/);
  assert.equal(empty.$$('.history-day').length, 0);
  assert.match(empty.$('.history-section').textContent, /Nothing comes due/);
  empty.close();

  const p = await fixturePage({ now: NOW, tz: TZ, files: { 'review_log.jsonl': 'x' } });
  p.bridge.handlers.read_review_log = (args, bridge) => {
    if (!bridge.replaced) throw 'read: stream did not contain valid UTF-8';
    return JSON.stringify(p.window.reviewDigest(p.files.get('review_log.jsonl')));
  };
  p.bridge.handlers.write_data_file = ({ filename, contents }, bridge) => {
    if (filename === 'review_log.jsonl') bridge.replaced = true;
    p.files.set(filename, contents);
    return null;
  };
  await p.go('#stats?deck=alpha&mode=flash');
  assert.deepEqual(p.bridge.callsOf('write_data_file').map((c) => c.args), [{ filename: 'review_log.jsonl', contents: '' }]);
  assert.match(p.$('.history-section').textContent, /kept aside and a new one started/);

  p.bridge.handlers.read_review_log = () => { throw 'read: Permission denied (os error 13)'; };
  await p.go('#stats?deck=alpha&mode=write');
  assert.match(p.$('.history-section').textContent, /The history could not be read\./);
  assert.ok(p.$('.stats-summary'), 'the rest of the page is drawn');
  p.close();
});

test('a history the host cannot write is told once, with why, and the answers still count', async () => {
  const p = await fixturePage({ now: NOW, tz: TZ, files: { 'review_log.jsonl': line(NOW_S - 100, 'alpha', 'Bom dia', true) + '\n' } });
  let told = false;
  p.bridge.handlers.read_review_log = () => {
    const digest = p.window.reviewDigest(p.files.get('review_log.jsonl'));
    if (!told) digest.unwritable = 'Read-only file system (os error 30)';
    told = true;
    return JSON.stringify(digest);
  };
  await p.go('#stats?deck=alpha&mode=flash');
  assert.match(p.$('.history-section').textContent,
    /The history cannot be written \(Read-only file system \(os error 30\)\)\. Your latest answers are kept/);
  assert.equal(p.$('.history-day.today').getAttribute('data-count'), '1');
  await p.go('#stats?deck=alpha&mode=write');
  assert.doesNotMatch(p.$('.history-section').textContent, /cannot be written/, 'told once');
  p.close();
});

test('the full reset empties the history after its backup; a restore brings back the backup\'s', async () => {
  const log = [line(NOW_S - 100, 'alpha', 'Bom dia', true)];
  const p = await fixturePage({ now: NOW, tz: TZ, files: { ...dataFiles({ progress: {} }), 'review_log.jsonl': log.join('\n') + '\n' },
    handlers: {}, storage: {} });
  p.window.showConfirm = async () => true;
  await p.window.confirmResetAll();
  await p.settle();
  assert.equal(p.files.get('review_log.jsonl'), '');
  const [name] = [...p.bridge.backups.keys()];
  assert.equal(p.bridge.backups.get(name)['review_log.jsonl'], log[0] + '\n');

  await p.window.__HOST_BRIDGE__.invoke('restore_backup', { name });
  await p.go('#stats?deck=alpha&mode=flash');
  assert.equal(p.$('.history-day.today').getAttribute('data-count'), '1');
  p.close();
});

test('in a plain browser the history lives in local storage', async () => {
  const p = await fixturePage({ runtime: 'browser', now: NOW, tz: TZ });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
  await p.window.submitAnswer(true);
  await p.settle();
  const stored = p.window.localStorage.getItem('fv_app_review_log.jsonl');
  assert.equal(stored.split('\n').filter(Boolean).length, 1);
  await p.go('#stats?deck=beta&mode=flash');
  assert.equal(p.$('.history-day.today').getAttribute('data-count'), '1');
  p.close();
});
