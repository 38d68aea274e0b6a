// The jsdom harness itself: it runs the scripts index.html names, in the page's order,
// and a script it can't run fails the load instead of leaving the page without it.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadPage, pageScripts, WEB_ROOT } from './helpers/page.mjs';

test('the page loads its eleven scripts in their fixed order', () => {
  assert.deepEqual(pageScripts(),
    ['fs', 'storage', 'theme', 'i18n', 'decks', 'trainer', 'stats', 'settings', 'streak', 'updater', 'router']);
});

test('a script the harness cannot run fails the load', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-page-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const fresh = () => {
    fs.rmSync(root, { recursive: true, force: true });
    fs.cpSync(path.join(WEB_ROOT, 'index.html'), path.join(root, 'index.html'));
    fs.cpSync(path.join(WEB_ROOT, 'js'), path.join(root, 'js'), { recursive: true });
  };
  const editIndex = (from, to) => {
    const file = path.join(root, 'index.html');
    fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(from, to));
  };
  const cases = [
    ['a named script is missing', () => fs.rmSync(path.join(root, 'js', 'stats.js')), {}, /js\/stats\.js is missing/],
    ['a script outside the pattern', () => editIndex('<script src="js/stats.js">', '<script defer src="js/stats.js">'),
      {}, /loads a script outside/],
    ['a listed script is missing', () => {}, { scripts: ['fs', 'nope'] }, /js\/nope\.js is missing/],
  ];
  for (const [name, change, opts, message] of cases) {
    fresh();
    change();
    await assert.rejects(loadPage({ webRoot: root, ...opts }), message, name);
  }
});
