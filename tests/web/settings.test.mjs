// The settings page: drawing, sound switch, streak field, version line, update hooks,
// the full reset confirmed, cancelled and failing, and a language change while shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, visiblePage } from './helpers/page.mjs';

const day = (iso) => Date.parse(iso + 'T10:00:00Z');

test('first run: switch on, streak 0, version line loading, then the running version', async () => {
  const p = await loadPage({ runtime: 'nativehost' });
  let answer;
  p.window.getAppVersion = () => new p.window.Promise((resolve) => { answer = resolve; });
  await p.go('#settings');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  assert.equal(p.$('#mute-toggle').checked, true);
  assert.equal(p.$('#streak-input').value, '0');
  assert.deepEqual(['min', 'max'].map((a) => p.$('#streak-input').getAttribute(a)), ['0', '999']);
  assert.equal(p.$('#settings-version-info').textContent, 'Lade\u2026');
  assert.ok(p.$('#settings-update-result'), 'the update area is there for the update check');
  assert.equal(p.$('#settings-check-updates-btn').textContent, 'Nach Updates suchen');
  answer('0.1.0');
  await p.settle();
  assert.equal(p.$('#settings-version-info').textContent, 'Aktuelle Version: 0.1.0');
  p.close();
});

test('a version request that never answers leaves the loading text; a page without it draws all the same', async () => {
  const p = await loadPage({ runtime: 'browser' });
  p.window.getAppVersion = () => new p.window.Promise(() => {});
  await p.go('#settings');
  await p.clock.tick(60000);
  assert.equal(p.$('#settings-version-info').textContent, 'Lade\u2026');
  p.window.getAppVersion = undefined;
  p.window.showSettings();
  assert.equal(p.$('#settings-version-info').textContent, 'Lade\u2026');
  p.close();
});

test('the update hooks are called when they are loaded', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const calls = [];
  p.window.showUpdateInSettings = () => calls.push('show');
  p.window.checkForUpdatesSettings = () => calls.push('check');
  await p.go('#settings');
  await p.click('#settings-check-updates-btn');
  assert.deepEqual(calls, ['show', 'check']);
  p.close();
});

test('sound switch: off stores muted, the redrawn page shows it off, on again stores sound on', async () => {
  const p = await loadPage({ runtime: 'browser', hash: '#settings', storage: { fv_settings: '{"muted":false,"other":1}' } });
  const toggle = p.$('#mute-toggle');
  toggle.checked = false;
  toggle.dispatchEvent(new p.window.Event('change', { bubbles: true }));
  assert.deepEqual(JSON.parse(p.window.localStorage.getItem('fv_settings')), { muted: true, other: 1 });
  assert.equal(p.window.isMuted(), true);
  p.window.showSettings();
  assert.equal(p.$('#mute-toggle').checked, false);
  await p.click('#mute-toggle');
  assert.equal(p.window.isMuted(), false);
  p.close();
});

test('streak field: shows the stored count; a changed value is stored with today and redraws the badge', async () => {
  const p = await loadPage({ runtime: 'browser', hash: '#settings', now: day('2026-03-10'),
    storage: { fv_streak: '{"count":3,"lastDate":"2026-03-09"}' } });
  assert.equal(p.$('#streak-input').value, '3');
  await p.type('#streak-input', '5');
  assert.deepEqual(JSON.parse(p.window.localStorage.getItem('fv_streak')), { count: 5, lastDate: '2026-03-10' });
  assert.equal(p.$('#streak-badge .streak-num').textContent, '5');
  await p.type('#streak-input', '1200');
  assert.equal(p.window.loadStreak().count, 1200, 'values above the field bounds pass as typed');
  assert.equal(p.$('#streak-badge .streak-icon').className, 'streak-icon streak-legend');
  p.close();
});

function resetFixture() {
  return {
    runtime: 'nativehost',
    hash: '#settings',
    files: { 'app_data.json': JSON.stringify({ word_progress: { a: { lvl: 5, next: 1 } }, fv_deck_order: { a1: 0 }, 'fv_session:a1:10:flash': {} }) },
    storage: { fv_theme: 'light', fv_lang: 'de', fv_settings: '{"muted":true}', fv_streak: '{"count":12,"lastDate":"2026-03-10"}' },
  };
}

test('confirmed full reset: data gone, sound on, badge 0, theme and language kept, deck list shown', async () => {
  const p = await loadPage(resetFixture());
  await p.click('.reset-link');
  const popup = p.$('.confirm-popup');
  assert.equal(popup.querySelector('.confirm-message').textContent,
    'Wirklich ALLE Fortschritte, Einstellungen und Streak-Daten l\u00f6schen? Das kann nicht r\u00fcckg\u00e4ngig gemacht werden.');
  await p.click('#confirm-ok');
  assert.deepEqual(p.readJSON('app_data.json'), {});
  assert.equal(p.window.isMuted(), false);
  assert.equal(p.$('#streak-badge .streak-num').textContent, '0');
  assert.equal(p.$('#streak-badge .streak-icon').className, 'streak-icon streak-beginner');
  assert.equal(p.window.localStorage.getItem('fv_theme'), 'light');
  assert.equal(p.window.localStorage.getItem('fv_lang'), 'de');
  assert.deepEqual(visiblePage(p), ['page-decks']);
  p.close();
});

test('cancelled full reset changes nothing and the settings page stays', async () => {
  const fixture = resetFixture();
  const p = await loadPage(fixture);
  await p.click('.reset-link');
  await p.click('#confirm-cancel');
  assert.equal(p.files.get('app_data.json'), fixture.files['app_data.json']);
  assert.equal(p.window.isMuted(), true);
  assert.equal(p.$('#streak-badge .streak-num').textContent, '12');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  assert.equal(p.$('.confirm-popup'), null);
  p.close();
});

test('a failed full reset shows "Fehler: " with the message and keeps the page', async () => {
  const p = await loadPage(resetFixture());
  p.bridge.fail('write_data_file', 'write: Permission denied (os error 13)');
  await p.click('.reset-link');
  await p.click('#confirm-ok');
  const line = p.$('#settings-content .settings-error');
  assert.equal(line.textContent, 'Fehler: write: Permission denied (os error 13)');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  assert.equal(p.window.isMuted(), true, 'local storage is left as it was');
  p.close();
});

test('a language change while the settings page is shown redraws it; the streak row stays German', async () => {
  const p = await loadPage({ runtime: 'browser', hash: '#settings' });
  await p.click('#lang-trigger');
  await p.click('#lang-menu [data-lang="it"]');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  const labels = p.$$('.settings-label').map((e) => e.textContent);
  assert.deepEqual(labels, ['Effetti sonori', 'Streak (Test)', 'Versione']);
  assert.equal(p.$$('.settings-desc')[1].textContent, 'Streak-Z\u00e4hler zum Testen setzen');
  assert.equal(p.$('.settings-header h2').textContent, 'Impostazioni');
  assert.equal(p.$('.reset-link').textContent, 'Azzera tutti i dati');
  p.close();
});

// ---- Backups of the data files (desktop host only) ----------------------------------------

function backupFixture(extra = {}) {
  return {
    runtime: 'nativehost',
    hash: '#settings',
    storage: { fv_lang: 'en' },
    files: { 'app_data.json': '{"word_progress":{"olá":{"lvl":1,"next":1}}}', 'user_custom.json': '["olá"]' },
    backups: {
      '2026-03-08': { 'app_data.json': '{"word_progress":{"olá":{"lvl":5,"next":1}}}' },
      '2026-03-09': { 'app_data.json': '{}', 'user_custom.json': '["sim","não"]' },
    },
    ...extra,
  };
}

test('backup names read as dates, sizes as bytes; other names are not backups', async () => {
  const p = await loadPage({ runtime: 'browser', tz: 'UTC' });
  const label = (name, lang) => p.window.backupDateLabel(name, lang);
  assert.equal(label('2026-03-08', 'en'), 'Mar 8, 2026');
  assert.equal(label('2026-03-08', 'de'), '08.03.2026');
  assert.equal(label('2026-03-10T081502Z', 'en'), 'Mar 10, 2026, 8:15 AM');
  assert.equal(label('2026-03-10T081502Z-2', 'fr'), '10 mars 2026, 08:15');
  for (const junk of ['', 'notes', '2026-03-08/..', '"><img src=x onerror=alert(1)>', '2026-03-08T0815Z', null]) {
    assert.equal(label(junk, 'en'), null, String(junk));
  }
  const size = (n, lang) => p.window.formatByteSize(n, lang);
  assert.deepEqual([size(0, 'en'), size(900, 'en'), size(1536, 'en'), size(1536, 'de'), size(3 * 1048576, 'it')],
    ['0 B', '900 B', '1.5 KB', '1,5 KB', '3 MB']);
  p.close();
});

test('the settings page lists the backups newest first with date, size and a restore button', async () => {
  const p = await loadPage(backupFixture());
  const rows = p.$$('#settings-backups .backup-item');
  assert.deepEqual(rows.map((r) => [r.querySelector('.backup-date').textContent, r.querySelector('.backup-size').textContent,
    r.querySelector('.backup-restore-btn').textContent]), [['Mar 9, 2026', '16 B', 'Restore'], ['Mar 8, 2026', '45 B', 'Restore']]);
  assert.deepEqual(p.$$('.settings-label').map((e) => e.textContent), ['Sound effects', 'Streak (Test)', 'Version', 'Backups']);
  p.close();

  const none = await loadPage(backupFixture({ backups: {}, storage: { fv_lang: 'it' } }));
  assert.equal(none.$('#settings-backups').textContent, 'Ancora nessun backup');
  none.close();

  const broken = await loadPage(backupFixture({ handlers: { list_backups() { throw 'path: unknown path'; } } }));
  assert.equal(broken.$('#settings-backups').textContent, 'The backups could not be read.');
  broken.close();

  const browser = await loadPage({ runtime: 'browser', hash: '#settings' });
  assert.equal(browser.$('#settings-backups'), null, 'a plain browser has no host to keep backups');
  browser.close();
});

test('restoring a backup asks first, backs up the current files, then shows the deck list', async () => {
  const fixture = backupFixture({ now: '2026-03-10T08:15:02Z' });
  const p = await loadPage(fixture);
  await p.click('#settings-backups .backup-item:nth-child(2) .backup-restore-btn');
  assert.equal(p.$('.confirm-popup .confirm-message').textContent,
    'Restore the copy of Mar 8, 2026? Your progress, your practice history, your own phrases and your saved cards ' +
    'are replaced by the copy’s. A copy of how things stand now is made first.');
  await p.click('#confirm-cancel');
  assert.equal(p.files.get('app_data.json'), fixture.files['app_data.json']);
  assert.equal(p.bridge.callsOf('restore_backup').length, 0);
  assert.deepEqual(visiblePage(p), ['page-settings']);

  await p.click('#settings-backups .backup-item:nth-child(2) .backup-restore-btn');
  await p.click('#confirm-ok');
  assert.deepEqual(p.bridge.callsOf('restore_backup').map((c) => c.args), [{ name: '2026-03-08' }]);
  assert.deepEqual(p.readJSON('app_data.json'), { word_progress: { 'olá': { lvl: 5, next: 1 } } });
  assert.equal(p.files.has('user_custom.json'), false);
  assert.deepEqual(p.bridge.backups.get('2026-03-10T081502Z'), fixture.files);
  assert.deepEqual(visiblePage(p), ['page-decks']);
  p.close();
});

test('the restore question gives the copy\'s date and time, names what it replaces and the copy made first', async () => {
  // The host lists when each copy was made; a daily copy's name has its day only.
  const made = { '2026-03-08': Date.parse('2026-03-08T07:42:10Z') / 1000, '2026-03-09': Date.parse('2026-03-09T18:05:00Z') / 1000 };
  const cases = [
    ['en', 'Mar 9, 2026, 6:05 PM', 'Restore the copy of Mar 9, 2026, 6:05 PM? Your progress, your practice history, ' +
      'your own phrases and your saved cards are replaced by the copy’s. A copy of how things stand now is made first.'],
    ['de', '09.03.2026, 18:05', 'Die Sicherung vom 09.03.2026, 18:05 wiederherstellen? Dein Fortschritt, dein Übungsverlauf, ' +
      'deine eigenen Phrasen und deine gespeicherten Karten werden durch die der Sicherung ersetzt. Vorher wird eine Sicherung des jetzigen Stands angelegt.'],
    ['fr', '9 mars 2026, 18:05', 'Restaurer la copie du 9 mars 2026, 18:05 ? Ta progression, ton historique d’exercices, ' +
      'tes propres phrases et tes cartes enregistrées sont remplacés par ceux de la copie. Une copie de l’état actuel est faite d’abord.'],
    ['it', '9 mar 2026, 18:05', 'Ripristinare la copia del 9 mar 2026, 18:05? I tuoi progressi, la cronologia degli esercizi, ' +
      'le tue frasi e le carte salvate vengono sostituiti da quelli della copia. Prima viene fatta una copia dello stato attuale.'],
  ];
  for (const [lang, date, question] of cases) {
    const p = await loadPage(backupFixture({ tz: 'UTC', storage: { fv_lang: lang } }));
    p.bridge.handlers.list_backups = () => [...p.bridge.backups.keys()].sort().reverse()
      .map((name) => ({ name, size: 2, made: made[name] }));
    await p.go('#settings?again');
    assert.equal(p.$('#settings-backups .backup-item:first-child .backup-date').textContent, date, lang + ': the list');
    await p.click('#settings-backups .backup-item:first-child .backup-restore-btn');
    assert.equal(p.$('.confirm-popup .confirm-message').textContent, question, lang);
    await p.click('#confirm-ok');
    assert.equal(p.bridge.callsOf('create_backup').length + p.bridge.callsOf('restore_backup').length, 1, lang + ': restored');
    p.close();
  }
});

test('a failed restore says so under the list and keeps the settings page', async () => {
  const p = await loadPage(backupFixture({ storage: { fv_lang: 'de' } }));
  p.bridge.fail('restore_backup', 'restore: write: No space left on device (os error 28)');
  await p.click('#settings-backups .backup-restore-btn');
  assert.match(p.$('.confirm-popup .confirm-message').textContent, /^Die Sicherung vom 09\.03\.2026 wiederherstellen\?/);
  await p.click('#confirm-ok');
  assert.equal(p.$('#settings-backups .settings-error').textContent,
    'Wiederherstellung fehlgeschlagen: restore: write: No space left on device (os error 28)');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  p.close();
});

test('a full reset backs up the data files first; without that backup nothing is reset', async () => {
  const p = await loadPage(resetFixture());
  const before = p.files.get('app_data.json');
  await p.click('.reset-link');
  await p.click('#confirm-ok');
  const order = p.bridge.calls.map((c) => c.cmd).filter((c) => c === 'create_backup' || c === 'write_data_file');
  assert.equal(order[0], 'create_backup');
  assert.deepEqual([...p.bridge.backups.values()].map((b) => b['app_data.json']), [before]);
  assert.deepEqual(p.readJSON('app_data.json'), {});
  p.close();

  const failing = await loadPage(resetFixture());
  failing.bridge.fail('create_backup', 'backup: create dir: Permission denied (os error 13)');
  await failing.click('.reset-link');
  await failing.click('#confirm-ok');
  assert.equal(failing.files.get('app_data.json'), before);
  assert.equal(failing.$('#settings-content .settings-error').textContent,
    'Fehler: backup: create dir: Permission denied (os error 13)');
  assert.equal(failing.window.isMuted(), true);
  failing.close();
});
