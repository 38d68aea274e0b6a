// Desktop-journey harness: drives the real program (falavo-automation) in a
// private X display through WebKitWebDriver, with a fresh HOME per launch.
//
//   import { launch, Key } from './harness.mjs';
//   const app = await launch({ wm: true });      // Xvfb (+ openbox), driver, program, page loaded
//   try {
//     const v = await app.call(async () => __HOST_BRIDGE__.invoke('get_app_version'));
//     await app.click('#some-button');
//     await app.screenshot('/tmp/shot.png');
//     await app.restart();                       // same HOME: local storage and data files stay
//   } finally {
//     await app.close();                         // always: ends every process, removes HOME
//   }
//
// launch(options) -> Desktop. Options:
//   wm       run openbox in the display (needed when window size or state matters); default false
//   screen   Xvfb screen size, default '1600x1000'
//   home     use this HOME instead of a fresh temporary one (it is then not removed)
//   env      extra environment for the program (no session bus unless DBUS_SESSION_BUS_ADDRESS is given)
//   program  the automation program to start instead of the build's (e.g. an installed copy)
//   timeout  ms to wait for the driver, the session and the page; default 30000
//   fold     when the program folds its journal of answers: {quiet: ms, calls: n}, passed as
//            --fold-quiet and --fold-calls; default {quiet: 100}, so dataFile() need not wait
//            for the program's own two seconds; null keeps the program's defaults
// Build dir: env FALAVO_BUILD_DIR (default build/test), program <build dir>/falavo-automation.
//
// Desktop:
//   home, dataDir (the app data directory inside HOME), display (':N'), logPath
//   exec(script, args = [])       W3C sync script (a function body: 'return document.title')
//   execAsync(script, args = [])  W3C async script (the last argument is the callback)
//   call(fn, ...args)             runs `fn` (a function or its source; may be async) in the page
//                                 and returns its result; a rejection is thrown as an Error whose
//                                 message is the rejection's text (e.g. the host's error text)
//   waitFor(fn, {timeout, interval}, ...args)  polls call(fn, ...args) until truthy; returns it
//   answerReady()                 waits until the trainer takes an answer again (its guard
//                                 against a double click, 500 ms after the last, has passed)
//   xkeysHandled(...chords)       xkeys, then waits until the page has had every key's release
//                                 and has settled (for keys whose effect is that nothing happens)
//   settled()                     waits until frames come and the page's colours no longer change
//                                 from one frame to the next (before a screenshot or a
//                                 measurement of the layout)
//   find(css) -> element id (throws when absent); findAll(css) -> ids; exists(css) -> boolean
//   click(css), text(css), type(css, text)  (type appends keys to the element)
//   keys(...keys)                 presses keys in order; modifiers stay down for the rest of the
//                                 call: keys(Key.CONTROL, 'w') is Ctrl+W
//   xkeys(...chords)              real X key presses (XTEST) to the focused window, so they pass
//                                 through the window's own shortcuts: xkeys('Control_L+w', 'F11');
//                                 names are X keysyms, '+' joins a chord
//   screenshot(path)              PNG of the whole X screen
//   windowRect() / setWindowRect({x, y, width, height})  WebDriver window rectangle
//   restoreWindow()               leaves the maximised state (WebDriver restore)
//   minimizeWindow()              iconifies the window (WebDriver minimize)
//   xwindow()                     the window's content geometry read with xwininfo:
//                                 {width, height, x, y, mapped}; throws when there is no window
//   log()                         what the driver and the program wrote so far
//   dataFile(name)                the data file parsed (null when absent), once the program has
//                                 folded its journal of answers into it (the fold's quiet time
//                                 after the last answer; waits up to 15 s)
//   restart()                     quits the program cleanly and starts it again, same HOME
//   quit()                        ends the session; the program closes its window and exits
//   close()                       ends the session and every process, removes the fresh HOME
// The WebDriver calls come from the client in webdriver.mjs, which Desktop extends.
//
// Also for other drivers of a display (the package test, the benchmark):
//   start(command, args, options)  a detached child in its own process group, ended with this process
//   startXvfb({screen, log})       a private Xvfb display: {child, display}; log is the stdio for its output
//   freePort()                     a free TCP port on 127.0.0.1
// buildDir() and screenshotPath(name) come from ../paths.mjs.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, openSync, closeSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildDir } from '../paths.mjs';
import { WebDriver } from './webdriver.mjs';

export { buildDir, screenshotPath } from '../paths.mjs';
export { Key } from './webdriver.mjs';

export function programPath() {
  return path.join(buildDir(), 'falavo-automation');
}

// Every process the harness starts, so a crashed test run still ends them.
const live = new Set();
process.on('exit', () => {
  for (const child of live) killGroup(child, 'SIGKILL');
});

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    for (const child of live) killGroup(child, 'SIGKILL');
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[signal]);
  });
}

// A killed test process (SIGKILL, or a runner that gives up) runs no handler;
// this small shell outlives it and ends the process groups it left behind.
function startWatchdog(groups) {
  const script = `while kill -0 ${process.pid} 2>/dev/null; do sleep 1; done
    for g in ${groups.join(' ')}; do kill -TERM -$g 2>/dev/null; done; sleep 2
    for g in ${groups.join(' ')}; do kill -KILL -$g 2>/dev/null; done`;
  const child = spawn('sh', ['-c', script], { detached: true, stdio: 'ignore' });
  child.unref();
  return child;
}

function killGroup(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try { process.kill(-child.pid, signal); } catch { /* already gone */ }
}

export function start(command, args, options) {
  const child = spawn(command, args, { detached: true, ...options });
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

async function stop(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  killGroup(child, 'SIGTERM');
  if (await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)])) return;
  killGroup(child, 'SIGKILL');
  await exited;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Xvfb picks a free display itself and writes its number to fd 3.
export function startXvfb({ screen = '1600x1000', log = 'ignore' } = {}) {
  return new Promise((resolve, reject) => {
    const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', log, log, 'pipe'] });
    let text = '';
    const fail = (why) => reject(new Error(`Xvfb did not start: ${why}`));
    child.once('error', (e) => fail(e.message));
    child.once('exit', (code) => fail(`exit ${code}`));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        child.removeAllListeners('exit');
        resolve({ child, display: `:${text.trim()}` });
      }
    });
  });
}

// Presses X keys through the XTEST extension (libXtst is on the machine with
// the WebKit build dependencies); argv: chords such as "Control_L+w".
const XKEYS_PY = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open display')
for chord in sys.argv[1:]:
    codes = []
    for name in chord.split('+'):
        code = x.XKeysymToKeycode(d, x.XStringToKeysym(name.encode()))
        if code == 0:
            sys.exit('unknown key ' + name)
        codes.append(code)
    for c in codes:
        t.XTestFakeKeyEvent(d, c, 1, 0)
    for c in reversed(codes):
        t.XTestFakeKeyEvent(d, c, 0, 0)
    x.XSync(d, 0)
x.XCloseDisplay(d)
`;

class Desktop extends WebDriver {
  #options; #work; #ownHome; #logFd; #xvfb = null; #wm = null; #driver = null;
  #watchdog = null;

  constructor(options) {
    super();
    this.#options = { wm: false, screen: '1600x1000', timeout: 30000, env: {}, fold: { quiet: 100 }, ...options };
    this.#work = mkdtempSync(path.join(tmpdir(), 'falavo-desktop-'));
    this.#ownHome = !this.#options.home;
    this.home = this.#options.home || path.join(this.#work, 'home');
    if (this.#ownHome) execFileSync('mkdir', ['-p', this.home]);
    this.dataDir = path.join(this.home, '.local', 'share', 'com.falavo.desktop');
    this.logPath = path.join(this.#work, 'desktop.log');
    this.display = '';
  }

  async _start() {
    const program = this.#options.program || programPath();
    if (!existsSync(program)) throw new Error(`${program} is missing: build with -DFALAVO_AUTOMATION=ON`);
    this.#logFd = openSync(this.logPath, 'a');
    const { child, display } = await startXvfb({ screen: this.#options.screen, log: this.#logFd });
    this.#xvfb = child;
    this.display = display;
    // No session bus unless a test brings its own: the program must not meet (and
    // raise) a program of the developer's desktop session or of another launch.
    const noBus = `unix:path=${path.join(this.#work, 'no-bus')}`;
    const env = { ...process.env, HOME: this.home, DISPLAY: display, NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: noBus, ...this.#options.env };
    for (const key of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY']) delete env[key];
    this.env = env;
    if (this.#options.wm) {
      this.#wm = start('openbox', ['--sm-disable'], { env, stdio: ['ignore', this.#logFd, this.#logFd] });
      await this.#waitUntil(() => this.#wmRunning(), 'openbox to manage the display');
    }
    const port = await freePort();
    this.#driver = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
      { env, stdio: ['ignore', this.#logFd, this.#logFd] });
    this.base = `http://127.0.0.1:${port}`;
    this.#watchdog = startWatchdog([this.#xvfb, this.#wm, this.#driver].filter(Boolean).map((c) => c.pid));
    if (!(await this.ready(this.#options.timeout, 100))) {
      throw new Error(`timed out waiting for WebKitWebDriver; log: ${this.logPath}`);
    }
    await this.#newSession();
  }

  #wmRunning() {
    try {
      const out = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env, encoding: 'utf8' });
      return /window id/.test(out);
    } catch { return false; }
  }

  async #waitUntil(check, what, timeout = this.#options.timeout) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      if (await check()) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}; log: ${this.logPath}`);
  }

  async #newSession() {
    await this.newSession({
      'webkitgtk:browserOptions': { binary: this.#options.program || programPath(), args: this.#args() },
    });
    await this.setScriptTimeout(this.#options.timeout);
    await this.waitFor(() => document.readyState === 'complete' && !!window.__HOST_BRIDGE__,
      { timeout: this.#options.timeout });
  }

  answerReady() {
    return this.waitFor(() => !_submitting && Date.now() - _lastSubmit >= SUBMIT_WINDOW_MS, { interval: 50 });
  }

  async xkeysHandled(...chords) {
    const before = await this.call(() => {
      if (window.__keyupsSeen === undefined) {
        window.__keyupsSeen = 0;
        addEventListener('keyup', () => { window.__keyupsSeen++; }, true);
      }
      return window.__keyupsSeen;
    });
    this.xkeys(...chords);
    await this.waitFor((n) => window.__keyupsSeen >= n, { interval: 20 }, before + chords.join('+').split('+').length);
    await this.settled();
  }

  // Frames until the page's colours hold still from one frame to the next (a theme's
  // colours fade over 0.3 s). document.getAnimations() is not used: it leaves this
  // webview's web process to crash when a playing recording's rate changes later.
  settled() {
    return this.call(() => new Promise((resolve) => {
      let last = null;
      const tick = () => {
        const style = getComputedStyle(document.body);
        const now = `${style.backgroundColor} ${style.color}`;
        if (now === last) resolve(true);
        else { last = now; requestAnimationFrame(tick); }
      };
      requestAnimationFrame(tick);
    }));
  }

  #args() {
    const { fold } = this.#options;
    const args = ['--automation'];
    if (fold?.quiet !== undefined) args.push(`--fold-quiet=${fold.quiet}`);
    if (fold?.calls !== undefined) args.push(`--fold-calls=${fold.calls}`);
    return args;
  }

  xkeys(...chords) {
    execFileSync('python3', ['-c', XKEYS_PY, ...chords], { env: this.env, stdio: ['ignore', 'ignore', 'pipe'] });
  }

  // The screen as X has it. WebDriver's own screenshot never answers for this
  // window (WebKitGTK 2.50 takes it from the composited layers, and the
  // program draws without accelerated compositing).
  async screenshot(file) {
    execFileSync('import', ['-window', 'root', file], { env: this.env });
    return file;
  }

  xwindow() {
    const out = execFileSync('xwininfo', ['-name', 'Falavo'],
      { env: this.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    const num = (label) => Number((out.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
    return {
      width: num('Width'),
      height: num('Height'),
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      mapped: /Map State:\s+IsViewable/.test(out),
    };
  }

  log() {
    return existsSync(this.logPath) ? readFileSync(this.logPath, 'utf8') : '';
  }

  async dataFile(name = 'app_data.json') {
    const file = path.join(this.dataDir, name);
    for (let waited = 0; existsSync(`${file}.journal`); waited += 50) {
      if (waited > 15000) throw new Error(`${name}: its journal was not folded within 15 s`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
  }

  async quit() {
    await this.deleteSession();
  }

  async restart() {
    await this.quit();
    await this.#newSession();
  }

  async close() {
    await Promise.race([this.quit(), sleep(5000)]);
    await stop(this.#driver);
    await stop(this.#wm);
    await stop(this.#xvfb);
    if (this.#watchdog) {
      try { process.kill(-this.#watchdog.pid, 'SIGKILL'); } catch { /* gone */ }
      this.#watchdog = null;
    }
    if (this.#logFd !== undefined) closeSync(this.#logFd);
    this.#logFd = undefined;
    if (this.#ownHome) rmSync(this.home, { recursive: true, force: true });
    if (process.env.FALAVO_KEEP_DESKTOP_LOG) return;
    rmSync(this.#work, { recursive: true, force: true });
  }
}

export async function launch(options = {}) {
  const desktop = new Desktop(options);
  try {
    await desktop._start();
  } catch (e) {
    const log = desktop.log();
    await desktop.close();
    e.message += log ? `\n--- driver and program log ---\n${log.slice(-4000)}` : '';
    throw e;
  }
  return desktop;
}
