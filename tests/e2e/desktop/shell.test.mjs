// The window, the served bundle and the bridge, on the real program under
// Xvfb with openbox, driven through WebDriver.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { launch, programPath } from './harness.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

describe('main window', () => {
  let app;
  before(async () => { app = await launch({ wm: true, screen: '1600x1000' }); });
  after(async () => { await app?.close(); });

  it('opens maximised and returns to 1200 x 900 when it leaves that state', async () => {
    const maximised = app.xwindow();
    assert.equal(maximised.mapped, true);
    assert.equal(maximised.width, 1600, 'fills the screen width');
    assert.ok(maximised.height > 900, `height ${maximised.height}`);
    assert.equal(await app.exec('return document.title'), 'Falavo');

    await app.restoreWindow();
    await app.waitFor(() => window.innerWidth === 1200);
    const restored = app.xwindow();
    assert.deepEqual([restored.width, restored.height], [1200, 900]);
    assert.equal(await app.call(() => window.innerHeight), 900);

    // resize_window sets the content area in device pixels (scale 1 here).
    assert.equal(await app.call(() => window.__HOST_BRIDGE__.invoke('resize_window', { width: 800, height: 600 })),
      null);
    await app.waitFor(() => window.innerWidth === 800 && window.innerHeight === 600);
    const resized = app.xwindow();
    assert.deepEqual([resized.width, resized.height], [800, 600]);
  });

  it('shows the application icon of icons/ as its window icon', () => {
    // _NET_WM_ICON: width, height, then one ARGB number a pixel, row by row.
    const prop = execFileSync('xprop', ['-name', 'Falavo', '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+',
      '_NET_WM_ICON'], { env: app.env, encoding: 'utf8', maxBuffer: 1 << 26 });
    const [width, height, ...pixels] = prop.slice(prop.indexOf('=') + 1).split(',').map(Number);
    assert.deepEqual([width, height], [128, 128]);
    const rgba = execFileSync('convert', [path.join(ROOT, 'icons/128x128.png'), '-depth', '8', 'rgba:-']);
    assert.equal(pixels.length, rgba.length / 4);
    // Where a pixel is fully transparent its colour does not count.
    const differing = pixels.filter((argb, i) => {
      const [r, g, b, a] = rgba.subarray(i * 4, i * 4 + 4);
      return argb >>> 24 !== a || (a !== 0 && (argb & 0xffffff) !== ((r << 16) | (g << 8) | b));
    }).length;
    assert.equal(differing, 0, `${differing} of ${pixels.length} pixels differ from icons/128x128.png`);
  });

  it('runs the inline script of index.html (no content-security policy)', async () => {
    const site = await app.call(() => (typeof SITE_URL === 'string' ? SITE_URL : null));
    assert.match(site ?? '', /^https:\/\//);
    const headers = await app.call(async () => {
      const r = await fetch('index.html');
      return [...r.headers.keys()].sort();
    });
    assert.ok(!headers.includes('content-security-policy'), headers.join());
  });

  it('answers fetches from the bundle: 404 for a missing file, JSON as application/json', async () => {
    const answers = await app.call(async () => {
      const look = async (url, method) => {
        const r = await fetch(url, { method });
        return [url, method, r.status, r.headers.get('content-type'), (await r.text()).length];
      };
      return [
        await look('data/no-such-file.json', 'GET'),
        await look('data/no-such-file.json', 'HEAD'),
        await look('data/flashcards/', 'GET'),
        await look('data/flashcards/index.json', 'GET'),
        await look('data/flashcards/index.json?v=2#x', 'HEAD'),
      ];
    });
    const [missingGet, missingHead, directory, json, jsonHead] = answers;
    assert.deepEqual(missingGet.slice(2), [404, null, 0]);
    assert.deepEqual(missingHead.slice(2), [404, null, 0]);
    assert.equal(directory[2], 404);
    assert.equal(json[2], 200);
    assert.equal(json[3], 'application/json');
    assert.ok(json[4] > 0);
    assert.deepEqual(jsonHead.slice(2, 4), [200, 'application/json']);
    const parsed = await app.call(async () => (await fetch('data/flashcards/index.json')).json());
    assert.equal(typeof parsed, 'object');
  });

  it('finds recordings whose names hold accented letters', async () => {
    const accented = readdirSync(path.join(ROOT, 'web/data/audio'))
      .filter((name) => /[^\x00-\x7f]/.test(name)).slice(0, 3).map((name) => name.normalize('NFC'));
    assert.ok(accented.length > 0, 'the bundle has accented recording names');
    const statuses = await app.call(async (names) => Promise.all(names.map(async (name) => {
      const r = await fetch(`data/audio/${name}`, { method: 'HEAD' });
      return [r.status, r.headers.get('content-type')];
    })), accented);
    for (const status of statuses) assert.deepEqual(status, [200, 'audio/mpeg']);
  });

  it('stays on its page when something tries to navigate the window elsewhere', async () => {
    await app.call(() => { window.location.href = 'about:blank'; });
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await app.call(() => window.location.href), /^app:\/\/localhost\//);
    assert.equal(await app.call(() => window.__HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');
  });

  it('gives the page read-only metadata naming only the window and webview', async () => {
    const seen = await app.call(() => {
      const m = window.__HOST_BRIDGE__.metadata;
      let changed = true;
      try { m.currentWindow.label = 'other'; m.target = 'linux'; } catch { changed = false; }
      return { json: JSON.stringify(m), frozen: Object.isFrozen(m) && Object.isFrozen(m.currentWindow), changed,
               target: 'target' in m, arch: 'arch' in m, label: m.currentWindow.label };
    });
    assert.equal(seen.json, '{"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}}');
    assert.equal(seen.frozen, true);
    assert.equal(seen.label, 'main');
    assert.equal(seen.target, false);
    assert.equal(seen.arch, false);
  });

  it('refuses installer operations outside the grant and keeps working', async () => {
    await assert.rejects(app.call(() => window.__HOST_BRIDGE__.invoke('plugin:updater|download')),
      { message: 'Command plugin:updater|download not allowed by ACL' });
    await assert.rejects(app.call(() => window.__HOST_BRIDGE__.invoke('no_such_command', {})),
      { message: 'Command no_such_command not found' });
    // The rejection reaches the page as the plain text, not an Error object.
    const kind = await app.call(() => window.__HOST_BRIDGE__.invoke('plugin:updater|install').catch((e) => typeof e));
    assert.equal(kind, 'string');
    assert.equal(await app.call(() => window.__HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');
    assert.equal(await app.exec('return document.readyState'), 'complete');
  });

  it('checks posted messages itself: a malformed one is rejected, the next call works', async () => {
    const outcome = await app.call(async () => {
      const handler = window.webkit.messageHandlers.falavo;
      const errors = [];
      for (const message of ['not json', '{"args":{}}', '[1]']) {
        await handler.postMessage(message).then(() => errors.push('resolved'), (e) => errors.push(e.message));
      }
      await handler.postMessage(42).then(() => errors.push('resolved'), (e) => errors.push(e.message));
      return errors;
    });
    assert.equal(outcome.length, 4);
    for (const text of outcome) assert.match(text, /^invalid message: /);
    assert.equal(await app.call(() => window.__HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');
  });

  it('hands out progress channels as plain JSON references', async () => {
    const refs = await app.call(() => {
      const a = window.__HOST_BRIDGE__.createChannel(() => {});
      const b = window.__HOST_BRIDGE__.createChannel(() => {});
      let refused = false;
      try { window.__HOST_BRIDGE__.createChannel('not a function'); } catch { refused = true; }
      return { a: JSON.parse(JSON.stringify(a)), b, refused };
    });
    assert.equal(typeof refs.a.__channel__, 'number');
    assert.notEqual(refs.a.__channel__, refs.b.__channel__);
    assert.deepEqual(Object.keys(refs.a), ['__channel__']);
    assert.equal(refs.refused, true);
  });

  it('keeps local storage from one run to the next', async () => {
    const stamp = `written ${Date.now()}`;
    await app.call((value) => localStorage.setItem('fv_desktop_probe', value), stamp);
    await app.restart();
    assert.equal(await app.call(() => localStorage.getItem('fv_desktop_probe')), stamp);
    assert.ok(existsSync(path.join(app.dataDir, 'webview')), 'website data lives in the app data directory');
  });

  it('toggles full screen on F11 and closes on Ctrl+W or Ctrl+Q', async () => {
    const waitForWindow = async (check, what) => {
      const deadline = Date.now() + 30000;
      for (;;) {
        let state = null;
        try { state = app.xwindow(); } catch { /* no window */ }
        if (check(state)) return state;
        if (Date.now() > deadline) throw new Error(`timed out: ${what} (last ${JSON.stringify(state)})`);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    // The window the window manager has made the active one holds the keyboard.
    const active = () => {
      try {
        const id = /Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-name', 'Falavo'],
          { env: app.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }))[1];
        const root = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { env: app.env, encoding: 'utf8' });
        return Number(id) === Number(/(0x[0-9a-f]+)/.exec(root)[1]);
      } catch { return false; }
    };
    app.xkeys('F11');
    await waitForWindow((w) => w && w.height === 1000 && w.y === 0, 'full screen');
    app.xkeys('F11');
    await waitForWindow((w) => w && w.height < 1000, 'back from full screen');

    for (const chord of ['Control_L+w', 'Control_L+q']) {
      await app.restart();
      await waitForWindow((w) => w && w.mapped, 'window shown');
      app.xkeys(chord);
      await waitForWindow((w) => w === null, `${chord} closes the window`);
    }

    // Started directly (no WebDriver), the program ends with status 0 either way.
    for (const chord of ['Control_L+w', 'Control_L+q']) {
      const child = spawn(programPath(), [], { env: app.env, stdio: 'ignore' });
      const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
      try {
        await waitForWindow((w) => w && w.mapped && active(), 'window shown and active');
        app.xkeys(chord);
        assert.deepEqual(await exited, { code: 0, signal: null }, chord);
      } finally {
        child.kill('SIGKILL');
      }
    }
  });
});

describe('start-up failure', () => {
  it('exits with 101 and says why when the window cannot be created', () => {
    const env = { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', HOME: '/nonexistent' };
    const run = spawnSync(programPath(), [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 101);
    assert.match(run.stderr, /running the application failed/);
  });
});
