// A small W3C WebDriver client over Node's fetch, for WebKitWebDriver: one
// session at a time, scripts run in the page, elements, keys and the window
// rectangle. The desktop harness (harness.mjs) builds on it, and so does the
// benchmark (host/bench/desktop_bench.mjs); starting the driver is theirs.
import { setTimeout as sleep } from 'node:timers/promises';

export const Key = Object.freeze({
  ENTER: '\uE007', ESCAPE: '\uE00C', TAB: '\uE004', BACKSPACE: '\uE003', SPACE: '\uE00D',
  SHIFT: '\uE008', CONTROL: '\uE009', ALT: '\uE00A', F11: '\uE03B',
  LEFT: '\uE012', UP: '\uE013', RIGHT: '\uE014', DOWN: '\uE015',
});
const MODIFIERS = new Set([Key.SHIFT, Key.CONTROL, Key.ALT]);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function describeFunction(fn) {
  return typeof fn === 'function' ? fn.toString() : String(fn);
}

export class WebDriver {
  // base: the driver's address (http://127.0.0.1:port), may be set later.
  // requestTimeout: ms a request may take (0: no bound); trace(line): sees each request.
  constructor(base = '', { requestTimeout = 0, trace = null } = {}) {
    this.base = base;
    this.session = null;
    this.requestTimeout = requestTimeout;
    this.trace = trace;
  }

  // Waits until the driver answers its status; false after `timeout` ms.
  async ready(timeout, interval = 50) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      try {
        if ((await fetch(`${this.base}/status`)).ok) return true;
      } catch { /* not listening yet */ }
      await sleep(interval);
    }
    return false;
  }

  async request(method, route, body) {
    if (this.trace) this.trace(`${method} ${route} ${JSON.stringify(body || '').slice(0, 80)}`);
    const response = await fetch(`${this.base}${route}`, {
      method,
      signal: this.requestTimeout ? AbortSignal.timeout(this.requestTimeout) : undefined,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json().catch(() => ({}));
    if (!response.ok) {
      const v = reply.value || {};
      throw new Error(`WebDriver ${method} ${route}: ${v.error || response.status}: ${v.message || ''}`);
    }
    return reply.value;
  }

  // Starts a session with these capabilities (`alwaysMatch`); returns its id.
  async newSession(alwaysMatch) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch } });
    this.session = value.sessionId;
    return this.session;
  }

  // Ends the session, if any; the program closes its window. Never throws.
  async deleteSession() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request('DELETE', `/session/${id}`).catch(() => {});
  }

  path(suffix) {
    if (!this.session) throw new Error('no WebDriver session');
    return `/session/${this.session}${suffix}`;
  }

  setScriptTimeout(ms) {
    return this.request('POST', this.path('/timeouts'), { script: ms });
  }

  exec(script, args = []) {
    return this.request('POST', this.path('/execute/sync'), { script, args });
  }

  execAsync(script, args = []) {
    return this.request('POST', this.path('/execute/async'), { script, args });
  }

  // Runs `fn` (a function or its source; may be async) in the page and returns
  // its result; a rejection is thrown as an Error with the rejection's text.
  async call(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${describeFunction(fn)})(...args)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (e) => done({ ok: false, error: e instanceof Error ? e.message : String(e) }));`;
    const outcome = await this.execAsync(script, args);
    if (!outcome.ok) throw new Error(outcome.error);
    return outcome.value;
  }

  // Polls call(fn, ...args) until it is truthy and returns that value.
  async waitFor(fn, { timeout = 30000, interval = 100 } = {}, ...args) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.call(fn, ...args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`waitFor timed out: ${describeFunction(fn)} (last: ${last})`);
      await sleep(interval);
    }
  }

  async find(css) {
    const value = await this.request('POST', this.path('/element'), { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async findAll(css) {
    const value = await this.request('POST', this.path('/elements'), { using: 'css selector', value: css });
    return value.map((e) => e[ELEMENT]);
  }

  async exists(css) {
    return (await this.findAll(css)).length > 0;
  }

  async click(css) {
    await this.request('POST', this.path(`/element/${await this.find(css)}/click`), {});
  }

  async text(css) {
    return this.request('GET', this.path(`/element/${await this.find(css)}/text`));
  }

  async type(css, text) {
    await this.request('POST', this.path(`/element/${await this.find(css)}/value`), { text });
  }

  // Presses keys in order; modifiers stay down for the rest of the call.
  async keys(...keys) {
    const down = [];
    const actions = [];
    for (const key of keys.flatMap((k) => (MODIFIERS.has(k) || k.length === 1 ? [k] : [...k]))) {
      actions.push({ type: 'keyDown', value: key });
      if (MODIFIERS.has(key)) down.push(key);
      else actions.push({ type: 'keyUp', value: key });
    }
    for (const key of down.reverse()) actions.push({ type: 'keyUp', value: key });
    await this.request('POST', this.path('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.request('DELETE', this.path('/actions')).catch(() => {});
  }

  windowRect() {
    return this.request('GET', this.path('/window/rect'));
  }

  setWindowRect(rect) {
    return this.request('POST', this.path('/window/rect'), rect);
  }

  // Setting a window rectangle first takes the window out of the maximised
  // and full-screen states; with no rectangle given, nothing else changes.
  restoreWindow() {
    return this.setWindowRect({});
  }

  async minimizeWindow() {
    await this.request('POST', this.path('/window/minimize'), {});
  }
}
