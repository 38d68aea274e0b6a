// Backups in the real program: the start-up copy of the learner's files, the
// settings page's list, a restore after the confirm (the current files kept
// first), names that would lead out of the data directory refused, a full
// reset that backs up first, and no second daily copy after a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, programPath, screenshotPath } from './harness.mjs';

const CURRENT = JSON.stringify({ word_progress: { 'Olá': { lvl: 1, next: 1 } } });
const CUSTOM = JSON.stringify(['Olá']);
const OLD = JSON.stringify({ word_progress: { 'Olá': { lvl: 5, next: 1 } } });

const read = (file) => fs.readFileSync(file, 'utf8');
const listing = (dir) => fs.readdirSync(dir).sort();

test('daily backup at start, listed and restored on the settings page, made before a reset',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 240000 }, async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-backups-'));
    const data = path.join(home, '.local/share/com.falavo.desktop');
    const backups = path.join(data, 'backups');
    fs.mkdirSync(path.join(backups, '2026-01-05'), { recursive: true });
    fs.writeFileSync(path.join(data, 'app_data.json'), CURRENT);
    fs.writeFileSync(path.join(data, 'user_custom.json'), CUSTOM);
    fs.writeFileSync(path.join(backups, '2026-01-05', 'app_data.json'), OLD);
    // The daily copy of that day was made at 07:42:10 UTC.
    const oldMade = new Date('2026-01-05T07:42:10Z');
    fs.utimesSync(path.join(backups, '2026-01-05'), oldMade, oldMade);
    const today = new Date().toISOString().slice(0, 10);

    const app = await launch({ home });
    try {
      // The start-up copy of both files, named by the UTC date.
      assert.deepEqual(listing(backups), ['2026-01-05', today]);
      assert.equal(read(path.join(backups, today, 'app_data.json')), CURRENT);
      assert.equal(read(path.join(backups, today, 'user_custom.json')), CUSTOM);

      await app.call(() => { setLang('en'); location.hash = '#settings'; });
      const rows = await app.waitFor(() => {
        const items = [...document.querySelectorAll('#settings-backups .backup-item')];
        return items.length === 2 && items.map((i) => [i.querySelector('.backup-date').textContent,
          i.querySelector('.backup-size').textContent, i.querySelector('button').dataset.backup]);
      });
      assert.equal(rows[0][2], today);
      assert.equal(rows[0][1], `${Buffer.byteLength(CURRENT) + Buffer.byteLength(CUSTOM)} B`);
      // The copy's moment as the window's locale and time zone write it.
      const oldLabel = await app.call((ms) => new Date(ms).toLocaleString('en', { dateStyle: 'medium', timeStyle: 'short' }),
        oldMade.getTime());
      assert.match(oldLabel, /^Jan 5, 2026, \d/);
      assert.deepEqual(rows[1], [oldLabel, `${Buffer.byteLength(OLD)} B`, '2026-01-05']);
      await app.screenshot(screenshotPath('desktop-settings-backups.png'));

      // Restore the old one: asked first, the current files backed up, the deck list shown.
      await app.click('.backup-restore-btn[data-backup="2026-01-05"]');
      assert.equal(await app.waitFor(() => document.querySelector('.confirm-popup .confirm-message')?.textContent),
        `Restore the copy of ${oldLabel}? Your progress, your practice history, your own phrases and your saved cards ` +
        'are replaced by the copy\u2019s. A copy of how things stand now is made first.');
      await app.screenshot(screenshotPath('desktop-restore-confirm.png'));
      await app.click('#confirm-ok');
      await app.waitFor(() => !document.getElementById('page-decks').classList.contains('hidden'));
      assert.equal(read(path.join(data, 'app_data.json')), OLD);
      assert.equal(fs.existsSync(path.join(data, 'user_custom.json')), false, 'the old backup had no custom list');
      const afterRestore = listing(backups);
      assert.equal(afterRestore.length, 3, afterRestore.join(' '));
      const saved = afterRestore.find((n) => n.startsWith(today + 'T'));
      assert.ok(saved, afterRestore.join(' '));
      assert.equal(read(path.join(backups, saved, 'app_data.json')), CURRENT);
      assert.equal(read(path.join(backups, saved, 'user_custom.json')), CUSTOM);
      assert.deepEqual(await app.call(async () => (await fsReadJSON('app_data.json', {})).word_progress),
        { 'Olá': { lvl: 5, next: 1 } }, 'the page reads the restored progress');

      // Nothing outside the backups can be named.
      fs.writeFileSync(path.join(home, 'app_data.json'), '{"planted":true}');
      for (const name of ['../../../..', '..', '2026-01-05/../..', '/tmp', 'app_data.json']) {
        await assert.rejects(app.call((n) => __HOST_BRIDGE__.invoke('restore_backup', { name: n }), name),
          /^Error: path: /, name);
      }
      assert.equal(read(path.join(data, 'app_data.json')), OLD);

      // A full reset backs up first.
      await app.call(() => { location.hash = '#settings'; });
      await app.waitFor(() => document.querySelectorAll('#settings-backups .backup-item').length === 3);
      await app.click('.reset-link');
      await app.waitFor(() => document.querySelector('.confirm-popup'));
      await app.click('#confirm-ok');
      await app.waitFor(() => !document.getElementById('page-decks').classList.contains('hidden'));
      const afterReset = listing(backups);
      assert.equal(afterReset.length, 4, afterReset.join(' '));
      const beforeReset = afterReset.filter((n) => !afterRestore.includes(n));
      assert.equal(beforeReset.length, 1);
      assert.equal(read(path.join(backups, beforeReset[0], 'app_data.json')), OLD);
      assert.equal(JSON.parse(read(path.join(data, 'app_data.json'))).word_progress, undefined);

      // Once a day: a restart makes no further copy.
      await app.restart();
      assert.deepEqual(listing(backups), afterReset);
    } finally {
      await app.close();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
