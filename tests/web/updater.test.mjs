// Updates in the page: version comparison, the two roads of the check and what each
// leaves in the last-check record and the settings area, the banner, and the install.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/page.mjs';

const DIRECT_URL = 'https://falavo.example/api/updates/check?current_version=0.1.0&target=aarch64-apple-darwin&arch=aarch64';
const RECORD = {
  rid: 4, currentVersion: '0.1.0', version: '0.2.0', date: '2026-12-01T10:00:00Z', body: 'Faster cards',
  rawJson: { version: '0.2.0', notes: 'Faster cards' },
};
const NO_PLATFORM = 'None of the fallback platforms `["linux-x86_64"]` were found in the response `platforms` object';

// A page in English whose installer check and direct fetch answer as given; `hash`
// is visited once the check made at load has finished.
async function page({ check = () => null, http, hash, runtime = 'nativehost', install } = {}) {
  const handlers = { 'plugin:updater|check': check };
  if (install) handlers['plugin:updater|download_and_install'] = install;
  const p = await loadPage({ runtime, storage: { fv_lang: 'en' }, handlers, http });
  await p.settle();
  if (hash) await p.go(hash);
  return p;
}

const rejects = (text) => () => { throw text; };
const text = (el) => (el ? el.textContent : null);

test('compareVersions reads three numeric parts', async () => {
  const p = await page();
  const cases = [
    ['0.2', '0.1.0', 1],
    ['1.10.0', '1.9.0', 1],
    ['1.0.0-beta', '1.0.0', 0],
    ['1.2.3.4', '1.2.3', 0],
    ['0.1.0', '0.1.0', 0],
    ['0.1.0', '0.2.0', -1],
    ['v2.0.0', '0.1.0', -1], // "v2" is not a number, so 0.0.0
    [' 1 .0.0', '0.9.9', 1], // surrounding white space is ignored
    ['1.x.5', '1.0.4', 1],
    ['2', '1.9.9', 1],
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(p.window.compareVersions(a, b), expected, `${a} vs ${b}`);
  }
  assert.equal(p.window.buildUpdateUrl(), DIRECT_URL);
});

test('each road of the check leaves its record, settings text and banner', async () => {
  const direct = (body) => (url) => { assert.equal(url, DIRECT_URL); return body; };
  const cases = [
    { name: 'installer: nothing newer', check: () => null,
      record: { available: false }, settings: 'App is up to date', banner: null },
    { name: 'installer: newer version', check: () => RECORD,
      record: { ...RECORD, available: true }, settings: 'New version 0.2.0 available!', banner: 'Update 0.2.0 available!' },
    { name: 'direct: newer version', check: rejects(NO_PLATFORM),
      http: direct(JSON.stringify({ version: '0.2.0', url: 'https://x/p.tar.gz', notes: 'n', signature: 's' })),
      record: { available: true, version: '0.2.0', url: 'https://x/p.tar.gz', notes: 'n' },
      settings: 'New version 0.2.0 available!', banner: 'Update 0.2.0 available!' },
    { name: 'direct: same version', check: rejects('x'), http: direct('{"version":"0.1.0"}'),
      record: { available: false }, settings: 'App is up to date', banner: null },
    { name: 'direct: v2.0.0 reads as 0.0.0', check: rejects('x'), http: direct('{"version":"v2.0.0"}'),
      record: { available: false }, settings: 'App is up to date', banner: null },
    { name: 'direct: no version', check: rejects('x'), http: direct('{"notes":"n"}'),
      record: { available: false }, settings: 'App is up to date', banner: null },
    { name: 'direct: JSON sent with an error status', check: rejects('x'), http: direct('{"version":"0.3.0"}'),
      record: { available: true, version: '0.3.0', url: undefined, notes: undefined },
      settings: 'New version 0.3.0 available!', banner: 'Update 0.3.0 available!' },
    { name: 'direct: 204 is a failure', check: rejects(NO_PLATFORM), http: direct(''),
      record: { error: true, message: NO_PLATFORM, details: JSON.stringify(NO_PLATFORM) },
      settings: 'Update check failed' + JSON.stringify(NO_PLATFORM), banner: null },
    { name: 'direct: not JSON', check: rejects('request: timed out'), http: direct('<html>'),
      record: { error: true, message: 'request: timed out', details: '"request: timed out"' },
      settings: 'Update check failed"request: timed out"', banner: null },
    { name: 'direct: null', check: rejects('e'), http: direct('null'),
      record: { error: true, message: 'e', details: '"e"' }, settings: 'Update check failed"e"', banner: null },
    { name: 'direct: version not a text', check: rejects('e'), http: direct('{"version":2}'),
      record: { error: true, message: 'e', details: '"e"' }, settings: 'Update check failed"e"', banner: null },
    { name: 'both roads refused', check: rejects('the "quoted" error'), http: rejects('request: connection refused'),
      record: { error: true, message: 'the "quoted" error', details: '"the \\"quoted\\" error"' },
      settings: 'Update check failed"the \\"quoted\\" error"', banner: null },
  ];
  for (const c of cases) {
    const p = await page({ check: c.check, http: c.http, hash: '#settings' });
    assert.deepEqual(structuredClone(p.window.getUpdateInfo()), c.record, c.name);
    assert.equal(text(p.$('#settings-update-result')).replace(/Download & Install$/, ''), c.settings, c.name);
    assert.equal(text(p.$('#update-banner .update-text')), c.banner, c.name);
    const lines = p.logs.map((l) => l.text);
    if (c.name.startsWith('installer')) {
      assert.ok(lines.includes('[updater] plugin check result: ' + JSON.stringify(c.check())), c.name);
      assert.equal(p.bridge.callsOf('http_get').length, 0, c.name);
    } else {
      assert.ok(lines.some((l) => l.startsWith('[updater] plugin check failed, trying direct HTTP:')), c.name);
      assert.equal(lines.some((l) => l.startsWith('[updater] direct HTTP also failed:')), !!c.record.error, c.name);
    }
    if (c.record.available) {
      assert.equal(p.$('#settings-update-result .session-btn').getAttribute('onclick'), 'startUpdate()', c.name);
    }
    p.close();
  }
});

test('an error record shows its message when it has no details', async () => {
  const p = await page({ hash: '#settings' });
  const cases = [
    [{ error: true, message: 'plain', details: undefined }, 'plain'],
    [{ error: true, message: '', details: '' }, 'Update check failed'],
  ];
  for (const [record, detail] of cases) {
    p.window.eval('_lastUpdateCheck = ' + JSON.stringify(record));
    p.window.showUpdateInSettings();
    const line = p.$('#settings-update-result div');
    assert.equal(line.textContent, detail);
    assert.match(line.getAttribute('style'), /font-size:\s*11px/);
  }
  p.close();
});

test('outside the desktop host nothing is checked and the version is the built-in one', async () => {
  const p = await page({ runtime: 'browser', hash: '#settings' });
  assert.equal(p.window.getUpdateInfo(), null);
  assert.equal(text(p.$('#settings-update-result')), 'No update check performed yet');
  assert.equal(await p.window.getAppVersion(), '0.1.0');
  await p.window.checkForUpdatesSettings();
  assert.equal(p.window.getUpdateInfo(), null);
  assert.equal(text(p.$('#settings-update-result')), 'No update check performed yet');
  p.close();
});

test('getAppVersion asks the host and falls back when it fails', async () => {
  const p = await page();
  assert.equal(await p.window.getAppVersion(), '0.1.0');
  p.bridge.handlers.get_app_version = () => '0.2.0';
  assert.equal(await p.window.getAppVersion(), '0.2.0');
  p.bridge.fail('get_app_version', 'no version');
  assert.equal(await p.window.getAppVersion(), '0.1.0');
  assert.ok(p.logs.some((l) => l.text === 'get_app_version failed: no version'));
  p.close();
});

test('the banner sits before the visible page and shows the version literally', async () => {
  const hostile = '<b>1&2</b> $& $1';
  const p = await page({ check: () => ({ ...RECORD, version: hostile }) });
  const banner = p.$('#update-banner');
  assert.ok(banner, 'banner shown on the deck list');
  assert.equal(banner.nextElementSibling, p.$('#page-decks'));
  assert.equal(banner.className, 'update-banner');
  assert.equal(p.$('.update-text').textContent, `Update ${hostile} available!`);
  assert.equal(p.$('.update-text b'), null);
  assert.equal(p.$('.update-icon').textContent, '\u{1F504}');
  assert.equal(p.$('.update-btn').textContent, 'Download & Install');
  assert.equal(p.$('.update-btn').getAttribute('onclick'), 'startUpdate()');
  assert.equal(p.$('.update-close').getAttribute('onclick'), 'removeUpdateBanner()');

  // The settings area escapes the same way; the banner survives the move.
  await p.go('#settings');
  assert.equal(p.$('#settings-update-result div').textContent, `New version ${hostile} available!`);
  assert.ok(p.$('#update-banner'));

  // On another page a new banner replaces the old one, before that page.
  p.window.showUpdateBanner('0.3.0');
  assert.equal(p.$$('#update-banner').length, 1);
  assert.equal(p.$('#update-banner').nextElementSibling, p.$('#page-settings'));
  assert.equal(p.$('.update-text').textContent, 'Update 0.3.0 available!');

  await p.click('.update-close');
  assert.equal(p.$('#update-banner'), null);
  p.window.removeUpdateBanner(); // no banner: nothing happens
  p.close();
});

test('two quick presses send one install; success removes the banner', async () => {
  const p = await page({ check: () => RECORD });
  const release = p.bridge.hold('plugin:updater|download_and_install');
  await p.click('.update-btn');
  await p.click('.update-btn');
  const btn = p.$('.update-btn');
  assert.equal(btn.disabled, true);
  assert.equal(btn.textContent, '\u23F3 Downloading\u2026');
  assert.equal(p.global('_updating'), true);
  release();
  await p.settle();
  const calls = p.bridge.callsOf('plugin:updater|download_and_install');
  assert.equal(calls.length, 1);
  assert.equal(calls[0].args.rid, 4);
  assert.ok(calls[0].args.onEvent && typeof calls[0].args.onEvent === 'object', 'a progress channel is passed');
  assert.equal(p.$('#update-banner'), null);
  assert.equal(p.global('_updating'), false);
  p.close();
});

test('a failed install gives the button back and allows another try', async () => {
  const cases = [
    { name: 'installer refuses', check: () => RECORD, error: 'signature: the package was signed with a different key' },
    // Found by the direct check: no handle, so the host refuses.
    { name: 'no handle', check: rejects('x'), http: () => '{"version":"0.2.0"}', error: 'no update is known under this handle' },
  ];
  for (const c of cases) {
    const p = await page({
      check: c.check, http: c.http,
      install: ({ rid }) => { if (rid !== 4) throw 'no update is known under this handle'; throw c.error; },
    });
    await p.click('.update-btn');
    await p.settle();
    const btn = p.$('#update-banner .update-btn');
    assert.ok(btn, c.name);
    assert.equal(btn.disabled, false, c.name);
    assert.equal(btn.textContent, 'Download & Install', c.name);
    assert.equal(p.global('_updating'), false, c.name);
    assert.ok(p.logs.some((l) => l.text === 'Update failed: ' + c.error), c.name);
    await p.click('.update-btn');
    await p.settle();
    assert.equal(p.bridge.callsOf('plugin:updater|download_and_install').length, 2, c.name);
    p.close();
  }
});

test('an install from the settings page with no banner changes nothing while it runs', async () => {
  const p = await page({ check: () => RECORD, hash: '#settings' });
  p.window.removeUpdateBanner();
  const before = p.$('#settings-content').innerHTML;
  const release = p.bridge.hold('plugin:updater|download_and_install');
  await p.click('#settings-update-result .session-btn');
  assert.equal(p.$('#settings-content').innerHTML, before);
  release();
  await p.settle();
  assert.equal(p.bridge.callsOf('plugin:updater|download_and_install').length, 1);
  assert.equal(p.$('#settings-content').innerHTML, before);
  p.close();
});

test('checking again from the settings page shows the busy state, then the outcome', async () => {
  let answer = null;
  const p = await page({ check: () => answer, hash: '#settings' });
  assert.equal(text(p.$('#settings-update-result')), 'App is up to date');
  answer = RECORD;
  const release = p.bridge.hold('plugin:updater|check');
  await p.click('#settings-check-updates-btn');
  assert.equal(p.$('#settings-check-updates-btn').disabled, true);
  assert.equal(text(p.$('#settings-update-result')), 'Checking for updates\u2026');
  release();
  await p.settle();
  assert.equal(p.$('#settings-check-updates-btn').disabled, false);
  assert.equal(text(p.$('#settings-update-result .session-btn')), 'Download & Install');
  assert.equal(text(p.$('.update-text')), 'Update 0.2.0 available!');
  p.close();
});

test('the banner keeps its language; the settings area follows the new one', async () => {
  const p = await page({ check: () => RECORD, hash: '#settings' });
  p.window.setLang('de');
  p.window.showSettings();
  assert.equal(text(p.$('.update-text')), 'Update 0.2.0 available!');
  assert.equal(text(p.$('#settings-update-result div')), 'Neue Version 0.2.0 verfügbar!');
  p.close();
});
