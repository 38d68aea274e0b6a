// The data store in its three runtimes: first run, file formats, keys no operation knows,
// the full reset, failed writes, damaged files set aside, and overlapping writes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';

const RUNTIMES = ['nativehost', 'capacitor', 'browser'];
const STAMP = '20260310T100000Z'; // the harness's default clock, 2026-03-10 10:00:00 UTC

// Page options that put files where the runtime keeps them.
function withFiles(runtime, files, extra = {}) {
  if (runtime === 'browser') {
    const storage = { ...(extra.storage || {}) };
    for (const [name, text] of Object.entries(files)) storage['fv_app_' + name] = text;
    return { ...extra, runtime, storage };
  }
  return { ...extra, runtime, files };
}

function fileText(p, name) {
  if (p.runtime === 'browser') return p.window.localStorage.getItem('fv_app_' + name);
  return p.files.has(name) ? p.files.get(name) : null;
}

function fileNames(p) {
  if (p.runtime === 'browser') {
    const ls = p.window.localStorage;
    return Array.from({ length: ls.length }, (_, i) => ls.key(i))
      .filter((k) => k.startsWith('fv_app_')).map((k) => k.slice('fv_app_'.length)).sort();
  }
  return [...p.files.keys()].sort();
}

// Makes the runtime's next writes fail with a known error.
function failWrites(p) {
  if (p.runtime === 'nativehost') {
    p.bridge.fail('write_data_file', 'write: No space left on device (os error 28)');
    return 'write: No space left on device (os error 28)';
  }
  if (p.runtime === 'capacitor') {
    p.capacitor.fail('writeFile', new p.window.Error('disk full'));
    return 'disk full';
  }
  p.window.Storage.prototype.setItem = function () { throw new p.window.Error('quota exceeded'); };
  return 'quota exceeded';
}

const call = (p, expr) => p.value(expr);

test('getSessionKey writes deck, count and mode, with flash for an empty or missing mode', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const cases = [
    [['a1', 10], 'fv_session:a1:10:flash'],
    [['a1', 10, ''], 'fv_session:a1:10:flash'],
    [['a1', 10, 'write'], 'fv_session:a1:10:write'],
    [['smalltalk', 20, 'write'], 'fv_session:smalltalk:20:write'],
    [['user_custom', 30, 'flash'], 'fv_session:user_custom:30:flash'],
  ];
  for (const [args, key] of cases) assert.equal(p.window.getSessionKey(...args), key, JSON.stringify(args));
  p.close();
});

test('getRuntime looks again at every call: a bridge or container that comes or goes changes its answer', async () => {
  const p = await loadPage({ runtime: 'nativehost' });
  const bridge = p.window.__HOST_BRIDGE__;
  const answers = [p.window.getRuntime()];
  p.window.__HOST_BRIDGE__ = undefined;
  answers.push(p.window.getRuntime());
  p.window.Capacitor = { Plugins: {} };
  answers.push(p.window.getRuntime());
  p.window.__HOST_BRIDGE__ = bridge;
  answers.push(p.window.getRuntime());
  assert.deepEqual(answers, ['nativehost', 'browser', 'capacitor', 'nativehost']);
  assert.deepEqual(p.logs.filter((l) => /runtime/.test(l.text)).slice(-4).map((l) => l.text),
    answers.map((r) => '[fs] runtime: ' + r));
  p.close();
});

for (const runtime of RUNTIMES) {
  describe(`store in the ${runtime} runtime`, () => {
    test('getRuntime names it with one console line at every call', async () => {
      const p = await loadPage({ runtime });
      const lines = () => p.logs.filter((l) => /runtime/.test(l.text));
      const before = lines().length;
      assert.equal(p.window.getRuntime(), runtime);
      assert.equal(p.window.getRuntime(), runtime);
      assert.equal(lines().length, before + 2);
      assert.match(lines().at(-1).text, new RegExp(runtime));
      p.close();
    });

    test('a first run reads empty structures and clearSession creates an empty object file', async () => {
      const p = await loadPage({ runtime });
      assert.deepEqual(await call(p, 'loadAllWordProgress("flash")'), {});
      assert.deepEqual(await call(p, 'loadAllWordProgress("write")'), {});
      assert.equal(await call(p, 'loadSession("a1", 10, "flash")'), null);
      assert.deepEqual(await call(p, 'loadDeckOrder()'), {});
      assert.deepEqual(await call(p, 'loadCustomList()'), []);
      assert.equal(fileText(p, 'app_data.json'), null);
      await call(p, 'clearSession("a1", 10, "flash")');
      assert.equal(fileText(p, 'app_data.json'), '{}');
      p.close();
    });

    test('every operation keeps keys it does not own and writes compact UTF-8 JSON', async () => {
      const start = { 'fv_session:smalltalk:10': { cardIds: ['x'] }, other: { keep: [1, 2] } };
      const p = await loadPage(withFiles(runtime, { 'app_data.json': JSON.stringify(start) }));
      await call(p, 'saveWordProgress("Como está?", 7, 1773136800, "flash")');
      await call(p, 'saveWordProgress("Como está?", 2, 1773137400, "write")');
      await call(p, 'saveSession("a1", 10, { cardIds: ["a"], history: [], ignore: [] }, "write")');
      await call(p, 'saveDeckOrder({ a1: 0, user_custom: 1 })');
      await call(p, 'clearSession("a1", 10, "flash")');
      await call(p, 'resetDeckProgress(["nothing"], "flash")');

      const text = fileText(p, 'app_data.json');
      assert.ok(!text.includes('\n') && text.includes('Como está?'), text);
      const data = JSON.parse(text);
      assert.deepEqual(data.other, start.other);
      assert.deepEqual(data['fv_session:smalltalk:10'], start['fv_session:smalltalk:10']);
      assert.deepEqual(data.word_progress, { 'Como está?': { lvl: 7, next: 1773136800 } });
      assert.deepEqual(data.word_progress_write, { 'Como está?': { lvl: 2, next: 1773137400 } });
      assert.deepEqual(await call(p, 'loadSession("a1", 10, "write")'), { cardIds: ['a'], history: [], ignore: [] });
      assert.equal(await call(p, 'loadSession("smalltalk", 10)'), null, 'a key without mode is never read');
      assert.deepEqual(await call(p, 'loadDeckOrder()'), { a1: 0, user_custom: 1 });
      assert.equal((await call(p, 'loadAllWordProgress("flash")'))['Como está?'].lvl, 7);
      p.close();
    });

    test('resetDeckProgress removes only the named phrases of one mode, and rewrites when the map is missing', async () => {
      const start = { word_progress: { a: { lvl: 1, next: 5 }, b: { lvl: 2, next: 6 } } };
      const p = await loadPage(withFiles(runtime, { 'app_data.json': JSON.stringify(start) }));
      await call(p, 'resetDeckProgress(["a"], "write")');
      assert.deepEqual(JSON.parse(fileText(p, 'app_data.json')), start);
      await call(p, 'resetDeckProgress(["a", "zzz"], "flash")');
      assert.deepEqual(JSON.parse(fileText(p, 'app_data.json')).word_progress, { b: { lvl: 2, next: 6 } });
      p.close();
    });

    test('the full reset clears progress, sessions of every shape and deck order, then streak and settings', async () => {
      const start = {
        word_progress: { a: { lvl: 5, next: 1 } }, word_progress_write: { a: { lvl: 1, next: 1 } },
        'fv_session:a1:10:flash': { cardIds: [] }, 'fv_session:smalltalk:10': {}, 'fv_session:': 1,
        fv_deck_order: { a1: 0 }, mine: 'stays',
      };
      const storage = {
        fv_theme: 'light', fv_lang: 'fr', fv_user_custom: '["x"]',
        fv_streak: '{"count":4,"lastDate":"2026-03-09"}', fv_settings: '{"muted":true}',
      };
      const p = await loadPage(withFiles(runtime,
        { 'app_data.json': JSON.stringify(start), 'user_custom.json': '["Olá"]' }, { storage }));
      await call(p, 'resetAllProgress()');
      assert.deepEqual(JSON.parse(fileText(p, 'app_data.json')), { mine: 'stays' });
      const ls = p.window.localStorage;
      for (const key of ['fv_user_custom', 'fv_streak', 'fv_settings']) assert.equal(ls.getItem(key), null, key);
      assert.equal(ls.getItem('fv_theme'), 'light');
      assert.equal(ls.getItem('fv_lang'), 'fr');
      assert.deepEqual(plain(p.window.loadStreak()), { count: 0, lastDate: null });
      assert.deepEqual(plain(p.window.loadSettings()), { muted: false });
      assert.equal(fileText(p, 'user_custom.json'), '["Olá"]', 'the custom list file stays');
      p.close();
    });

    test('a failed write rejects with the runtime error and stops the full reset before local storage', async () => {
      const storage = { fv_streak: '{"count":4,"lastDate":"2026-03-09"}', fv_settings: '{"muted":true}' };
      const p = await loadPage(withFiles(runtime, { 'app_data.json': '{"word_progress":{}}' }, { storage }));
      const streak = p.window.localStorage.getItem('fv_streak');
      const expected = failWrites(p);
      const errorText = (e) => (typeof e === 'string' ? e : e.message);
      await assert.rejects(call(p, 'saveWordProgress("a", 1, 2)'), (e) => errorText(e) === expected);
      await assert.rejects(call(p, 'saveCustomList(["a"])'), (e) => errorText(e) === expected);
      await assert.rejects(call(p, 'resetAllProgress()'), (e) => errorText(e) === expected);
      assert.equal(p.window.localStorage.getItem('fv_streak'), streak);
      assert.equal(fileText(p, 'app_data.json'), '{"word_progress":{}}');
      p.close();
    });

    const damaged = [
      ['app_data.json', '{"word_progress": {"a": ', 'loadAllWordProgress("flash")', {}, 'saveWordProgress("b", 1, 60)'],
      ['user_custom.json', '["Olá", ', 'loadCustomList()', [], 'saveCustomList(["Bom dia"])'],
    ];
    for (const [name, text, read, fallback, write] of damaged) {
      test(`a damaged ${name} reads as empty and is set aside before the first write replaces it`, async () => {
        const p = await loadPage(withFiles(runtime, { [name]: text }));
        assert.deepEqual(await call(p, read), fallback);
        await call(p, write);
        assert.equal(fileText(p, `${name}.unreadable-${STAMP}`), text);
        assert.doesNotThrow(() => JSON.parse(fileText(p, name)));
        const names = fileNames(p);
        await call(p, write);
        assert.deepEqual(fileNames(p), names, 'a sound file is not set aside again');
        p.close();
      });
    }

    // Valid JSON that the readers cannot use: handed back as it is, kept before a write.
    const wrongShapes = [
      ['app_data.json', '[{"word_progress":{"a":{"lvl":3,"next":1}}}]', 'saveWordProgress("b", 1, 60)'],
      ['app_data.json', '{"word_progress":"a:3","keep":1}', 'saveWordProgress("b", 1, 60)'],
      ['app_data.json', '{"word_progress_write":[1,2]}', 'saveWordProgress("b", 1, 60, "write")'],
      ['app_data.json', '{"fv_deck_order":7}', 'saveDeckOrder({ a1: 0 })'],
      ['app_data.json', 'null', 'clearSession("a1", 10)'],
      ['app_data.json', '{"word_progress":[3],"keep":1}',
        'loadAllWordProgress().then(() => saveAnswer({ word: "b", lvl: 1, next: 60 }, "a1", 10, { cardIds: ["b"] }))'],
      ['user_custom.json', '{"0":"Olá","1":"Bom dia"}', 'saveCustomList(["Bom dia"])'],
      ['user_custom.json', '"Olá"', 'saveCustomList(["Bom dia"])'],
    ];
    for (const [name, text, write] of wrongShapes) {
      test(`${name} holding ${text} is set aside before a write replaces it`, async () => {
        const p = await loadPage(withFiles(runtime, { [name]: text }));
        await call(p, write);
        assert.equal(fileText(p, `${name}.unreadable-${STAMP}`), text);
        assert.notEqual(fileText(p, name), text);
        p.close();
      });
    }

    test('sound files of every allowed shape are never set aside', async () => {
      const files = {
        'app_data.json': '{"word_progress":{"a":{"lvl":7,"next":1}},"fv_session:a1:10":[1],"other":"x"}',
        'user_custom.json': '[]',
      };
      const p = await loadPage(withFiles(runtime, files));
      await call(p, 'saveWordProgress("b", 1, 60)');
      await call(p, 'saveCustomList(["Olá"])');
      assert.deepEqual(fileNames(p), ['app_data.json', 'user_custom.json']);
      p.close();
    });

    test('a damaged file written without an earlier read is still set aside', async () => {
      const p = await loadPage(withFiles(runtime, { 'user_custom.json': 'not json' }));
      await call(p, 'saveCustomList(["Olá"])');
      assert.equal(fileText(p, `user_custom.json.unreadable-${STAMP}`), 'not json');
      assert.equal(fileText(p, 'user_custom.json'), '["Olá"]');
      p.close();
    });

    test('overlapping writing operations on one file all land', async () => {
      const p = await loadPage(withFiles(runtime, { 'app_data.json': '{"keep":true}' }));
      await call(p, `Promise.all([
        saveWordProgress('um', 1, 60, 'flash'),
        saveWordProgress('dois', 2, 600, 'flash'),
        saveSession('a1', 10, { cardIds: ['um'], history: [], ignore: [] }, 'flash'),
        saveWordProgress('três', 1, 60, 'write'),
        saveDeckOrder({ a1: 1, smalltalk: 0 }),
        saveAnswer({ word: 'cinco', lvl: 2, next: 90 }, 'a1', 5, { cardIds: ['cinco'], history: ['cinco'] }, 'flash'),
      ])`);
      const data = JSON.parse(fileText(p, 'app_data.json'));
      assert.deepEqual(Object.keys(data.word_progress).sort(), ['cinco', 'dois', 'um']);
      assert.deepEqual(data['fv_session:a1:5:flash'], { cardIds: ['cinco'], history: ['cinco'] });
      assert.deepEqual(Object.keys(data.word_progress_write), ['três']);
      assert.ok(data['fv_session:a1:10:flash']);
      assert.deepEqual(data.fv_deck_order, { a1: 1, smalltalk: 0 });
      assert.equal(data.keep, true);
      p.close();
    });
  });
}

describe('store details of one runtime', () => {
  test('plain browser: an empty or invalid entry reads as the default', async () => {
    for (const text of ['', '{oops', 'undefined']) {
      const p = await loadPage({ runtime: 'browser', storage: { 'fv_app_app_data.json': text } });
      assert.deepEqual(await p.value('loadData()'), {}, JSON.stringify(text));
      assert.deepEqual(await p.value('loadAllWordProgress()'), {});
      p.close();
    }
  });

  test('host: file commands get exactly the file name and the compact text', async () => {
    const p = await loadPage({ runtime: 'nativehost' });
    p.bridge.calls.length = 0;
    await p.window.saveCustomList(['Olá']);
    const writes = p.bridge.callsOf('write_data_file');
    assert.deepEqual(writes.map((c) => c.args), [{ filename: 'user_custom.json', contents: '["Olá"]' }]);
    p.close();
  });

  test('host: a slow host answering out of step does not lose an update', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{}' } });
    const release = p.bridge.hold('read_data_file');
    const both = p.window.eval(`Promise.all([
      saveWordProgress('a', 1, 60), saveDeckOrder({ a1: 0 })])`);
    await p.flush();
    assert.equal(p.bridge.callsOf('write_data_file').length, 0);
    release();
    await p.settle();
    await both;
    const data = p.readJSON('app_data.json');
    assert.deepEqual(data, { word_progress: { a: { lvl: 1, next: 60 } }, fv_deck_order: { a1: 0 } });
    p.close();
  });

  test('host: a failed write does not stall the writes queued behind it', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{}' } });
    let failNext = true;
    p.bridge.handlers.write_data_file = ({ filename, contents }) => {
      if (failNext) { failNext = false; throw 'write: Input/output error (os error 5)'; }
      p.files.set(filename, contents);
      return null;
    };
    const first = p.window.saveWordProgress('a', 1, 60).then(() => 'ok', (e) => e);
    const second = p.window.saveWordProgress('b', 1, 60).then(() => 'ok', (e) => e);
    assert.equal(await first, 'write: Input/output error (os error 5)');
    assert.equal(await second, 'ok');
    assert.deepEqual(Object.keys(p.readJSON('app_data.json').word_progress), ['b']);
    p.close();
  });

  test('host: only a missing file reads as empty; a file the host cannot read is never written over', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{"word_progress":{"x":{"lvl":4,"next":5}}}' } });
    p.bridge.fail('read_data_file', 'read: Is a directory (os error 21)');
    assert.deepEqual(plain(await p.window.loadAllWordProgress()), {});
    await assert.rejects(p.window.saveWordProgress('a', 1, 60), (e) => e === 'read: Is a directory (os error 21)');
    await assert.rejects(p.window.clearSession('a1', 10), (e) => e === 'read: Is a directory (os error 21)');
    assert.deepEqual(p.bridge.callsOf('write_data_file'), []);
    assert.deepEqual(p.bridge.callsOf('change_data_file'), []);
    // Once the file reads again, it is written as usual, from what it holds.
    p.bridge.fail('read_data_file', null);
    await p.window.saveWordProgress('a', 1, 60);
    assert.deepEqual(Object.keys(p.readJSON('app_data.json').word_progress), ['x', 'a']);
    p.close();
  });

  test('host: a file whose bytes are not UTF-8 reads as empty and is replaced, the host keeping its bytes', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{}' } });
    p.bridge.fail('read_data_file', 'read: stream did not contain valid UTF-8');
    assert.deepEqual(plain(await p.window.loadAllWordProgress()), {});
    await p.window.saveWordProgress('a', 1, 60);
    assert.deepEqual(p.bridge.callsOf('write_data_file').map((c) => c.args.filename), ['app_data.json']);
    assert.deepEqual(Object.keys(p.readJSON('app_data.json').word_progress), ['a']);
    p.close();
  });

  test('host: when the damaged file cannot be set aside it is not replaced either', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{"word_progress":' } });
    p.bridge.handlers.write_data_file = ({ filename, contents }) => {
      if (filename.includes('.unreadable-')) throw 'write: No space left on device (os error 28)';
      p.files.set(filename, contents);
      return null;
    };
    await assert.rejects(p.window.saveWordProgress('a', 1, 60), (e) => e === 'write: No space left on device (os error 28)');
    assert.equal(p.files.get('app_data.json'), '{"word_progress":');
    assert.deepEqual(p.bridge.callsOf('write_data_file').map((c) => c.args.filename), [`app_data.json.unreadable-${STAMP}`]);
    p.close();
  });

  test('host: after the first write each change starts from the value written last, without reading', async () => {
    const p = await loadPage({ runtime: 'nativehost', files: { 'app_data.json': '{"kept":[1],"word_progress":{"x":{"lvl":2,"next":5}}}' } });
    await p.window.saveWordProgress('a', 1, 60);
    p.bridge.calls.length = 0;
    await p.window.eval(`saveAnswer({ word: 'b', lvl: 3, next: 90 }, 'a1', 10, { cardIds: ['b'], history: ['b'], ignore: [] })`);
    await p.window.saveDeckOrder({ a1: 0 });
    // The answer sends its two places only; the next write starts from the value with them.
    assert.deepEqual(p.bridge.calls.map((c) => c.cmd), ['change_data_file', 'write_data_file']);
    assert.deepEqual(p.bridge.calls[0].args, { filename: 'app_data.json', changes: [
      { path: ['word_progress', 'b'], value: { lvl: 3, next: 90 } },
      { path: ['fv_session:a1:10:flash'], value: { cardIds: ['b'], history: ['b'], ignore: [] } },
    ] });
    assert.equal(p.bridge.calls[1].args.unchanged, true);
    assert.deepEqual(p.readJSON('app_data.json'), {
      kept: [1],
      word_progress: { x: { lvl: 2, next: 5 }, a: { lvl: 1, next: 60 }, b: { lvl: 3, next: 90 } },
      'fv_session:a1:10:flash': { cardIds: ['b'], history: ['b'], ignore: [] },
      fv_deck_order: { a1: 0 },
    });
    p.close();
  });

  test('host: a file changed or damaged from outside since the last write is read afresh, never overwritten', async () => {
    const outside = [
      ['changed', '{"word_progress":{"x":{"lvl":4,"next":7}},"other":1}',
        { word_progress: { x: { lvl: 4, next: 7 }, b: { lvl: 1, next: 60 } }, other: 1 }],
      ['removed', null, { word_progress: { b: { lvl: 1, next: 60 } } }],
    ];
    for (const [name, text, expected] of outside) {
      const p = await loadPage({ runtime: 'nativehost' });
      await p.window.saveWordProgress('a', 1, 60);
      if (text === null) p.files.delete('app_data.json');
      else p.files.set('app_data.json', text);
      await p.window.saveWordProgress('b', 1, 60);
      assert.deepEqual(p.readJSON('app_data.json'), expected, name);
      p.close();
    }
    const p = await loadPage({ runtime: 'nativehost' });
    await p.window.saveWordProgress('a', 1, 60);
    p.files.set('app_data.json', '{"word_progress":');
    await p.window.saveWordProgress('b', 1, 60);
    assert.equal(p.files.get(`app_data.json.unreadable-${STAMP}`), '{"word_progress":');
    assert.deepEqual(p.readJSON('app_data.json'), { word_progress: { b: { lvl: 1, next: 60 } } });
    p.close();
  });

  test('host: what a caller hands in and later changes, or a failed write, never reaches the file', async () => {
    const p = await loadPage({ runtime: 'nativehost' });
    const record = p.window.eval(`({ cardIds: ['a'], history: [], ignore: [] })`);
    const order = p.window.eval(`({ a1: 0 })`);
    await p.window.saveSession('a1', 10, record, 'flash');
    await p.window.saveDeckOrder(order);
    record.history.push('a');
    order.a1 = 3;
    p.bridge.fail('write_data_file', 'write: No space left on device (os error 28)');
    await assert.rejects(p.window.saveWordProgress('lost', 1, 60));
    p.bridge.fail('write_data_file', null);
    await p.window.saveWordProgress('a', 1, 60);
    assert.deepEqual(p.readJSON('app_data.json'), {
      'fv_session:a1:10:flash': { cardIds: ['a'], history: [], ignore: [] },
      fv_deck_order: { a1: 0 },
      word_progress: { a: { lvl: 1, next: 60 } },
    });
    p.close();
  });

  test('mobile file system: reads and writes use the data directory with utf8', async () => {
    const p = await loadPage({ runtime: 'capacitor' });
    await p.window.saveCustomList(['Olá']);
    await p.window.loadCustomList();
    const ops = p.capacitor.calls.map(({ op, path, directory, encoding }) => ({ op, path, directory, encoding }));
    assert.deepEqual(ops.filter((o) => o.op === 'writeFile').at(-1),
      { op: 'writeFile', path: 'user_custom.json', directory: 'DATA', encoding: 'utf8' });
    assert.deepEqual(ops.at(-1), { op: 'readFile', path: 'user_custom.json', directory: 'DATA', encoding: 'utf8' });
    p.close();
  });
});
