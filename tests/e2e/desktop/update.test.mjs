// The update journey on the real program: a copy of the automation program, built
// with the test build to ask a loopback HTTPS update service (own test CA, made here
// on each run, and own minisign key; host/tests/fixtures/update/journey-programs.cmake),
// finds 0.2.0 at start, shows the banner, installs the signed package with one click, keeps running
// as 0.1.0, and starts as 0.2.0 the next time. Screenshots of the banner and of the
// settings page's update area in each state go to <build dir>/screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, launch, screenshotPath } from './harness.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const FIXTURES = path.join(ROOT, 'host/tests/fixtures/update');
// The journey's programs, key and port, from the test build.
const JOURNEY = path.join(buildDir(), 'update-journey');
const PORT = existsSync(path.join(JOURNEY, 'port')) ? Number(readFileSync(path.join(JOURNEY, 'port'), 'utf8')) : 0;
const BASE = `https://127.0.0.1:${PORT}`;

function startService(dir, routes) {
  const routesFile = path.join(dir, 'routes.json');
  const setRoutes = (r) => {
    writeFileSync(routesFile + '.tmp', JSON.stringify(r));
    renameSync(routesFile + '.tmp', routesFile);
  };
  setRoutes(routes);
  const child = spawn('python3', [path.join(FIXTURES, 'service.py'), '--port', String(PORT),
    '--cert', path.join(dir, 'ca/server.pem'), '--key', path.join(dir, 'ca/server.key'),
    '--routes', routesFile, '--log', path.join(dir, 'requests.jsonl')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`update service exited with ${code}`)));
    child.stdout.once('data', () => resolve());
  });
  const requests = () => readFileSync(path.join(dir, 'requests.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  return { child, ready, setRoutes, requests };
}

test('an update found at start installs with one click and runs from the next start', { timeout: 10 * 60 * 1000 }, async () => {
  const journeyDir = JOURNEY;
  for (const file of ['falavo-automation', 'next/falavo-automation', 'keys/update.key']) {
    assert.ok(existsSync(path.join(journeyDir, file)), `${journeyDir}/${file} is missing: make build-test`);
  }
  // A fresh test CA each run (its certificates are short-lived); the programs read it at start.
  rmSync(path.join(journeyDir, 'ca'), { recursive: true, force: true });
  execFileSync(path.join(FIXTURES, 'make-test-ca'), [path.join(journeyDir, 'ca')], { stdio: 'inherit' });
  const work = mkdtempSync(path.join(tmpdir(), 'falavo-update-journey-'));
  let service;
  let app;
  try {
    // The installed program is a copy; the build's own file is never replaced.
    const built = readFileSync(path.join(journeyDir, 'falavo-automation'));
    mkdirSync(path.join(work, 'app'));
    const installed = path.join(work, 'app', 'falavo-automation');
    copyFileSync(path.join(journeyDir, 'falavo-automation'), installed);
    chmodSync(installed, 0o755);

    // The package: falavo-0.2.0/falavo, gzip tar, signed by minisign with the journey's key.
    const newProgram = readFileSync(path.join(journeyDir, 'next', 'falavo-automation'));
    mkdirSync(path.join(work, 'stage', 'falavo-0.2.0'), { recursive: true });
    writeFileSync(path.join(work, 'stage', 'falavo-0.2.0', 'falavo'), newProgram, { mode: 0o755 });
    const pkg = path.join(work, 'falavo-0.2.0.tar.gz');
    execFileSync('tar', ['-czf', pkg, '-C', path.join(work, 'stage'), 'falavo-0.2.0']);
    execFileSync('minisign', ['-S', '-s', path.join(journeyDir, 'keys/update.key'), '-m', pkg,
      '-x', pkg + '.minisig', '-t', 'falavo 0.2.0 for linux-x86_64'], { stdio: 'ignore' });
    const signature = readFileSync(pkg + '.minisig').toString('base64');

    const release = {
      version: '0.2.0', notes: 'Faster cards', pub_date: '2026-12-01T10:00:00Z',
      platforms: { 'linux-x86_64': { url: `${BASE}/falavo-0.2.0.tar.gz`, signature } },
    };
    const available = {
      '/api/updates/check': { status: 200, body: JSON.stringify(release) },
      '/falavo-0.2.0.tar.gz': { status: 200, file: pkg, type: 'application/gzip' },
    };
    const slow = (routes, delay) => ({ ...routes, '/api/updates/check': { ...routes['/api/updates/check'], delay } });
    writeFileSync(path.join(journeyDir, 'requests.jsonl'), '');
    service = startService(journeyDir, available);
    await service.ready;

    app = await launch({ program: installed, screen: '1400x900' });
    const shot = (name) => app.screenshot(screenshotPath(`update-${name}.png`));
    const settingsArea = () => app.call(() => {
      const el = document.getElementById('settings-update-result');
      return el ? el.textContent : null;
    });
    const checkAgain = async (routes, expected) => {
      service.setRoutes(routes);
      await app.click('#settings-check-updates-btn');
      return app.waitFor((want) => {
        const el = document.getElementById('settings-update-result');
        return el && el.textContent.startsWith(want) ? el.textContent : null;
      }, { timeout: 30000 }, expected);
    };

    // English, then a fresh start of the page: the check at load finds 0.2.0.
    // (The document before the reload is marked: it already holds the banner of
    // its own check, drawn in German, and may answer the first polls.)
    await app.call(() => { window.__beforeReload = true; localStorage.setItem('fv_lang', 'en'); location.reload(); });
    const bannerText = await app.waitFor(() => {
      const t = document.querySelector('#update-banner .update-text');
      return t && !window.__beforeReload && getLang() === 'en' ? t.textContent : null;
    }, { timeout: 30000 });
    assert.equal(bannerText, 'Update 0.2.0 available!');
    assert.equal(await app.call(() => document.getElementById('update-banner').nextElementSibling.id), 'page-decks');
    const check = service.requests().find((r) => r.path.startsWith('/api/updates/check'));
    assert.equal(check.path, '/api/updates/check?current_version=0.1.0&target=linux&arch=x86_64');
    assert.equal(check.headers.Accept, 'application/json');
    await shot('banner');

    // The settings update area in each state.
    await app.call(() => navigate('settings'));
    assert.equal(await settingsArea(), 'New version 0.2.0 available!Download & Install');
    await shot('settings-available');

    service.setRoutes(slow(available, 4));
    await app.click('#settings-check-updates-btn');
    assert.equal(await settingsArea(), 'Checking for updates\u2026');
    assert.equal(await app.call(() => document.getElementById('settings-check-updates-btn').disabled), true);
    await shot('settings-checking');
    await app.waitFor(() => !document.getElementById('settings-check-updates-btn').disabled, { timeout: 30000 });

    // Nothing at the service and no way through the direct road (the vendor's site is
    // not reachable from the test machine): the failure with the installer's error.
    const failed = await checkAgain({ ...available, '/api/updates/check': { status: 404, body: '' } }, 'Update check failed');
    assert.equal(failed, 'Update check failed"Could not fetch a valid release JSON from the remote"');
    await shot('settings-error');

    // Opened while the check at load still runs: no check has finished yet.
    service.setRoutes(slow(available, 4));
    await app.call(() => { location.hash = '#settings'; location.reload(); });
    await app.waitFor(() => !!document.getElementById('settings-update-result'), { timeout: 30000 });
    assert.equal(await settingsArea(), 'No update check performed yet');
    await shot('settings-none');
    await app.waitFor(() => !!document.getElementById('update-banner'), { timeout: 30000 });

    // One click on the banner installs; the banner goes, the program file is the new one.
    // The package is held back a moment so the busy banner can be seen.
    service.setRoutes({ ...available, '/falavo-0.2.0.tar.gz': { ...available['/falavo-0.2.0.tar.gz'], delay: 3 } });
    await app.call(() => navigate(''));
    await app.click('#update-banner .update-btn');
    const busy = await app.call(() => {
      const btn = document.querySelector('#update-banner .update-btn');
      return { disabled: btn.disabled, text: btn.textContent };
    });
    assert.deepEqual(busy, { disabled: true, text: '\u23F3 Downloading\u2026' });
    await shot('banner-installing');
    await app.waitFor(() => !document.getElementById('update-banner'), { timeout: 60000 });
    assert.ok(readFileSync(installed).equals(newProgram), 'the installed program is the package\'s');
    assert.ok(readFileSync(path.join(journeyDir, 'falavo-automation')).equals(built), 'the build\'s file is untouched');
    const download = service.requests().find((r) => r.path === '/falavo-0.2.0.tar.gz');
    assert.equal(download.headers.Accept, 'application/octet-stream');
    assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');

    // The next start runs the installed 0.2.0, which finds nothing newer.
    await app.restart();
    assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('get_app_version')), '0.2.0');
    await app.call(() => navigate('settings'));
    await app.waitFor(() => {
      const el = document.getElementById('settings-version-info');
      return el && el.textContent === 'Current version: 0.2.0';
    }, { timeout: 30000 });
    assert.equal(await checkAgain(available, 'App is up to date'), 'App is up to date');
    await shot('settings-up-to-date');
  } finally {
    if (app) await app.close();
    if (service) service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
});
