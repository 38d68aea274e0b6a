// Preferences: theme, settings record, and the daily streak with its tiers and badge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';

const FIRE = '\u{1F525}';
const day = (iso) => Date.parse(iso + 'T10:00:00Z');

test('first run: dark theme stored, moon on the button, badge 0 in the lowest tier', async () => {
  const p = await loadPage({ runtime: 'browser' });
  assert.equal(p.window.localStorage.getItem('fv_theme'), 'dark');
  assert.equal(p.document.documentElement.dataset.theme, 'dark');
  assert.equal(p.$('#theme-btn').textContent, '\u{1F319}');
  const badge = p.$('#streak-badge');
  assert.equal(badge.style.display, '');
  assert.equal(badge.querySelector('.streak-icon').className, 'streak-icon streak-beginner');
  assert.equal(badge.querySelector('.streak-icon').textContent, FIRE);
  assert.equal(badge.querySelector('.streak-num').textContent, '0');
  assert.equal(badge.title, 'T\u00e4gliche Serie: 0');
  p.close();
});

test('theme: stored value applied, unknown values show light with the sun, toggling cycles', async () => {
  const cases = [
    // stored, root attribute after start, symbol, stored after one toggle
    ['dark', 'dark', '\u{1F319}', 'light'],
    ['light', 'light', '\u2600\uFE0F', 'dark'],
    ['blue', 'blue', '\u2600\uFE0F', 'dark'],
  ];
  for (const [stored, attr, symbol, toggled] of cases) {
    const p = await loadPage({ runtime: 'browser', storage: { fv_theme: stored } });
    assert.equal(p.document.documentElement.getAttribute('data-theme'), attr, stored);
    assert.equal(p.$('#theme-btn').textContent, symbol, stored);
    await p.click('#theme-btn');
    assert.equal(p.window.localStorage.getItem('fv_theme'), toggled, stored);
    assert.equal(p.document.documentElement.getAttribute('data-theme'), toggled);
    assert.equal(p.$('#theme-btn').textContent, toggled === 'dark' ? '\u{1F319}' : '\u2600\uFE0F');
    p.close();
  }
});

test('settings record: defaults, stored fields laid over them, unreadable text', async () => {
  const cases = [
    [undefined, { muted: false }, false],
    ['{"muted":true}', { muted: true }, true],
    ['{}', { muted: false }, false],
    ['{"muted":false,"extra":3}', { muted: false, extra: 3 }, false],
    ['not json', { muted: false }, false],
    ['null', { muted: false }, false],
  ];
  for (const [stored, record, muted] of cases) {
    const storage = stored === undefined ? {} : { fv_settings: stored };
    const p = await loadPage({ runtime: 'browser', storage, start: false });
    assert.deepEqual(plain(p.window.loadSettings()), record, String(stored));
    assert.equal(p.window.isMuted(), muted, String(stored));
    p.close();
  }
});

test('counting a day: first answer, same day, yesterday, two days back', async () => {
  const cases = [
    // stored record, now, expected record, stored anew?
    [null, '2026-03-10', { count: 1, lastDate: '2026-03-10' }, true],
    [{ count: 3, lastDate: '2026-03-10' }, '2026-03-10', { count: 3, lastDate: '2026-03-10' }, false],
    [{ count: 3, lastDate: '2026-03-09' }, '2026-03-10', { count: 4, lastDate: '2026-03-10' }, true],
    [{ count: 3, lastDate: '2026-03-08' }, '2026-03-10', { count: 1, lastDate: '2026-03-10' }, true],
    [{ count: 9, lastDate: '2026-02-28' }, '2026-03-01', { count: 10, lastDate: '2026-03-01' }, true],
    [{ count: 9, lastDate: '2025-12-31' }, '2026-01-01', { count: 10, lastDate: '2026-01-01' }, true],
  ];
  for (const [stored, now, expected, stores] of cases) {
    const storage = stored ? { fv_streak: JSON.stringify(stored) } : {};
    const p = await loadPage({ runtime: 'browser', storage, now: day(now) });
    let saves = 0;
    const save = p.window.saveStreak;
    p.window.saveStreak = (d) => { saves++; save(d); };
    assert.deepEqual(plain(p.window.updateStreak()), expected, JSON.stringify(stored));
    assert.equal(saves, stores ? 1 : 0, JSON.stringify(stored));
    assert.deepEqual(JSON.parse(p.window.localStorage.getItem('fv_streak') || 'null'), stores ? expected : stored);
    assert.equal(p.$('#streak-badge .streak-num').textContent, String(expected.count));
    p.close();
  }
});

test('a lapsed streak shows its old count at start-up until the next answer resets it to 1', async () => {
  const p = await loadPage({ runtime: 'browser', now: day('2026-03-10'),
    storage: { fv_streak: '{"count":40,"lastDate":"2026-03-01"}' } });
  assert.equal(p.$('#streak-badge .streak-num').textContent, '40');
  p.window.updateStreak();
  assert.equal(p.$('#streak-badge .streak-num').textContent, '1');
  p.close();
});

test('tier borders pick symbol and class', async () => {
  const p = await loadPage({ runtime: 'browser', start: false });
  const cases = [
    [0, FIRE, 'streak-beginner'], [6, FIRE, 'streak-beginner'], [7, FIRE, 'streak-fire'],
    [29, FIRE, 'streak-fire'], [30, '\u{1F31F}', 'streak-master'], [59, '\u{1F31F}', 'streak-master'],
    [60, '\u{1F48E}', 'streak-elite'], [89, '\u{1F48E}', 'streak-elite'], [90, '\u{1F451}', 'streak-king'],
    [179, '\u{1F451}', 'streak-king'], [180, '\u{1F3C6}', 'streak-legend'], [1000, '\u{1F3C6}', 'streak-legend'],
  ];
  for (const [count, symbol, cls] of cases) {
    p.window.renderStreak({ count, lastDate: '2026-03-10' });
    const icon = p.$('#streak-badge .streak-icon');
    assert.equal(icon.textContent, symbol, String(count));
    assert.deepEqual([...icon.classList], ['streak-icon', cls], String(count));
    assert.equal(p.$('#streak-badge').title, 'T\u00e4gliche Serie: ' + count);
  }
  p.window.renderStreak({});
  assert.equal(p.$('#streak-badge .streak-num').textContent, '0', 'a record without count shows 0');
  p.close();
});

test('the tooltip follows the language; French keeps its no-break space before the colon', async () => {
  const p = await loadPage({ runtime: 'browser', storage: { fv_lang: 'fr', fv_streak: '{"count":8,"lastDate":null}' } });
  assert.equal(p.$('#streak-badge').title, 'S\u00e9rie quotidienne\u00a0: 8');
  p.close();
});

test('setStreak reads leading digits and ignores no number or a negative one', async () => {
  const cases = [
    ['5', 5], ['4.7', 4], ['1000', 1000], ['0', 0], ['12abc', 12], [' 7', 7],
    ['-3', null], ['', null], ['abc', null],
  ];
  for (const [text, count] of cases) {
    const before = { count: 2, lastDate: '2026-03-01' };
    const p = await loadPage({ runtime: 'browser', now: day('2026-03-10'), storage: { fv_streak: JSON.stringify(before) } });
    p.window.setStreak(text);
    const stored = JSON.parse(p.window.localStorage.getItem('fv_streak'));
    assert.deepEqual(stored, count === null ? before : { count, lastDate: '2026-03-10' }, JSON.stringify(text));
    assert.equal(p.$('#streak-badge .streak-num').textContent, String(count === null ? 2 : count));
    p.close();
  }
});

test('a hand-set streak goes on like a counted one: same day stays, next day adds one', async () => {
  const p = await loadPage({ runtime: 'browser', now: day('2026-03-10') });
  p.window.setStreak('5');
  assert.equal(p.window.updateStreak().count, 5);
  p.clock.set(day('2026-03-11'));
  assert.equal(p.window.updateStreak().count, 6);
  p.close();
});
