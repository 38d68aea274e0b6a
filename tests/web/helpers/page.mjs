// jsdom harness for the page: web/index.html with its scripts inlined in ONE window, in
// the order of its <script src> tags, so globals, `const`s and inline handlers are shared
// exactly as in the webview. A script the page names but web/js lacks fails the load.
//
//   import { loadPage } from './helpers/page.mjs';
//   const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': {...} } });
//   p.window, p.document          the jsdom window (page functions are p.window.<name>)
//   p.files                       Map file name -> text: the host's data directory
//                                 (runtime 'nativehost') or the mobile file system ('capacitor')
//   p.readJSON(name)              JSON.parse of p.files.get(name) (undefined when absent)
//   p.bridge                      fake __HOST_BRIDGE__ controls (runtime 'nativehost' only;
//                                 write_data_file with `unchanged` refuses a file that is not
//                                 the text it last wrote, as the host does):
//       .calls                    [{ cmd, args, at }] every invoke, in call order
//       .callsOf(cmd)             the calls of one command
//       .handlers[cmd]            replace/add a command: (args, bridge) => value | Promise | throw
//       .fail(cmd, text)          make every later call of cmd reject with text (null: clear)
//       .hold(cmd)                park later calls of cmd until the returned release() is called
//       .delays[cmd] = ms         answer cmd after ms of the fake clock
//       .emit(channel, message)   deliver a progress message to a channel passed as an argument
//       .setAside                 names take_set_aside_files answers next (change_data_file adds
//                                 the file it kept aside)
//       .backups                  Map backup name -> { file name: text }: the host's backups
//                                 (list_backups newest first, create_backup, restore_backup)
//   p.capacitor                   the fake Capacitor.Plugins.Filesystem (runtime 'capacitor'):
//       .calls, .fail(op, err)    op 'readFile' | 'writeFile'
//   p.clock                       fake clock for Date, Date.now, performance.now, the window's
//                                 timers and requestAnimationFrame (16 ms frames):
//       .now                      current time in ms since the epoch
//       .set(ms | Date | string)  jump to a time without running timers
//       await .tick(ms)           advance, running due timers in order (microtasks flushed)
//       await .runAll()           run timers until none is left (max 1000)
//       .pending()                number of scheduled timers
//   p.media                       audio stubs: .played [{ src, playbackRate, el }],
//                                 .end(el) fires `ended`, .failPlay = true makes play() reject
//   p.opened                      window.open calls [{ url, target }]
//   p.fetchLog                    [{ url, method, status }] of window.fetch
//   p.logs                        console capture [{ level, text }] (page console + jsdom errors)
//   p.errors()                    the captured 'error' and 'jsdomError' lines
//   await p.flush()               let promises, hashchange and zero-delay work run out
//   await p.settle()              flush + run due fake timers repeatedly until quiet
//   await p.go(hash)              set location.hash and wait for the routing to settle
//   p.global(name)                a page global by name, `const`s included (window.eval)
//   await p.value(expr)           evaluates expr in the page, awaits it, and returns a JSON copy
//                                 (plain objects of this realm, so deepStrictEqual works)
//   plain(v)                      (exported) the same JSON copy of any page value
//   p.$(sel), p.$$(sel)           querySelector / querySelectorAll on the document
//   await p.click(selOrEl), await p.key(key, { target }), await p.type(selOrEl, text, event)
//   p.close()                     close the window
//
// Options of loadPage:
//   runtime     'nativehost' (default) | 'capacitor' | 'browser'
//   files       { name: text | JSON value } initial data files (host or mobile file system)
//   storage     { key: text } initial local storage
//   now         initial fake time (ms, Date or ISO text); default 2026-03-10T10:00:00Z
//   tz          sets process.env.TZ before the window is made (process-wide!)
//   hash        initial fragment, e.g. '#settings'
//   version     get_app_version answer (default '0.1.0')
//   backups     { name: { file name: text } } initial host backups (runtime 'nativehost')
//   handlers    { cmd: fn } extra/replacement bridge commands (e.g. 'plugin:updater|check')
//   http        (url, body, cmd) => text | Promise; default rejects "request: connection refused"
//   fetch       (url, init) => Response | undefined: consulted first for every window.fetch;
//               undefined falls through to web/ (other origins then fail like a network error)
//   webRoot     directory served as the page's origin (default web/)
//   scripts     page script list override (names without .js); default pageScripts()
//   start       false: skip waiting for the load event (default true)
import { JSDOM, VirtualConsole } from 'jsdom';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..', '..');
export const WEB_ROOT = path.join(REPO_ROOT, 'web');
export const DEFAULT_NOW = Date.parse('2026-03-10T10:00:00Z');
const ORIGIN = 'http://localhost';

const NOT_FOUND = 'read: No such file or directory (os error 2)';

const CONTENT_TYPES = {
  html: 'text/html', js: 'text/javascript', css: 'text/css', json: 'application/json',
  mp3: 'audio/mpeg', wav: 'audio/x-wav', woff2: 'application/font-woff', svg: 'image/svg+xml',
  txt: 'text/plain', png: 'image/png',
};

const realTimeout = globalThis.setTimeout;
const realImmediate = globalThis.setImmediate;

// Lets microtasks, Node timers (jsdom fires hashchange from one) and I/O run out.
export async function flushReal(rounds = 6) {
  for (let i = 0; i < rounds; i++) {
    await new Promise((r) => realImmediate(r));
    await new Promise((r) => realTimeout(r, 0));
  }
}

// ---------------------------------------------------------------- fake clock
function makeClock(start) {
  const timers = new Map();
  let seq = 0;
  const clock = {
    now: start,
    set(t) { clock.now = toMs(t); },
    schedule(fn, delay, args, repeat) {
      const id = ++seq;
      const d = Math.max(0, Number(delay) || 0);
      timers.set(id, { id, fn, args, at: clock.now + d, every: repeat ? Math.max(1, d) : 0 });
      return id;
    },
    cancel(id) { timers.delete(id); },
    pending() { return timers.size; },
    nextDue(limit) {
      let best = null;
      for (const t of timers.values()) {
        if (t.at <= limit && (!best || t.at < best.at || (t.at === best.at && t.id < best.id))) best = t;
      }
      return best;
    },
    fire(t) {
      if (t.every) t.at += t.every; else timers.delete(t.id);
      if (typeof t.fn === 'function') t.fn(...(t.args || []));
    },
    async runDue() { // timers due now; true when one ran
      let ran = false;
      for (let guard = 0; guard < 1000; guard++) {
        const t = clock.nextDue(clock.now);
        if (!t) break;
        clock.fire(t);
        ran = true;
        await flushReal(2);
      }
      return ran;
    },
    async tick(ms) {
      const end = clock.now + Math.max(0, ms);
      for (let guard = 0; guard < 10000; guard++) {
        await flushReal(2);
        const t = clock.nextDue(end);
        if (!t) break;
        clock.now = Math.max(clock.now, t.at);
        clock.fire(t);
      }
      clock.now = end;
      await flushReal(2);
    },
    async runAll() {
      for (let guard = 0; guard < 1000 && timers.size; guard++) {
        const t = clock.nextDue(Infinity);
        clock.now = Math.max(clock.now, t.at);
        clock.fire(t);
        await flushReal(2);
      }
    },
  };
  return clock;
}

function toMs(t) {
  if (t instanceof Date) return t.getTime();
  if (typeof t === 'string') return Date.parse(t);
  return Number(t);
}

function installClock(window, clock) {
  const RealDate = window.Date;
  function FakeDate(...args) {
    if (!new.target) return new RealDate(clock.now).toString();
    return args.length === 0 ? new RealDate(clock.now) : new RealDate(...args);
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = () => clock.now;
  FakeDate.parse = RealDate.parse;
  FakeDate.UTC = RealDate.UTC;
  window.Date = FakeDate;
  const t0 = clock.now;
  try { Object.defineProperty(window.performance, 'now', { value: () => clock.now - t0, configurable: true }); } catch { /* keep jsdom's */ }
  window.setTimeout = (fn, d, ...a) => clock.schedule(fn, d, a, false);
  window.setInterval = (fn, d, ...a) => clock.schedule(fn, d, a, true);
  window.clearTimeout = (id) => clock.cancel(id);
  window.clearInterval = (id) => clock.cancel(id);
  window.requestAnimationFrame = (fn) => clock.schedule(() => fn(clock.now - t0), 16, [], false);
  window.cancelAnimationFrame = (id) => clock.cancel(id);
}

// ---------------------------------------------------------------- fake host bridge
function validName(name) {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' &&
    !name.includes('/') && !name.includes('\0');
}

const BACKED_UP_FILES = ['app_data.json', 'user_custom.json', 'user_phrases.json', 'review_log.jsonl'];

function makeBridge(window, clock, files, opts) {
  const bridge = {
    calls: [],
    delays: {},
    handlers: {},
    failures: {},
    holds: {},
    backups: new Map(Object.entries(opts.backups || {})),
    setAside: [],
    callsOf(cmd) { return bridge.calls.filter((c) => c.cmd === cmd); },
    fail(cmd, text) { if (text == null) delete bridge.failures[cmd]; else bridge.failures[cmd] = text; },
    hold(cmd) {
      const parked = [];
      bridge.holds[cmd] = parked;
      return function release() {
        if (bridge.holds[cmd] === parked) delete bridge.holds[cmd];
        for (const go of parked.splice(0)) go();
      };
    },
    emit(channel, message) {
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
      else if (typeof channel === 'function') channel(message);
    },
  };

  const written = new Map(); // file name -> the text the host last wrote there
  const builtin = {
    read_data_file({ filename }) {
      if (!validName(filename)) throw `path: invalid file name ${JSON.stringify(filename)}`;
      if (!files.has(filename)) throw NOT_FOUND;
      return files.get(filename);
    },
    write_data_file({ filename, contents, unchanged }) {
      if (!validName(filename)) throw `path: invalid file name ${JSON.stringify(filename)}`;
      // With `unchanged` the host writes only over the file as it last wrote it.
      if (unchanged === true && (!written.has(filename) || written.get(filename) !== files.get(filename))) {
        throw 'write: the file changed on disk since this program last wrote it';
      }
      files.set(filename, String(contents));
      written.set(filename, String(contents));
      return null;
    },
    // The host keeps the changes in a journal and folds them in shortly after;
    // here they are folded at once, into the file's object (an unusable file is
    // kept aside first, as the host does), and a line that came with them is
    // appended to its file of lines. A bad line refuses the whole call.
    change_data_file({ filename, changes, line }) {
      if (!validName(filename)) throw `path: invalid file name ${JSON.stringify(filename)}`;
      if (!Array.isArray(changes)) throw 'invalid args `changes` for command `change_data_file`: expected an array of changes';
      if (line !== undefined) {
        if (line?.filename !== 'review_log.jsonl') throw 'path: only review_log.jsonl takes lines';
        if (typeof line.text !== 'string' || /[\r\n]/.test(line.text)) throw 'invalid args `line` for command `change_data_file`: the line must not hold a line break';
      }
      const before = files.get(filename);
      let value = {};
      if (before !== undefined) {
        try { value = JSON.parse(before); } catch { value = undefined; }
        if (value === null || typeof value !== 'object' || Array.isArray(value)) {
          files.set(`${filename}.unreadable-${new Date(clock.now).toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '')}`, before);
          if (!bridge.setAside.includes(filename)) bridge.setAside.push(filename);
          value = {};
        }
      }
      for (const { path, ...change } of changes) {
        let place = value;
        for (const key of path.slice(0, -1)) {
          const next = place[key];
          if (next === null || typeof next !== 'object' || Array.isArray(next)) place[key] = {};
          place = place[key];
        }
        if ('value' in change) place[path[path.length - 1]] = change.value;
        else delete place[path[path.length - 1]];
      }
      const text = JSON.stringify(value);
      files.set(filename, text);
      if (written.get(filename) === before) written.set(filename, text);
      if (line !== undefined) files.set(line.filename, (files.get(line.filename) || '') + line.text + '\n');
      return null;
    },
    // The review history: one checked line at a time, appended.
    append_data_line({ filename, line }) {
      if (filename !== 'review_log.jsonl') throw 'path: only review_log.jsonl takes lines';
      if (typeof line !== 'string' || /[\r\n]/.test(line)) throw 'invalid args `line` for command `append_data_line`: the line must not hold a line break';
      files.set(filename, (files.get(filename) || '') + line + '\n');
      return null;
    },
    // The history's last lines, from the newest run of lines timed `since` or later,
    // digested as the host digests them (the page's own reviewDigest stands in for it).
    read_review_log({ since }) {
      const filename = 'review_log.jsonl';
      if (!files.has(filename)) throw NOT_FOUND;
      const lines = files.get(filename).split(/(?<=\n)/);
      let from = lines.length;
      while (from > 0) {
        const m = /^\{"t":(\d+),/.exec(lines[from - 1]);
        if (m && Number(m[1]) < since) break;
        from--;
      }
      return JSON.stringify(window.reviewDigest(lines.slice(from).join('')));
    },
    // The data files the host set aside since the last call, each named once.
    take_set_aside_files() { return bridge.setAside.splice(0); },
    get_app_version() { return opts.version ?? '0.1.0'; },
    open_url() { return null; },
    resize_window() { return null; },
    http_get({ url }) { return http(url, undefined, 'http_get'); },
    http_post({ url, body }) { return http(url, body, 'http_post'); },
    list_backups() {
      return [...bridge.backups.keys()].sort().reverse().map((name) => ({ name,
        size: Object.values(bridge.backups.get(name)).reduce((n, text) => n + Buffer.byteLength(text), 0) }));
    },
    create_backup() {
      const copy = {};
      for (const name of BACKED_UP_FILES) if (files.has(name)) copy[name] = files.get(name);
      if (!Object.keys(copy).length) return null;
      const name = new Date(clock.now).toISOString().replace(/\.\d+Z$/, 'Z').replace(/:/g, '');
      bridge.backups.set(name, copy);
      return name;
    },
    restore_backup({ name }) {
      if (!bridge.backups.has(name)) throw `restore: no backup named ${name}`;
      const chosen = bridge.backups.get(name);
      builtin.create_backup();
      for (const file of BACKED_UP_FILES) {
        if (file in chosen) files.set(file, chosen[file]);
        else if (file !== 'review_log.jsonl') files.delete(file); // an older backup keeps the history
      }
      return null;
    },
    'plugin:updater|check'() { return null; },
    'plugin:updater|download_and_install'() { return null; },
  };
  function http(url, body, cmd) {
    if (opts.http) return opts.http(url, body, cmd);
    throw 'request: connection refused';
  }

  function answer(cmd, args) {
    if (Object.prototype.hasOwnProperty.call(bridge.failures, cmd)) throw bridge.failures[cmd];
    const fn = bridge.handlers[cmd] || (opts.handlers && opts.handlers[cmd]) || builtin[cmd];
    if (!fn) throw `Command ${cmd} not found`;
    return fn(args || {}, bridge);
  }

  const host = {
    invoke(cmd, args) {
      bridge.calls.push({ cmd, args: args === undefined ? undefined : structuredCloneSafe(args), at: clock.now });
      return new window.Promise((resolve, reject) => {
        const run = () => {
          // A closed page gets no more answers, as in the webview.
          Promise.resolve().then(() => answer(cmd, args)).then(
            (v) => { if (!bridge.closed) resolve(v === undefined ? null : v); },
            (e) => { if (!bridge.closed) reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)); });
        };
        const delayed = () => {
          const d = bridge.delays[cmd];
          if (d) clock.schedule(run, d, [], false); else run();
        };
        if (bridge.holds[cmd]) bridge.holds[cmd].push(delayed); else delayed();
      });
    },
  };
  Object.defineProperty(host, 'metadata', {
    value: Object.freeze({
      currentWindow: Object.freeze({ label: 'main' }),
      currentWebview: Object.freeze({ label: 'main' }),
    }),
    enumerable: true,
  });
  return { bridge, host };
}

function structuredCloneSafe(v) {
  try { return JSON.parse(JSON.stringify(v)); } catch { return v; }
}

// ---------------------------------------------------------------- fake mobile file system
function makeCapacitor(window, files) {
  const control = {
    calls: [],
    failures: {},
    fail(op, err) { if (err == null) delete control.failures[op]; else control.failures[op] = err; },
  };
  const Filesystem = {
    readFile(o) {
      control.calls.push({ op: 'readFile', ...o });
      return new window.Promise((resolve, reject) => {
        if (control.failures.readFile) return reject(control.failures.readFile);
        if (o.directory !== 'DATA') return reject(new Error('Directory not found'));
        if (!files.has(o.path)) return reject(new Error('File does not exist.'));
        resolve({ data: files.get(o.path) });
      });
    },
    writeFile(o) {
      control.calls.push({ op: 'writeFile', ...o });
      return new window.Promise((resolve, reject) => {
        if (control.failures.writeFile) return reject(control.failures.writeFile);
        if (o.directory !== 'DATA') return reject(new Error('Directory not found'));
        files.set(o.path, String(o.data));
        resolve({ uri: 'file:///data/' + o.path });
      });
    },
  };
  const capacitor = {
    isNativePlatform: () => true,
    getPlatform: () => 'android',
    Plugins: { Filesystem, Directory: { Data: 'DATA', Documents: 'DOCUMENTS', Cache: 'CACHE' } },
  };
  return { control, capacitor };
}

// ---------------------------------------------------------------- fetch over web/
function makeFetch(window, webRoot, log, opts) {
  return async function fetch(input, init = {}) {
    const raw = typeof input === 'string' ? input : (input && input.url) || String(input);
    const method = String(init.method || (input && input.method) || 'GET').toUpperCase();
    const url = new URL(raw, window.location.href);
    if (opts.fetch) {
      const custom = await opts.fetch(url.href, init);
      if (custom !== undefined) {
        log.push({ url: url.href, method, status: custom.status });
        return custom;
      }
    }
    if (url.origin !== ORIGIN) {
      log.push({ url: url.href, method, status: 0 });
      throw new window.TypeError('Failed to fetch');
    }
    let name = decodeURIComponent(url.pathname).replace(/\/$/, '').replace(/^\//, '') || 'index.html';
    let full = null;
    for (const c of [name, name + '.html', name + '/index.html']) {
      const f = path.resolve(webRoot, c);
      if (!f.startsWith(webRoot + path.sep)) break;
      try { if (fs.statSync(f).isFile()) { full = f; name = c; break; } } catch { /* next */ }
    }
    if (!full) {
      log.push({ url: url.href, method, status: 404 });
      return new Response(null, { status: 404, statusText: 'Not Found' });
    }
    const bytes = fs.readFileSync(full);
    const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
    log.push({ url: url.href, method, status: 200 });
    return new Response(method === 'HEAD' ? null : bytes, {
      status: 200,
      headers: { 'Content-Type': CONTENT_TYPES[ext] || 'application/octet-stream' },
    });
  };
}

// ---------------------------------------------------------------- what jsdom lacks
function installStubs(window, clock, media, opened) {
  const proto = window.HTMLMediaElement.prototype;
  Object.defineProperty(proto, 'paused', { configurable: true, get() { return !this._playing; } });
  // A player with a source knows its recording at once (HAVE_METADATA).
  Object.defineProperty(proto, 'readyState', { configurable: true, get() { return this.hasAttribute('src') ? 1 : 0; } });
  proto.play = function play() {
    if (media.failPlay) return window.Promise.reject(new window.DOMException('play refused', 'NotAllowedError'));
    this._playing = true;
    media.played.push({ src: this.src || this.getAttribute('src'), playbackRate: this.playbackRate, el: this });
    this.dispatchEvent(new window.Event('play'));
    return window.Promise.resolve();
  };
  proto.pause = function pause() {
    if (this._playing) { this._playing = false; this.dispatchEvent(new window.Event('pause')); }
  };
  // Loading starts the source again from its beginning.
  proto.load = function load() { this.currentTime = 0; };
  media.end = (el) => { el._playing = false; el.dispatchEvent(new window.Event('ended')); };

  let blobs = 0;
  window.URL.createObjectURL = () => `blob:${ORIGIN}/fake-${++blobs}`;
  window.URL.revokeObjectURL = () => {};
  window.Element.prototype.scrollIntoView = function scrollIntoView() {};
  window.scrollTo = () => {};
  window.open = (url, target) => { opened.push({ url: String(url), target }); return null; };
  window.alert = () => {};
  if (!window.matchMedia) {
    window.matchMedia = (q) => ({ matches: false, media: q, addListener() {}, removeListener() {},
      addEventListener() {}, removeEventListener() {} });
  }
}

// ---------------------------------------------------------------- the page
const SCRIPT_TAG = /<script\s+src="js\/([\w-]+)\.js"\s*><\/script>\s*/g;

// The page's scripts as index.html loads them, in order, by name without .js.
export function pageScripts(webRoot = WEB_ROOT) {
  const html = fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8');
  return [...html.matchAll(SCRIPT_TAG)].map((m) => m[1]);
}

function pageHtml(webRoot, scripts) {
  const html = fs.readFileSync(path.join(webRoot, 'index.html'), 'utf8').replace(SCRIPT_TAG, () => '');
  // jsdom would skip an external script silently; every one must be inlined here.
  if (/<script[^>]*\ssrc=/i.test(html)) throw new Error('index.html loads a script outside js/<name>.js');
  const inline = scripts.map((name) => {
    const file = path.join(webRoot, 'js', name + '.js');
    if (!fs.existsSync(file)) throw new Error(`the page's script js/${name}.js is missing`);
    const code = fs.readFileSync(file, 'utf8').replace(/<\/script/gi, '<\\/script');
    return `<script>${code}\n//# sourceURL=${ORIGIN}/js/${name}.js\n</script>`;
  });
  return html.replace(/<\/body>/i, inline.join('\n') + '\n</body>');
}

export async function loadPage(opts = {}) {
  if (opts.tz) process.env.TZ = opts.tz;
  const runtime = opts.runtime || 'nativehost';
  const webRoot = path.resolve(opts.webRoot || WEB_ROOT);
  const clock = makeClock(toMs(opts.now ?? DEFAULT_NOW));
  const files = new Map();
  for (const [k, v] of Object.entries(opts.files || {})) files.set(k, typeof v === 'string' ? v : JSON.stringify(v));
  const logs = [];
  const media = { played: [], failPlay: false };
  const opened = [];
  const fetchLog = [];
  let bridge = null;
  let capacitor = null;

  const vc = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    vc.on(level, (...a) => logs.push({ level, text: a.map(fmt).join(' ') }));
  }
  vc.on('jsdomError', (e) => logs.push({ level: 'jsdomError', text: (e && (e.stack || e.message)) || String(e) }));

  const dom = new JSDOM(pageHtml(webRoot, opts.scripts || pageScripts(webRoot)), {
    url: `${ORIGIN}/index.html${opts.hash || ''}`,
    runScripts: 'dangerously',
    pretendToBeVisual: true,
    virtualConsole: vc,
    beforeParse(window) {
      installClock(window, clock);
      installStubs(window, clock, media, opened);
      window.fetch = makeFetch(window, webRoot, fetchLog, opts);
      for (const [k, v] of Object.entries(opts.storage || {})) window.localStorage.setItem(k, v);
      if (runtime === 'nativehost') {
        const made = makeBridge(window, clock, files, opts);
        bridge = made.bridge;
        window.__HOST_BRIDGE__ = made.host;
      } else if (runtime === 'capacitor') {
        const made = makeCapacitor(window, files);
        capacitor = made.control;
        window.Capacitor = made.capacitor;
      }
    },
  });
  const { window } = dom;
  const { document } = window;

  async function flush() { await flushReal(6); }
  async function settle() {
    for (let i = 0; i < 50; i++) {
      await flush();
      if (!(await clock.runDue())) break;
    }
    await flush();
  }
  const el = (s) => (typeof s === 'string' ? document.querySelector(s) : s);

  const page = {
    window, document, dom, runtime, files, clock, media, opened, fetchLog, logs, bridge, capacitor,
    readJSON(name) { return files.has(name) ? JSON.parse(files.get(name)) : undefined; },
    errors() { return logs.filter((l) => l.level === 'error' || l.level === 'jsdomError'); },
    flush, settle,
    global: (name) => window.eval(name),
    async value(expr) { return plain(await window.eval(expr)); },
    $: (s) => document.querySelector(s),
    $$: (s) => [...document.querySelectorAll(s)],
    async go(hash) { window.location.hash = hash; await settle(); },
    async click(s) {
      const node = el(s);
      if (!node) throw new Error(`nothing to click: ${s}`);
      node.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
      await settle();
    },
    async key(key, { target } = {}) {
      const node = el(target) || document.activeElement || document.body;
      const ev = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      node.dispatchEvent(ev);
      await settle();
      return ev;
    },
    async type(s, text, event = 'change') {
      const node = el(s);
      node.focus();
      node.value = text;
      node.dispatchEvent(new window.Event('input', { bubbles: true }));
      if (event) node.dispatchEvent(new window.Event(event, { bubbles: true }));
      await settle();
    },
    close() {
      if (bridge) bridge.closed = true;
      window.close();
    },
  };

  if (opts.start !== false) {
    if (document.readyState !== 'complete') {
      await new Promise((resolve) => window.addEventListener('load', () => resolve(), { once: true }));
    }
    await settle();
  }
  return page;
}

export function plain(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

// The ids of the pages (.page) not hidden: the one the router shows.
export function visiblePage(page) {
  return page.$$('.page').filter((e) => !e.classList.contains('hidden')).map((e) => e.id);
}

function fmt(v) {
  if (typeof v === 'string') return v;
  if (v instanceof Error || (v && typeof v.message === 'string' && typeof v.stack === 'string')) return v.message;
  try { return JSON.stringify(v); } catch { return String(v); }
}
