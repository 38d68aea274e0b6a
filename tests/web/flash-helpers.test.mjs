// Pure helpers of the deck list and the trainer: recording names and their
// digest, escaping, ranking, percentages, the progress ring, the session's
// card choice, the level ladder, the draw and the verb marks.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { loadPage, plain, WEB_ROOT } from './helpers/page.mjs';

const p = await loadPage({ scripts: ['decks', 'trainer'], start: false });
const w = p.window;
test.after(() => p.close());

test('recording names of the bundled examples', () => {
  const cases = [
    ['Água', 'água_3d9c163b74'],
    ['Por favor, mete a carta na caixa do correio.', 'por_favor__mete_a_carta_na_cai_7f1d0a9c85'],
    ['Estou a planear uma viagem de autocarro para o Porto.', 'estou_a_planear_uma_viagem_de__6b2b4aabdf'],
  ];
  for (const [phrase, name] of cases) assert.equal(w.generateCleanFileName(phrase), name, phrase);
});

test('recording names go by 16-bit units without normalisation', () => {
  const digest = (s) => crypto.createHash('md5').update(s, 'utf8').digest('hex').slice(0, 10);
  const cases = [
    // astral character: two underscores, kept when inside
    ['a😀b', 'a__b'],
    // base letter plus combining accent: the letter and one underscore
    ['Cafe\u0301 bom', 'cafe__bom'],
    // precomposed accent stays a letter
    ['Caf\u00e9', 'café'],
    // nothing in the set: the name starts with the digest's underscore
    ['?!', ''],
    // the cut may end in an underscore
    ['abcdefghij abcdefghij abcdefgh xyz', 'abcdefghij_abcdefghij_abcdefgh'],
    ['abcdefghij abcdefghij abcdefg xyz', 'abcdefghij_abcdefghij_abcdefg_'],
  ];
  for (const [phrase, readable] of cases) {
    assert.equal(w.generateCleanFileName(phrase), readable + '_' + digest(phrase), JSON.stringify(phrase));
  }
});

test('md5 matches the reference digest on random strings', () => {
  const pools = [
    'abcXYZ 0123456789',
    'áàâãçéêíóôõúÁÇ€ß',
    'e\u0301a\u0300o\u0303\u0327',        // combining marks
    '😀🐢🗑𝄞\u{10FFFF}',                  // astral characters
    '\u0000\u007f\u0080\u07ff\u0800\uffff',
  ];
  let seed = 12345;
  const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  const fixed = ['', 'a', 'Água', 'x'.repeat(55), 'x'.repeat(56), 'x'.repeat(64), 'ü'.repeat(200)];
  const strings = fixed.slice();
  for (let i = 0; i < 200; i++) {
    const chars = [...pools.join('')];
    let s = '';
    const len = Math.floor(rand() * 90);
    for (let j = 0; j < len; j++) s += chars[Math.floor(rand() * chars.length)];
    strings.push(s);
  }
  for (const s of strings) {
    assert.equal(w.md5(s), crypto.createHash('md5').update(s, 'utf8').digest('hex'), JSON.stringify(s));
  }
});

test('the name helpers load in a bare script context', async () => {
  const vm = await import('node:vm');
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(WEB_ROOT + '/js/trainer.js', 'utf8'), ctx);
  assert.equal(ctx.generateCleanFileName('Água'), 'água_3d9c163b74');
});

test('escapeHtml', () => {
  const cases = [
    ['a < b & "c"', 'a &lt; b &amp; "c"'],
    ['x\u00a0y', 'x&nbsp;y'],
    ["it's > that", "it's &gt; that"],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    ['<script>&amp;', '&lt;script&gt;&amp;amp;'],
  ];
  for (const [input, out] of cases) assert.equal(w.escapeHtml(input), out, String(input));
});

test('escapeAttr also escapes both quotation marks', () => {
  const cases = [
    ['say "hi"', 'say &quot;hi&quot;'],
    ["it's", 'it&#39;s'],
    ['a<b & "c"\u00a0', 'a&lt;b &amp; &quot;c&quot;&nbsp;'],
    [null, ''],
  ];
  for (const [input, out] of cases) assert.equal(w.escapeAttr(input), out, String(input));
});

test('deck ranking with and without a stored order', () => {
  const shipped = [
    ['smalltalk', 1], ['eu_pt_check', 1], ['a1', 3], ['test', 4], ['compras', 5], ['love', 7], ['user_custom', -1],
  ].map(([deckId, sort], _index) => ({ deckId, sort, _index }));
  const withNew = shipped.concat([{ deckId: 'extra', sort: 3, _index: 7 }]);
  const cases = [
    ['no stored order', shipped, {}, true,
      ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love']],
    ['stored order, custom deck stored second still comes first', shipped,
      { smalltalk: 0, user_custom: 1, eu_pt_check: 2, a1: 3, test: 4, compras: 5, love: 6 }, true,
      ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love']],
    ['stored order reversed', shipped,
      { user_custom: 0, love: 1, compras: 2, test: 3, a1: 4, eu_pt_check: 5, smalltalk: 6 }, true,
      ['user_custom', 'love', 'compras', 'test', 'a1', 'eu_pt_check', 'smalltalk']],
    ['new deck with sort 3 joins the stored positions by its sort value', withNew,
      { user_custom: 0, smalltalk: 1, eu_pt_check: 2, a1: 3, test: 4, compras: 5, love: 6 }, true,
      ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'extra', 'test', 'compras', 'love']],
    ['null position falls back to the sort value', shipped,
      { user_custom: 0, love: 0, smalltalk: null }, true,
      ['user_custom', 'love', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras']],
    ['directory build: no custom-first rule', shipped, { smalltalk: 0, user_custom: 2 }, false,
      ['smalltalk', 'eu_pt_check', 'user_custom', 'a1', 'test', 'compras', 'love']],
  ];
  for (const [name, entries, order, customFirst, expected] of cases) {
    const ranked = w.rankDecks(entries, order, customFirst).map((e) => e.deckId);
    assert.deepEqual(plain(ranked), expected, name);
  }
  const sorts = [{ deckId: 'a', sort: 1, _index: 0 }, { deckId: 'b', sort: 0, _index: 1 }, { deckId: 'c', sort: 999, _index: 2 }];
  assert.deepEqual(plain(w.rankDecks(sorts, {}, true).map((e) => e.deckId)), ['b', 'a', 'c']);
});

test('mastered percentage', () => {
  const eight = Object.fromEntries(['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8'].map((k) => [k, { lvl: 0, next: 0 }]));
  const keys = Object.keys(eight);
  const cases = [
    ['1 of 8 at level 5 rounds 12.5 up', keys, eight, { p1: { lvl: 5, next: 1 } }, 13],
    ['level 7 counts as mastered', keys, eight, { p1: { lvl: 7, next: 1 }, p2: { lvl: 4, next: 1 } }, 13],
    ['level 4 does not count', keys, eight, { p1: { lvl: 4, next: 1 } }, 0],
    ['stored record wins over the item level', keys, { ...eight, p1: { lvl: 5 } }, { p1: { lvl: 0, next: 0 } }, 0],
    ['item level counts without a record', keys, { ...eight, p1: { lvl: 6 } }, {}, 13],
    ['no phrases', [], {}, {}, 0],
    ['custom deck: 1 of 3 saved phrases', ['a', 'b', 'c'], {}, { b: { lvl: 5, next: 1 } }, 33],
    ['3 of 8 gives 37.5 rounded up', keys, eight,
      { p1: { lvl: 5 }, p2: { lvl: 5 }, p3: { lvl: 5 } }, 38],
    ['all mastered', ['a', 'b'], {}, { a: { lvl: 5 }, b: { lvl: 9 } }, 100],
  ];
  for (const [name, phrases, items, progress, pct] of cases) {
    assert.equal(w.masteredPercent(phrases, items, progress), pct, name);
  }
});

test('progress ring dash array', () => {
  const cases = [[0, '0.0 97.4'], [50, '48.7 97.4'], [100, '97.4 97.4'], [undefined, '0.0 97.4'], [13, '12.7 97.4']];
  for (const [pct, dash] of cases) assert.equal(w.progressDashArray(pct), dash, String(pct));
});

test('deck titles, sort values and descriptions', () => {
  const meta = { titles: { de: 'Deutsch', en: 'English', fr: '' } };
  const titleCases = [['en', 'English'], ['fr', 'Deutsch'], ['it', 'Deutsch']];
  for (const [lang, t] of titleCases) assert.equal(w.deckTitleFor(meta, lang, 'id'), t, lang);
  assert.equal(w.deckTitleFor({}, 'en', 'the_id'), 'the_id');
  const sortCases = [[{ sort: 0 }, 0], [{ sort: null }, 999], [{}, 999], [{ sort: -1 }, -1]];
  for (const [m, s] of sortCases) assert.equal(w.deckSortValue(m), s, JSON.stringify(m));
  const infoCases = [
    ['<b>x</b>', 'it', '<b>x</b>'],
    [{ de: 'D', en: 'E' }, 'en', 'E'],
    [{ de: 'D' }, 'en', ''],
    [undefined, 'en', ''],
  ];
  for (const [info, lang, out] of infoCases) assert.equal(w.deckDescription(info, lang), out, JSON.stringify(info));
});

test('session choice', () => {
  const items = (pairs) => Object.fromEntries(pairs.map(([k, next]) => [k, { lvl: next ? 1 : 0, next }]));
  const cases = [
    ['never-practised first, in deck order',
      items([['a', 500], ['b', 0], ['c', 100], ['d', 0], ['e', 100]]), 3, null,
      { sessionCards: ['b', 'd', 'c'], history: [], ignore: [] }],
    ['all practised, none due: soonest due fill the session',
      items([['a', 9e9], ['b', 8e9], ['c', 7e9]]), 2, null,
      { sessionCards: ['c', 'b'], history: [], ignore: [] }],
    ['fewer phrases than the count', items([['a', 0], ['b', 0]]), 10, null,
      { sessionCards: ['a', 'b'], history: [], ignore: [] }],
    ['resume prunes cards no longer in the deck', items([['a', 0], ['b', 0], ['c', 0]]), 10,
      { cardIds: ['c', 'gone', 'a'], history: ['gone', 'c'], ignore: ['a'] },
      { sessionCards: ['c', 'a'], history: ['gone', 'c'], ignore: ['a'] }],
    ['record without cardIds starts anew', items([['a', 0], ['b', 0]]), 1, { history: ['a'] },
      { sessionCards: ['a'], history: [], ignore: [] }],
    ['record whose cards all left the deck', items([['a', 0]]), 10, { cardIds: ['x', 'y'], history: [] },
      { sessionCards: [], history: [], ignore: [] }],
  ];
  for (const [name, its, limit, record, expected] of cases) {
    const keys = w.sortByDue(its);
    assert.deepEqual(plain(w.chooseSessionCards(keys, its, limit, record)), expected, name);
  }
});

test('levels and due times after an answer', () => {
  const now = 1_800_000_000;
  const cases = [
    ['right at level 0', 0, true, 1, now + 60],
    ['right at level 4', 4, true, 5, now + 1209600],
    ['right at level 5', 5, true, 6, now + 1209600],
    ['right without a level', undefined, true, 1, now + 60],
    ['wrong at level 4', 4, false, 0, now],
    ['wrong at level 9', 9, false, 0, now],
  ];
  for (const [name, lvl, correct, level, next] of cases) {
    const state = { items: { w: { lvl } }, history: [], ignore: [] };
    const out = w.applyAnswer(state, 'w', correct, now);
    assert.deepEqual(plain(out), { level, next }, name);
    assert.equal(state.items.w.lvl, level, name);
    assert.equal(state.items.w.next, next, name);
  }
});

test('history and ignore after answers', () => {
  const state = { items: {}, history: [], ignore: [] };
  for (const [word, correct] of [['a', false], ['b', false], ['a', false], ['c', false], ['d', false]]) {
    w.applyAnswer(state, word, correct, 0);
  }
  assert.deepEqual(plain(state.ignore), ['a', 'c', 'd'], 'at most three, oldest dropped, repeats kept');
  w.applyAnswer(state, 'c', true, 0);
  w.applyAnswer(state, 'c', true, 0);
  assert.deepEqual(plain(state.ignore), ['a', 'd']);
  assert.deepEqual(plain(state.history), ['c'], 'a phrase stands in history once');
});

test('the draw holds back missed cards', () => {
  const cases = [
    ['only the card not ignored can come', ['a', 'b', 'c'], [], ['a', 'b'], [0, 0.5, 0.99], ['c']],
    ['history cards never come', ['a', 'b', 'c'], ['b'], [], [0, 0.5, 0.99], ['a', 'c']],
    ['all remaining ignored: first remaining in card order', ['a', 'b', 'c'], ['a'], ['c', 'b'], [0, 0.99], ['b']],
    ['four misses in a row: the first may come again', ['a', 'b', 'c', 'd', 'e'], [], ['b', 'c', 'd'], [0, 0.99], ['a', 'e']],
    ['nothing remains', ['a'], ['a'], [], [0.3], [null]],
  ];
  for (const [name, cards, history, ignore, randoms, allowed] of cases) {
    const seen = new Set();
    for (const r of randoms) seen.add(w.drawCard({ sessionCards: cards, history, ignore }, () => r));
    assert.deepEqual([...seen].sort(), allowed.slice().sort(), name);
  }
  // misses of four different cards in a row leave only the last three held back
  const state = { items: {}, sessionCards: ['a', 'b', 'c', 'd', 'e'], history: [], ignore: [] };
  for (const k of ['a', 'b', 'c', 'd']) w.applyAnswer(state, k, false, 0);
  assert.deepEqual(plain(state.ignore), ['b', 'c', 'd']);
  assert.equal(w.drawCard(state, () => 0), 'a');
});

test('progress line counts only cards still in the session', () => {
  const cases = [
    [{ sessionCards: ['a', 'b', 'c'], history: [] }, { done: 0, total: 3 }],
    [{ sessionCards: ['a', 'b', 'c'], history: ['b'] }, { done: 1, total: 3 }],
    [{ sessionCards: ['a', 'c'], history: ['b', 'c'] }, { done: 1, total: 2 }],
    [{ sessionCards: [], history: [] }, { done: 0, total: 0 }],
  ];
  for (const [state, expected] of cases) {
    const out = w.sessionProgress(state);
    assert.deepEqual({ done: out.done, total: out.total }, expected);
  }
});

test('route values', () => {
  const limits = [['10', 10], ['abc', 0], [null, 0], ['12x', 12], ['-3', 0], ['', 0]];
  for (const [v, n] of limits) assert.equal(w.parseLimit(v), n, String(v));
  const modes = [['write', 'write'], ['flash', 'flash'], ['other', 'flash'], [null, 'flash']];
  for (const [v, m] of modes) assert.equal(w.parseMode(v), m, String(v));
});

test('verb marks', async () => {
  const verbs = JSON.parse(fs.readFileSync(WEB_ROOT + '/data/verbs.json', 'utf8')).irregular_verbs;
  w.eval('verbData = ' + JSON.stringify(verbs) + '; verbLookup = buildVerbLookup(verbData);');
  const marks = (html) => {
    const div = w.document.createElement('div');
    div.innerHTML = html;
    return { text: div.textContent, marks: [...div.querySelectorAll('.verb-highlight')].map((s) => [s.textContent, s.dataset.verbIdx]) };
  };
  const idx = (name) => String(verbs.findIndex((v) => v.infinitiv === name));
  const cases = [
    ['Só estou a ver.', [['estou', idx('estar')], ['ver', idx('ver')]]],
    ['Ele foi ao mercado.', [['foi', idx('ser')]]],
    ['Como está?', [['está', idx('estar')]]],
    ['Diz-me a verdade.', []],
    ['"Sou" eu.', []],
    ['ESTOU bem, VOU já!', [['ESTOU', idx('estar')], ['VOU', idx('ir')]]],
    ['Ele disse que e\u0301 assim.', [['disse', idx('dizer')], ['e\u0301', idx('ser')]]],
    ['a < b & c', []],
  ];
  for (const [phrase, expected] of cases) {
    const out = marks(w.highlightVerbs(phrase));
    assert.equal(out.text, phrase, 'no character is lost: ' + phrase);
    assert.deepEqual(out.marks, expected, phrase);
  }
  assert.ok(w.highlightVerbs('Só estou a ver.').endsWith('</span>.'), 'full stop stays outside the mark');
  assert.equal(plain(w.eval('verbLookup.get("foi")')).length, 2, 'shared form lists both verbs');
});
