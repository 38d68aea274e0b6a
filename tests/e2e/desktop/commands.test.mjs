// The host's seven commands called from the page of the real program, through
// the bridge: results and error texts as the page sees them, the data files on
// disk (answers still in the journal folded in at quit), the window's size, the
// opener and a loopback HTTP server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launch, programPath, screenshotPath } from './harness.mjs';


// Calls a command from the page; the outcome as {ok} or {err, type}.
function invokeInPage(command, args) {
  return __HOST_BRIDGE__.invoke(command, args).then(
    (ok) => ({ ok }),
    (err) => ({ err, type: typeof err }),
  );
}

// A loopback server: /missing answers 404 with a body, /echo returns the
// request's content type and body, /gzip a gzip-encoded text.
function startServer() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      if (req.url === '/missing') {
        res.writeHead(404, { 'content-type': 'text/plain' });
        res.end('nothing here');
      } else if (req.url === '/echo') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, type: req.headers['content-type'] ?? null, body }));
      } else {
        res.writeHead(500);
        res.end('server trouble');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('host commands from the page', { skip: !fs.existsSync(programPath()) && 'no automation build' }, () => {
  let app;
  let server;
  let base;
  let openerDir;
  const call = (command, args) => app.call(invokeInPage, command, args);

  before(async () => {
    // The desktop's opener is replaced by one that records its arguments.
    openerDir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-opener-'));
    fs.writeFileSync(path.join(openerDir, 'xdg-open'),
      `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > "${openerDir}/args"\n`, { mode: 0o755 });
    server = await startServer();
    base = `http://127.0.0.1:${server.address().port}`;
    // Answers wait in the journal until a read, a write or the quit folds them.
    app = await launch({ env: { PATH: `${openerDir}:${process.env.PATH}` }, fold: { quiet: 3600000 } });
  });

  after(async () => {
    await app?.close();
    server?.close();
    if (openerDir) fs.rmSync(openerDir, { recursive: true, force: true });
  });

  it('reports the version whatever the arguments', async () => {
    for (const args of [undefined, {}, { filename: 5 }, [1, 2]]) {
      assert.deepEqual(await call('get_app_version', args), { ok: '0.1.0' });
    }
  });

  it('rejects names other than the seven', async () => {
    for (const name of ['nope', 'Get_app_version', 'read_data_file ', 'readDataFile']) {
      assert.deepEqual(await call(name, {}), { err: `Command ${name} not found`, type: 'string' });
    }
  });

  it('rejects missing and mistyped arguments before the command runs', async () => {
    const cases = [
      ['read_data_file', {}, 'invalid args `filename` for command `read_data_file`: command read_data_file missing required key filename'],
      ['write_data_file', { filename: 'app_data.json', contents: 5 }, 'invalid args `contents` for command `write_data_file`: expected a string, got the number 5'],
      ['resize_window', { width: -1, height: 600 }, 'invalid args `width` for command `resize_window`: expected a non-negative integer, got -1'],
      ['resize_window', { width: 1.5, height: 600 }, 'invalid args `width` for command `resize_window`: expected an integer, got 1.5'],
      ['resize_window', { width: '800', height: 600 }, 'invalid args `width` for command `resize_window`: expected an unsigned 32-bit integer, got a string'],
      ['resize_window', { width: 800, height: 4294967296 }, 'invalid args `height` for command `resize_window`: expected an unsigned 32-bit integer, got 4294967296, above 4294967295'],
      ['resize_window', { width: 800 }, 'invalid args `height` for command `resize_window`: command resize_window missing required key height'],
      ['open_url', { url: null }, 'invalid args `url` for command `open_url`: expected a string, got null'],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await call(command, args), { err: error, type: 'string' }, `${command} ${JSON.stringify(args)}`);
    }
    assert.ok(!fs.existsSync(path.join(app.dataDir, 'app_data.json')), 'the mistyped write did not run');
  });

  it('reads, writes and refuses data files as the disk says', async () => {
    const file = path.join(app.dataDir, 'app_data.json');
    assert.deepEqual(await call('read_data_file', { filename: 'app_data.json' }),
      { err: 'read: No such file or directory (os error 2)', type: 'string' });
    assert.ok(!fs.existsSync(file), 'reading created nothing');

    const text = '{"word_progress":{"Olá, tudo bem?":{"lvl":2,"next":1765000000}},"note":"coração 🙂 — ß"}';
    assert.deepEqual(await call('write_data_file', { filename: 'app_data.json', contents: text, extra: 'ignored' }), { ok: null });
    assert.equal(fs.readFileSync(file, 'utf8'), text);
    assert.deepEqual(await call('read_data_file', { filename: 'app_data.json' }), { ok: text });

    assert.deepEqual(await call('write_data_file', { filename: 'user_custom.json', contents: '' }), { ok: null });
    assert.equal(fs.statSync(path.join(app.dataDir, 'user_custom.json')).size, 0);

    const before = fs.readdirSync(app.dataDir).sort();
    for (const filename of ['', '.', '..', '../app_data.json', 'sub/app_data.json', '/tmp/app_data.json']) {
      for (const [command, args] of [['read_data_file', { filename }], ['write_data_file', { filename, contents: 'x' }]]) {
        const got = await call(command, args);
        assert.equal(got.type, 'string', `${command} "${filename}" was refused`);
        assert.match(got.err, /^path: /, `${command} "${filename}"`);
      }
    }
    assert.deepEqual(fs.readdirSync(app.dataDir).sort(), before, 'refused names created nothing');
    assert.ok(!fs.existsSync('/tmp/app_data.json'));

    // Each file command writes its path line first.
    assert.match(app.log(), new RegExp(`\\[read_data_file\\] path: "${file.replace(/[.]/g, '\\.')}"`));
    assert.match(app.log(), new RegExp(`\\[write_data_file\\] path: "${file.replace(/[.]/g, '\\.')}"`));
  });

  it('carries long texts both ways exactly, and writes over a file changed from outside only when asked plainly', async () => {
    const file = path.join(app.dataDir, 'long.json');
    // Long enough to travel beside the call's JSON text, with what JSON would escape.
    const piece = '{"frase":"Olá \\"amigo\\" \\\\ \\n\\t coração 🙂 — ß","nul":"\\u0000"}\n\t\u0001';
    const text = piece.repeat(Math.ceil(300000 / piece.length));
    const got = await app.call(async (t) => {
      const invoke = (c, a) => __HOST_BRIDGE__.invoke(c, a);
      const written = await invoke('write_data_file', { filename: 'long.json', contents: t });
      const back = await invoke('read_data_file', { filename: 'long.json' });
      // A lone surrogate cannot travel beside the call: it goes inside it and is refused as before.
      const lone = await invoke('write_data_file', { filename: 'lone.json', contents: t + '\uD800' }).then(() => 'written', String);
      return { written, same: back === t, length: back.length, lone };
    }, text);
    assert.deepEqual(got, { written: null, same: true, length: text.length, lone: 'invalid message: not a JSON object' });
    assert.equal(fs.readFileSync(file, 'utf8'), text);

    fs.writeFileSync(file, '{"changed":"outside"}');
    const refused = await call('write_data_file', { filename: 'long.json', contents: '{}', unchanged: true });
    assert.deepEqual(refused, { err: 'write: the file changed on disk since this program last wrote it', type: 'string' });
    assert.equal(fs.readFileSync(file, 'utf8'), '{"changed":"outside"}');
    assert.deepEqual(await call('write_data_file', { filename: 'long.json', contents: '{}' }), { ok: null });
    assert.deepEqual(await call('write_data_file', { filename: 'long.json', contents: '[]', unchanged: true }), { ok: null });
    assert.equal(fs.readFileSync(file, 'utf8'), '[]');
  });

  it('runs calls in the order they arrive: two writes, then a read, see the last write', async () => {
    const outcome = await app.call(async () => {
      const invoke = (c, a) => __HOST_BRIDGE__.invoke(c, a);
      const first = invoke('write_data_file', { filename: 'order.json', contents: '{"n":1}' });
      const second = invoke('write_data_file', { filename: 'order.json', contents: '{"n":2}' });
      const read = invoke('read_data_file', { filename: 'order.json' });
      return Promise.all([first, second, read]);
    });
    assert.deepEqual(outcome, [null, null, '{"n":2}']);
    assert.equal(fs.readFileSync(path.join(app.dataDir, 'order.json'), 'utf8'), '{"n":2}');
  });

  it('resizes the window in physical pixels', async () => {
    assert.deepEqual(await call('resize_window', { width: 800, height: 600 }), { ok: null });
    const size = await app.waitFor(() => window.innerWidth === 800 && window.innerHeight === 600 &&
      { width: window.innerWidth, height: window.innerHeight, scale: window.devicePixelRatio });
    assert.deepEqual(size, { width: 800, height: 600, scale: 1 });
    await app.call(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await app.screenshot(screenshotPath('desktop-commands-resized.png'));
    assert.deepEqual(await call('resize_window', { width: 0, height: 600 }),
      { err: 'resize: the window needs at least one pixel each way', type: 'string' });
  });

  it('hands web and mail addresses to the opener and refuses others', async () => {
    const url = 'https://falavo.example/help?lang=pt&q=$(id)';
    assert.deepEqual(await call('open_url', { url }), { ok: null });
    assert.equal(fs.readFileSync(path.join(openerDir, 'args'), 'utf8'), `1\n${url}\n`);
    fs.rmSync(path.join(openerDir, 'args'));

    const refused = await call('open_url', { url: 'file:///etc/passwd' });
    assert.equal(refused.type, 'string');
    assert.match(refused.err, /^open: /);
    assert.ok(!fs.existsSync(path.join(openerDir, 'args')), 'the refused address never reached the opener');
  });

  it('answers HTTP bodies whatever the status and reports failures by step', async () => {
    assert.deepEqual(await call('http_get', { url: `${base}/missing` }), { ok: 'nothing here' });
    assert.deepEqual(await call('http_get', { url: `${base}/broken` }), { ok: 'server trouble' });
    const echo = await call('http_post', { url: `${base}/echo`, body: '{"olá":1}' });
    assert.deepEqual(JSON.parse(echo.ok), { method: 'POST', type: 'application/json', body: '{"olá":1}' });

    const bad = await call('http_get', { url: 'not a url' });
    assert.equal(bad.type, 'string');
    assert.match(bad.err, /^request: /);
  });

  // Last: it quits the program.
  it('folds the answers still waiting into the file when the program quits', async () => {
    const file = path.join(app.dataDir, 'app_data.json');
    assert.deepEqual(await call('write_data_file', { filename: 'app_data.json', contents: '{"word_progress":{}}' }),
      { ok: null });
    const answer = { filename: 'app_data.json', changes: [{ path: ['word_progress', 'Olá'], value: { lvl: 1, next: 60 } }] };
    assert.deepEqual(await call('change_data_file', answer), { ok: null });
    assert.ok(fs.existsSync(`${file}.journal`), 'the answer waits in the journal');
    await app.quit();
    assert.ok(!fs.existsSync(`${file}.journal`), 'a clean quit leaves no journal');
    assert.equal(fs.readFileSync(file, 'utf8'), '{"word_progress":{"Olá":{"lvl":1,"next":60}}}');
  });
});
