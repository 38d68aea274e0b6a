// The streak counts UTC days while "yesterday" steps back one local calendar day: checked in
// a zone two hours east of UTC. TZ is set before any date is made; each test file runs in
// its own process.
process.env.TZ = 'Etc/GMT-2';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';

// 00:30 on 11 March local time is 22:30 on 10 March UTC.
const LOCAL_0030 = Date.parse('2026-03-11T00:30:00+02:00');

test('the zone is really two hours east of UTC', () => {
  assert.equal(new Date(LOCAL_0030).getHours(), 0);
  assert.equal(new Date(LOCAL_0030).getTimezoneOffset(), -120);
});

test('at 00:30 local time an answer counts for the previous UTC date', async () => {
  const cases = [
    [null, { count: 1, lastDate: '2026-03-10' }],
    [{ count: 4, lastDate: '2026-03-10' }, { count: 4, lastDate: '2026-03-10' }],
    [{ count: 4, lastDate: '2026-03-09' }, { count: 5, lastDate: '2026-03-10' }],
    [{ count: 4, lastDate: '2026-03-08' }, { count: 1, lastDate: '2026-03-10' }],
  ];
  for (const [stored, expected] of cases) {
    const storage = stored ? { fv_streak: JSON.stringify(stored) } : {};
    const p = await loadPage({ runtime: 'browser', now: LOCAL_0030, storage });
    assert.equal(p.window.todayStr(), '2026-03-10');
    assert.deepEqual(plain(p.window.updateStreak()), expected, JSON.stringify(stored));
    p.close();
  }
});
