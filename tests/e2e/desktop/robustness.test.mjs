// The real program under bad input and awkward timing: a data file the page
// cannot read, temporary files left by a killed write, a slow server, a resize
// from the maximised start, and a second start for the same learner (with and
// without a session bus).
// Runs alone: it measures how long commands take while a request waits.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, programPath } from './harness.mjs';

const skip = !fs.existsSync(programPath()) && 'no automation build';

// Starts the program a second time in the first one's display and HOME; resolves
// with its exit status and what it wrote, or kills it after `timeout` ms.
function secondStart(env, timeout = 20000) {
  return new Promise((resolve) => {
    const child = spawn(programPath(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

// The data directory's files (not the webview's own store) with size and time.
function dataFiles(dir) {
  return fs.readdirSync(dir).filter((n) => n !== 'webview').sort().map((n) => {
    const st = fs.statSync(path.join(dir, n));
    return `${n} ${st.size} ${st.mtimeMs}`;
  });
}

function falavoWindows(env) {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' });
  return out.split('\n').filter((line) => /"Falavo"/.test(line)).length;
}

describe('a data file the page cannot read', { skip }, () => {
  let app;
  let home;
  const latin1 = Buffer.from('{"word_progress":{"caf\xe9":{"lvl":4,"next":1}},"keep":1}', 'latin1');
  const stale = '.app_data.json.tmp-999999-3';

  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-unreadable-'));
    const dir = path.join(home, '.local/share/com.falavo.desktop');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'app_data.json'), latin1);
    fs.writeFileSync(path.join(dir, stale), 'x'.repeat(100000));
    app = await launch({ home });
  });
  after(async () => {
    await app?.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  it('removes a killed write\'s temporary file at start', () => {
    assert.ok(!fs.existsSync(path.join(app.dataDir, stale)));
  });

  it('keeps the bytes beside the file before the first answer replaces it', async () => {
    await app.call(() => saveWordProgress('Olá', 1, 60, 'flash'));
    const kept = fs.readdirSync(app.dataDir).filter((n) => n.startsWith('app_data.json.unreadable-'));
    assert.equal(kept.length, 1, fs.readdirSync(app.dataDir).join());
    assert.match(kept[0], /^app_data\.json\.unreadable-\d{8}T\d{6}Z$/);
    assert.deepEqual(fs.readFileSync(path.join(app.dataDir, kept[0])), latin1);
    const now = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'));
    assert.deepEqual(now.word_progress, { 'Olá': { lvl: 1, next: 60 } });
  });
});

describe('a slow server', { skip }, () => {
  let app;
  let server;
  before(async () => {
    server = http.createServer((req, res) => {
      setTimeout(() => { res.writeHead(200); res.end('late but here'); }, 6000);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    app = await launch();
  });
  after(async () => {
    await app?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('holds neither the other commands nor the window while a request waits', async () => {
    const url = `http://127.0.0.1:${server.address().port}/slow`;
    const timings = await app.call(async (address) => {
      const started = performance.now();
      const slow = __HOST_BRIDGE__.invoke('http_get', { url: address });
      await new Promise((r) => setTimeout(r, 300));  // the request is on its way
      const t0 = performance.now();
      const version = await __HOST_BRIDGE__.invoke('get_app_version');
      const versionMs = performance.now() - t0;
      const t1 = performance.now();
      await __HOST_BRIDGE__.invoke('write_data_file', { filename: 'during.json', contents: '{}' });
      const writeMs = performance.now() - t1;
      const body = await slow;
      return { version, versionMs, writeMs, body, slowMs: performance.now() - started };
    }, url);
    assert.equal(timings.version, '0.1.0');
    assert.equal(timings.body, 'late but here');
    assert.ok(timings.slowMs >= 5500, `the server waited ${timings.slowMs} ms`);
    assert.ok(timings.versionMs < 2000, `get_app_version took ${timings.versionMs} ms`);
    assert.ok(timings.writeMs < 2000, `write_data_file took ${timings.writeMs} ms`);
  });
});

describe('resize_window from the maximised start', { skip }, () => {
  let app;
  before(async () => { app = await launch({ wm: true, screen: '1600x1000' }); });
  after(async () => { await app?.close(); });

  it('leaves the maximised state and answers once the window has the size', async () => {
    assert.equal(app.xwindow().width, 1600, 'opens maximised');
    assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('resize_window', { width: 800, height: 600 })), null);
    const now = app.xwindow();
    assert.deepEqual([now.width, now.height], [800, 600]);
    await app.waitFor(() => window.innerWidth === 800 && window.innerHeight === 600);
  });
});

describe('a second start for the same learner', { skip }, () => {
  it('without a session bus ends with status 0 and writes nothing', async () => {
    const app = await launch();
    try {
      await app.call(() => saveWordProgress('Olá', 2, 60, 'flash'));
      const before = dataFiles(app.dataDir);
      const second = await secondStart(app.env);
      assert.equal(second.signal, null, `still running after 20 s: ${second.output}`);
      assert.equal(second.code, 0, second.output);
      assert.match(second.output, /already running/);
      assert.deepEqual(dataFiles(app.dataDir), before);
      assert.equal(falavoWindows(app.env), 1);
      assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');
    } finally {
      await app.close();
    }
  });

  it('with a session bus brings the running window to the front', async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-bus-'));
    const address = `unix:path=${path.join(work, 'bus')}`;
    const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`],
      { stdio: 'ignore', detached: true });
    let app;
    try {
      for (let i = 0; i < 300 && !fs.existsSync(path.join(work, 'bus')); i++) await sleep(100);
      app = await launch({ wm: true, env: { DBUS_SESSION_BUS_ADDRESS: address } });
      await app.minimizeWindow();
      for (let i = 0; i < 300 && app.xwindow().mapped; i++) await sleep(100);
      assert.equal(app.xwindow().mapped, false, 'the window is minimised');
      const before = dataFiles(app.dataDir);

      const second = await secondStart(app.env);
      assert.equal(second.code, 0, second.output);
      assert.match(second.output, /brought to the front/);
      for (let i = 0; i < 300 && !app.xwindow().mapped; i++) await sleep(100);
      assert.equal(app.xwindow().mapped, true, 'the running window is shown again');
      assert.equal(falavoWindows(app.env), 1);
      assert.deepEqual(dataFiles(app.dataDir), before);
    } finally {
      await app?.close();
      try { process.kill(-bus.pid, 'SIGTERM'); } catch { /* gone */ }
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
});
