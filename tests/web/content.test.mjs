// The shipped content: deck index and deck files, the verb table, the phrase
// recordings (named by the page's own naming function), the interface sounds,
// the fonts and the application icons.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const WEB = path.join(ROOT, 'web');
const DECKS = path.join(WEB, 'data/flashcards');
const AUDIO = path.join(WEB, 'data/audio');
const LANGS = ['de', 'en', 'fr', 'it'];
const RECORDED = ['smalltalk', 'eu_pt_check', 'a1'];

const readJSON = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const deck = (id) => readJSON(path.join(DECKS, id + '.json'));
const phrasesOf = (id) => Object.keys(deck(id).items);

// file, index title, titles (en, de, fr, it), sort, items, stats, info
const SHIPPED = [
  ['smalltalk.json', 'Smalltalk Phrasen', ['Small talk Phrases', 'Smalltalk Phrasen', 'Phrases de conversation', 'Frasi da conversazione'], 1, 50, 'filled', false],
  ['eu_pt_check.json', 'Eu/PT Test', ['EU/PT Check', 'Eu/PT Test', 'EU/PT Test', 'EU/PT Testi'], 1, 20, 'filled', false],
  ['a1.json', 'A1 Wortschatz (Erweitert)', ['A1 Vocabulary (Extended)', 'A1 Wortschatz (Erweitert)', 'Vocabulaire A1 (Étendu)', 'Vocabolario A1 (Esteso)'], 3, 200, 'filled', false],
  ['test.json', 'test', ['Test', 'Test', 'Test', 'Test'], 4, 2, 'filled', false],
  ['compras.json', 'Einkaufen / Compras', ['Shopping in Portugal', 'Einkaufen in Portugal', 'Faire les courses au Portugal', 'Fare la spesa in Portogallo'], 5, 51, 'empty', true],
  ['love.json', 'Liebe & Beziehungen', ['Love & Relationships', 'Liebe & Beziehungen', 'Amour & Relations', 'Amore & Relazioni'], 7, 58, 'empty', true],
  ['user_custom.json', 'My Words', ['My Words', 'Meine Wörter', 'Mes Mots', 'Le Mie Parole'], -1, 0, 'absent', false],
];

// The page's naming function, from the page script itself.
function pageNaming() {
  const noop = () => {};
  const el = { addEventListener: noop, removeEventListener: noop, classList: { add: noop, remove: noop } };
  const sandbox = {
    console, setTimeout, clearTimeout, URL, Promise, navigator: {}, location: { hash: '' },
    addEventListener: noop, removeEventListener: noop, Audio: function Audio() {},
    localStorage: { getItem: () => null, setItem: noop, removeItem: noop },
    fetch: () => Promise.reject(new Error('offline')),
    document: { addEventListener: noop, getElementById: () => null, querySelector: () => null,
      querySelectorAll: () => [], createElement: () => el, body: el, documentElement: el },
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(fs.readFileSync(path.join(WEB, 'js/trainer.js'), 'utf8'), sandbox);
  return sandbox.generateCleanFileName;
}

test('the deck index lists the shipped decks in order with their index titles', () => {
  const index = readJSON(path.join(DECKS, 'index.json'));
  assert.deepEqual(index, { decks: SHIPPED.map(([file, title]) => ({ file, title })) });
});

test('every deck file matches its catalogue entry', async (t) => {
  for (const [file, , titles, sort, count, stats, info] of SHIPPED) {
    await t.test(file, () => {
      const d = readJSON(path.join(DECKS, file));
      const m = d._metadata;
      const items = Object.values(d.items);
      assert.deepEqual(m.titles, { en: titles[0], de: titles[1], fr: titles[2], it: titles[3] });
      assert.equal(m.sort, sort);
      assert.equal(items.length, count);
      assert.deepEqual(m.languages, LANGS);
      if (m.last_opened !== undefined) assert.match(m.last_opened, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      if (stats === 'filled') {
        assert.deepEqual(m.stats, {
          total_phrases: count,
          learned_count: items.filter((i) => i.lvl >= 5).length,
          total_levels_sum: items.reduce((s, i) => s + i.lvl, 0),
        });
      } else if (stats === 'empty') {
        assert.deepEqual(m.stats, {});
      } else {
        assert.equal('stats' in m, false);
      }
      if (info) {
        assert.deepEqual(Object.keys(m.info).sort(), LANGS);
        for (const lang of LANGS) assert.match(m.info[lang], /^<p>.+<\/p>$/s, lang);
      } else {
        assert.equal('info' in m, false);
      }
      for (const [phrase, item] of Object.entries(d.items)) {
        assert.equal(phrase, phrase.trim(), `${phrase}: stray white space`);
        assert.equal(phrase, phrase.normalize('NFC'), `${phrase}: not composed`);
        assert.deepEqual(Object.keys(item).sort(), [...LANGS, 'lvl', 'next'].sort(), phrase);
        for (const lang of LANGS) assert.ok(item[lang].trim().length > 0, `${phrase}: empty ${lang}`);
        assert.equal(item.lvl, 0, phrase);
        assert.ok(Number.isInteger(item.next), phrase);
      }
    });
  }
});

test('exactly one shipped item is due later: an eu_pt_check phrase in 2026', () => {
  const due = [];
  for (const [file] of SHIPPED) {
    const id = file.replace(/\.json$/, '');
    for (const [phrase, item] of Object.entries(deck(id).items)) {
      if (item.next !== 0) due.push({ id, phrase, year: new Date(item.next * 1000).getUTCFullYear() });
    }
  }
  assert.equal(due.length, 1, JSON.stringify(due));
  assert.equal(due[0].id, 'eu_pt_check');
  assert.equal(due[0].year, 2026);
});

test('decks share phrases only where intended', () => {
  const shared = (a, b) => phrasesOf(a).filter((p) => phrasesOf(b).includes(p));
  assert.equal(shared('smalltalk', 'compras').length, 3);
  assert.ok(shared('smalltalk', 'compras').includes('Só estou a ver.'));
  for (const [a, b] of [['smalltalk', 'eu_pt_check'], ['smalltalk', 'a1'], ['eu_pt_check', 'a1']]) {
    assert.deepEqual(shared(a, b), [], `${a} and ${b}`);
  }
});

test('the phrases the page relies on stand in the decks', () => {
  const where = [
    ['Água', 'a1'],
    ['Por favor, mete a carta na caixa do correio.', 'eu_pt_check'],
    ['Estou a planear uma viagem de autocarro para o Porto.', 'eu_pt_check'],
    ['Só estou a ver.', 'compras'],
  ];
  for (const [phrase, id] of where) assert.ok(phrasesOf(id).includes(phrase), `${phrase} in ${id}`);
  const all = SHIPPED.flatMap(([file]) => phrasesOf(file.replace(/\.json$/, '')));
  assert.ok(all.some((p) => /\bfoi\b/i.test(p)), 'a phrase with "foi"');
  assert.ok(all.filter((p) => /\p{L}-(me|te|se|nos|lhe|o|a)\b/u.test(p)).length >= 5, 'hyphenated verb and pronoun');
});

test('the verb table holds the ten irregular verbs exactly', () => {
  const P = ['eu', 'tu', 'ele_ela_voce', 'nos', 'voces_eles_elas'];
  const rows = [
    ['ser', 'sou és é somos são', 'fui foste foi fomos foram', 'sein (dauerhaft)', 'to be (permanent)', 'être (permanent)', 'essere (permanente)'],
    ['estar', 'estou estás está estamos estão', 'estive estiveste esteve estivemos estiveram', 'sein (vorübergehend/Ort)', 'to be (temporary/location)', 'être (temporaire/lieu)', 'essere (temporaneo/luogo)'],
    ['ter', 'tenho tens tem temos têm', 'tive tiveste teve tivemos tiveram', 'haben', 'to have', 'avoir', 'avere'],
    ['fazer', 'faço fazes faz fazemos fazem', 'fiz fizeste fez fizemos fizeram', 'machen / tun', 'to do / make', 'faire', 'fare'],
    ['ir', 'vou vais vai vamos vão', 'fui foste foi fomos foram', 'gehen / fahren', 'to go', 'aller', 'andare'],
    ['poder', 'posso podes pode podemos podem', 'pude pudeste pôde pudemos puderam', 'können / dürfen', 'to be able to / can', 'pouvoir', 'potere'],
    ['dizer', 'digo dizes diz dizemos dizem', 'disse disseste disse dissemos disseram', 'sagen', 'to say / tell', 'dire', 'dire'],
    ['querer', 'quero queres quer queremos querem', 'quis quiseste quis quisemos quiseram', 'wollen', 'to want', 'vouloir', 'volere'],
    ['trazer', 'trago trazes traz trazemos trazem', 'trouxe trouxeste trouxe trouxemos trouxeram', 'bringen', 'to bring', 'apporter', 'portare'],
    ['ver', 'vejo vês vê vemos veem', 'vi viste viu vimos viram', 'sehen', 'to see', 'voir', 'vedere'],
  ];
  const forms = (s) => Object.fromEntries(s.split(' ').map((f, i) => [P[i], f]));
  const expected = rows.map(([infinitiv, present, preterito, de, en, fr, it]) => ({
    infinitiv, translations: { de, en, fr, it }, present: forms(present), preterito: forms(preterito),
  }));
  const actual = readJSON(path.join(WEB, 'data/verbs.json'));
  assert.deepEqual(actual, { irregular_verbs: expected });
  for (const v of actual.irregular_verbs) assert.deepEqual(Object.keys(v.present), P, v.infinitiv);
});

test('the decks use plenty of the verb forms', () => {
  const table = readJSON(path.join(WEB, 'data/verbs.json')).irregular_verbs;
  const known = new Set(table.flatMap((v) => [v.infinitiv, ...Object.values(v.present), ...Object.values(v.preterito)]));
  const words = SHIPPED.flatMap(([file]) => phrasesOf(file.replace(/\.json$/, '')))
    .flatMap((p) => p.toLowerCase().split(/[\s.,!?;:]+/));
  const used = new Set(words.filter((w) => known.has(w)));
  assert.ok(used.size >= 40, `only ${used.size} distinct forms: ${[...used].join(' ')}`);
  for (const v of table) {
    const own = [v.infinitiv, ...Object.values(v.present), ...Object.values(v.preterito)];
    assert.ok(own.some((f) => used.has(f)), `no form of ${v.infinitiv}`);
  }
});

test('every recorded phrase has its recording and every recording a phrase', (t) => {
  const name = pageNaming();
  const expected = new Set(RECORDED.flatMap(phrasesOf).map((p) => name(p) + '.mp3'));
  const onDisk = fs.readdirSync(AUDIO);
  assert.equal(expected.size, 270);
  assert.deepEqual([...onDisk].sort(), [...expected].sort());
  for (const f of onDisk) assert.equal(f, f.normalize('NFC'), `${f} is not composed`);
  // The names as the page's naming rule gives them for phrases it ships.
  for (const f of ['água_3d9c163b74.mp3', 'por_favor__mete_a_carta_na_cai_7f1d0a9c85.mp3',
    'estou_a_planear_uma_viagem_de__6b2b4aabdf.mp3']) {
    assert.ok(onDisk.includes(f), f);
  }
  const accented = onDisk.filter((f) => /[^a-z0-9_.]/.test(f)).length;
  t.diagnostic(`${onDisk.length} recordings, ${accented} names with accented letters`);
});

test('compras, love and test phrases outside the recorded decks have no recording', () => {
  const name = pageNaming();
  const recorded = new Set(RECORDED.flatMap(phrasesOf));
  const unrecorded = ['compras', 'love', 'test'].flatMap(phrasesOf).filter((p) => !recorded.has(p));
  assert.ok(unrecorded.length > 100);
  for (const p of unrecorded) assert.equal(fs.existsSync(path.join(AUDIO, name(p) + '.mp3')), false, p);
});

// Duration in seconds of each file, read by soxi in one call.
function durations(files) {
  const out = execFileSync('soxi', ['-D', ...files], { encoding: 'utf8' });
  return out.trim().split('\n').slice(0, files.length).map(Number);
}

test('every recording decodes as mono speech of a sensible length', (t) => {
  const files = fs.readdirSync(AUDIO).map((f) => path.join(AUDIO, f));
  const secs = durations(files);
  files.forEach((f, i) => assert.ok(secs[i] > 0.3 && secs[i] < 12, `${path.basename(f)}: ${secs[i]} s`));
  // Decode every frame: one sox run over all files, which stops at a broken one;
  // the decoded length must be the sum of the lengths the headers promise, less
  // the encoder's padding (a few tens of milliseconds per file).
  const run = spawnSync('sox', [...files, '-n', 'stat'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const decoded = Number(/Length \(seconds\):\s*([\d.]+)/.exec(run.stderr)[1]);
  const total = secs.reduce((a, b) => a + b, 0);
  assert.ok(Math.abs(decoded - total) < 0.1 * files.length, `decoded ${decoded} s of ${total} s`);
  const channels = execFileSync('soxi', ['-c', ...files], { encoding: 'utf8' }).trim().split('\n');
  assert.ok(channels.slice(0, files.length).every((c) => c === '1'), 'mono');
  t.diagnostic(`durations ${Math.min(...secs).toFixed(2)} s to ${Math.max(...secs).toFixed(2)} s`);
});

test('the interface sounds are short and distinct, the finish cue the longest', () => {
  const names = ['correct', 'wrong', 'finish'];
  const files = names.map((n) => path.join(WEB, 'sounds', n + '.wav'));
  const [correct, wrong, finish] = durations(files);
  for (const [n, s] of [['correct', correct], ['wrong', wrong], ['finish', finish]]) {
    assert.ok(s > 0.1 && s < 1, `${n}: ${s} s`);
  }
  assert.ok(finish > correct && finish > wrong);
  const bytes = files.map((f) => fs.readFileSync(f));
  assert.equal(new Set(bytes.map((b) => b.toString('base64'))).size, 3);
  for (const b of bytes) assert.equal(b.subarray(0, 4).toString('latin1'), 'RIFF');
});

test('the fonts folder holds exactly the four WOFF2 faces', () => {
  const faces = ['Bold', 'Medium', 'Regular', 'SemiBold'].map((w) => `Inter18pt-${w}.woff2`);
  assert.deepEqual(fs.readdirSync(path.join(WEB, 'fonts')).sort(), faces);
  for (const f of faces) {
    assert.equal(fs.readFileSync(path.join(WEB, 'fonts', f)).subarray(0, 4).toString('latin1'), 'wOF2', f);
  }
});

test('the application icons have their sizes and formats', () => {
  const icons = path.join(ROOT, 'icons');
  const png = (f) => {
    const b = fs.readFileSync(path.join(icons, f));
    assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', f);
    return [b.readUInt32BE(16), b.readUInt32BE(20), b[25]];
  };
  // width, height, colour type 6 (RGBA)
  for (const [f, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
    assert.deepEqual(png(f), [size, size, 6], f);
  }
  assert.equal(fs.readFileSync(path.join(icons, 'icon.icns')).subarray(0, 4).toString('latin1'), 'icns');
  const ico = fs.readFileSync(path.join(icons, 'icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  assert.ok(ico.readUInt16LE(4) >= 3, 'several sizes in the .ico');
});

// A brace lost in the style sheet folds every later rule into the one left
// open, and the browser drops them without a word: whole screens lose their look.
test('the style sheet closes every block it opens', () => {
  const css = fs.readFileSync(path.join(WEB, 'scss/main.css'), 'utf8')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'/g, '""');
  let depth = 0;
  const lines = css.split('\n');
  lines.forEach((line, i) => {
    for (const c of line) {
      if (c === '{') depth++;
      if (c === '}') depth--;
      assert.ok(depth >= 0, `a block closed that was never opened, line ${i + 1}`);
    }
  });
  assert.equal(depth, 0, 'a block is left open');
});
