// The statistics page: counts per level with stored progress laid over the deck,
// the mode tabs, the practice button, the custom deck and overlapping loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, WEB_ROOT } from './helpers/page.mjs';
import { dataFiles, fixtureFetch } from './helpers/fixtures.mjs';

const NOW = Date.parse('2026-03-10T10:00:00Z');
const NOW_S = NOW / 1000;

// Small decks served in place of the shipped ones.
const DECKS = {
  fresh: {
    _metadata: { titles: { en: 'Fresh deck', de: 'Frisches Deck' } },
    items: {
      'Bom dia': { de: 'Guten Morgen', en: 'Good morning', lvl: 0, next: 0 },
      'Obrigado': { de: 'Danke', en: 'Thank you', lvl: 0, next: 0 },
      'Até logo': { de: 'Bis später', en: 'See you later', lvl: 0, next: 0 },
    },
  },
  other: {
    _metadata: { titles: { de: 'Nur Deutsch' } },
    items: {
      'Olá': { de: 'Hallo', en: 'Hello', lvl: 0, next: 0 },
      'Água': { de: 'Wasser', en: 'Water', lvl: 0, next: 0 },
    },
  },
  user_custom: { _metadata: { titles: { en: 'My Words', de: 'Meine Wörter' }, sort: -1 }, items: {} },
};
const INDEX = { decks: [{ file: 'fresh.json', title: 'Fresh' }, { file: 'other.json', title: 'Other' },
  { file: 'user_custom.json', title: 'My Words' }] };

const statsFetch = (answers = {}) => fixtureFetch({ decks: { index: INDEX, files: DECKS }, answers });

async function openStats(hash, { progress = {}, writeProgress, custom, lang = 'en', fetch, now = NOW } = {}) {
  const files = dataFiles({ progress, writeProgress, custom });
  const p = await loadPage({ files, storage: { fv_lang: lang }, fetch: fetch || statsFetch(), now });
  await p.go(hash);
  return p;
}

function summary(p) {
  const box = (cls) => Number(p.$(`.stats-summary .stat-box${cls} b`).textContent);
  return { total: box(':not(.due):not(.learned):not(.learning)'), due: box('.due'),
    learned: box('.learned'), inProgress: box('.learning') };
}

function bars(p) {
  return p.$$('.bar-row').map((row) => ({
    count: Number(row.querySelector('.bar-count').textContent),
    width: row.querySelector('.bar-fill').style.width,
  }));
}

test('counting levels: a table of item maps', async () => {
  const p = await loadPage({ fetch: statsFetch() });
  const count = p.window.countDeckLevels;
  const cases = [
    { name: 'unpractised deck', items: { a: { lvl: 0, next: 0 }, b: {}, c: { lvl: 0, next: 0 } },
      want: { levels: [3, 0, 0, 0, 0, 0], total: 3, due: 3, learned: 0, inProgress: 0 } },
    { name: 'level 7 counts at the top level', items: { a: { lvl: 7, next: NOW_S + 99 } },
      want: { levels: [0, 0, 0, 0, 0, 1], total: 1, due: 0, learned: 1, inProgress: 0 } },
    { name: 'due at exactly now, not one second later',
      items: { a: { lvl: 1, next: NOW_S }, b: { lvl: 2, next: NOW_S + 1 }, c: { lvl: 5, next: NOW_S - 5 } },
      want: { levels: [0, 1, 1, 0, 0, 1], total: 3, due: 2, learned: 1, inProgress: 2 } },
    { name: 'empty deck', items: {}, want: { levels: [0, 0, 0, 0, 0, 0], total: 0, due: 0, learned: 0, inProgress: 0 } },
  ];
  for (const c of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(count(c.items, NOW_S))), c.want, c.name);
  }
  p.close();
});

test('an unpractised deck: everything new and due, only the first bar full', async () => {
  const p = await openStats('#stats?deck=fresh');
  assert.equal(p.$('.stats-header h1').textContent, 'Fresh deck');
  assert.deepEqual(summary(p), { total: 3, due: 3, learned: 0, inProgress: 0 });
  assert.deepEqual(bars(p).map((b) => b.count), [3, 0, 0, 0, 0, 0]);
  assert.deepEqual(bars(p).map((b) => b.width), ['100%', '0%', '0%', '0%', '0%', '0%']);
  assert.deepEqual(p.$$('.bar-label').map((e) => e.textContent),
    ['New', '1 Min', '10 Min', '1 Day', '4 Days', 'Mastered']);
  assert.deepEqual(p.$$('.bar-fill').map((e) => e.style.background),
    ['rgb(207, 216, 220)', 'rgb(255, 171, 145)', 'rgb(255, 224, 130)',
      'rgb(165, 214, 167)', 'rgb(129, 199, 132)', 'rgb(76, 175, 80)']);
  assert.ok(!p.$('#page-stats').classList.contains('hidden'));
  for (const id of ['page-decks', 'page-trainer', 'page-settings']) assert.ok(p.$('#' + id).classList.contains('hidden'), id);
  p.close();
});

test('a bar of 1 in 3 is written unrounded', async () => {
  const p = await openStats('#stats?deck=fresh', { progress: { 'Obrigado': { lvl: 2, next: NOW_S + 600 } } });
  const width = bars(p)[2].width;
  assert.equal(parseFloat(width), (1 / 3) * 100);
  assert.match(width, /^33\.3333333333333\d*%$/);
  assert.deepEqual(summary(p), { total: 3, due: 2, learned: 0, inProgress: 1 });
  p.close();
});

test('stored progress of the chosen mode only: a level 7 in writing mode', async () => {
  const writeProgress = { 'Bom dia': { lvl: 7, next: NOW_S + 1209600 }, 'Obrigado': { lvl: 1, next: NOW_S + 60 } };
  const progress = { 'Até logo': { lvl: 3, next: NOW_S + 86400 } };
  const cases = [
    { mode: 'write', want: { total: 3, due: 1, learned: 1, inProgress: 1 }, counts: [1, 1, 0, 0, 0, 1], active: 1 },
    { mode: 'flash', want: { total: 3, due: 2, learned: 0, inProgress: 1 }, counts: [2, 0, 0, 1, 0, 0], active: 0 },
    { mode: '', want: { total: 3, due: 2, learned: 0, inProgress: 1 }, counts: [2, 0, 0, 1, 0, 0], active: 0 },
    { mode: 'other', want: { total: 3, due: 2, learned: 0, inProgress: 1 }, counts: [2, 0, 0, 1, 0, 0], active: -1 },
  ];
  for (const c of cases) {
    const p = await openStats(`#stats?deck=fresh&mode=${c.mode}`, { progress, writeProgress });
    assert.deepEqual(summary(p), c.want, `mode ${c.mode}`);
    assert.deepEqual(bars(p).map((b) => b.count), c.counts, `mode ${c.mode}`);
    const tabs = p.$$('.stats-mode-tab');
    assert.deepEqual(tabs.map((b) => b.classList.contains('active')), [c.active === 0, c.active === 1], `mode ${c.mode}`);
    assert.deepEqual(tabs.map((b) => b.textContent), ['Flashcards', 'Writing exercise']);
    // the page never writes
    assert.equal(p.bridge.callsOf('write_data_file').length, 0);
    p.close();
  }
});

test('tabs, practice button and back button open their routes; mode passes on unchanged', async () => {
  const cases = [
    { hash: '#stats?deck=fresh', click: '.stats-mode-tab:nth-child(2)', want: '#stats?deck=fresh&mode=write' },
    { hash: '#stats?deck=fresh&mode=write', click: '.stats-mode-tab:nth-child(1)', want: '#stats?deck=fresh&mode=flash' },
    { hash: '#stats?deck=fresh&mode=write', click: '.train-link', want: '#trainer?deck=fresh&mode=write' },
    { hash: '#stats?deck=fresh&mode=other', click: '.train-link', want: '#trainer?deck=fresh&mode=other' },
    { hash: '#stats?deck=fresh', click: '.train-link', want: '#trainer?deck=fresh&mode=flash' },
  ];
  for (const c of cases) {
    const p = await openStats(c.hash);
    const seen = [];
    p.window.navigate = (route) => seen.push('#' + route);
    await p.click(c.click);
    assert.deepEqual(seen, [c.want], `${c.hash} ${c.click}`);
    p.close();
  }
  const p = await openStats('#stats?deck=fresh');
  await p.click('.stats-header .back-btn');
  assert.ok(!p.$('#page-decks').classList.contains('hidden'), 'the back button shows the deck list');
  p.close();
});

test('a deck identifier from the address never becomes script', async () => {
  const evil = "fresh');window.__pwned=1;('";
  const fetch = statsFetch({ [evil]: () => Response.json(DECKS.fresh) });
  const p = await openStats(`#stats?deck=${encodeURIComponent(evil)}`, { fetch });
  assert.equal(summary(p).total, 3);
  const seen = [];
  p.window.navigate = (route) => seen.push(route);
  for (const sel of ['.stats-mode-tab:nth-child(1)', '.stats-mode-tab:nth-child(2)', '.train-link']) await p.click(sel);
  const id = encodeURIComponent(evil);
  assert.deepEqual(seen, [`stats?deck=${id}&mode=flash`, `stats?deck=${id}&mode=write`, `trainer?deck=${id}&mode=flash`]);
  assert.equal(p.window.__pwned, undefined);
  p.close();
});

test('a failed load shows the error and a back button; no deck shows the deck list', async () => {
  const cases = [
    { name: 'missing deck', hash: '#stats?deck=nope' },
    { name: 'invalid JSON', hash: '#stats?deck=broken',
      fetch: statsFetch({ broken: () => new Response('{not json', { status: 200 }) }) },
    { name: 'server error', hash: '#stats?deck=err', fetch: statsFetch({ err: () => new Response('{}', { status: 500 }) }) },
  ];
  for (const c of cases) {
    const p = await openStats(c.hash, { fetch: c.fetch });
    assert.equal(p.$('#stats-content .no-decks').firstChild.textContent.trim(), 'Error loading.', c.name);
    assert.equal(p.$('#stats-content .no-decks .session-btn').textContent, 'Back', c.name);
    assert.equal(p.$('.stats-container'), null, c.name);
    await p.click('#stats-content .session-btn');
    assert.ok(!p.$('#page-decks').classList.contains('hidden'), c.name);
    p.close();
  }
  const p = await openStats('#stats?mode=write');
  assert.ok(!p.$('#page-decks').classList.contains('hidden'));
  assert.ok(p.$('#page-stats').classList.contains('hidden'));
  p.close();
});

test('the custom deck counts its saved phrases found in decks, not the gone one', async () => {
  const custom = ['Água', 'Já não existe', 'Bom dia', 'Obrigado'];
  const p = await openStats('#stats?deck=user_custom&mode=write', {
    custom, writeProgress: { 'Água': { lvl: 5, next: NOW_S + 1209600 } },
  });
  assert.equal(p.$('.stats-header h1').textContent, 'My Words');
  assert.deepEqual(summary(p), { total: 3, due: 2, learned: 1, inProgress: 0 });
  p.close();
  const empty = await openStats('#stats?deck=user_custom');
  assert.deepEqual(summary(empty), { total: 0, due: 0, learned: 0, inProgress: 0 });
  assert.deepEqual(bars(empty).map((b) => b.width), ['0%', '0%', '0%', '0%', '0%', '0%']);
  empty.close();
});

test('overlapping loads: the latest request wins even when it finishes first', async () => {
  let releaseSlow;
  const slowGate = new Promise((r) => { releaseSlow = r; });
  const fetch = statsFetch({
    fresh: async () => { await slowGate; return Response.json(DECKS.fresh); },
  });
  const p = await openStats('#stats?deck=other', { fetch });
  await p.go('#stats?deck=fresh&mode=flash');
  assert.equal(p.$('#stats-content .no-decks').textContent, 'Loading statistics\u2026', 'the first load waits');
  await p.go('#stats?deck=other&mode=write');
  assert.equal(p.$('.stats-mode-tab.active').textContent, 'Writing exercise');
  releaseSlow();
  await p.settle();
  assert.equal(p.$('.stats-header h1').textContent, 'Nur Deutsch');
  assert.equal(p.$('.stats-mode-tab.active').textContent, 'Writing exercise');
  p.close();
});

test('labels follow the interface language', async () => {
  const p = await openStats('#stats?deck=fresh', { lang: 'de' });
  assert.deepEqual([...p.window.getLevelLabels()], ['Neu', '1 Min', '10 Min', '1 Tag', '4 Tage', 'Sicher']);
  assert.equal(p.$('.stats-header h1').textContent, 'Frisches Deck');
  assert.equal(p.$('.bar-label').textContent, 'Neu');
  p.close();
});

// The shipped check deck carries one phrase whose first due time lies in the future.
const CHECK_DECK = path.join(WEB_ROOT, 'data', 'flashcards', 'eu_pt_check.json');
test('eu_pt_check: 19 of 20 due until its one future due time, 20 from then', { skip: !fs.existsSync(CHECK_DECK) }, async () => {
  const deck = JSON.parse(fs.readFileSync(CHECK_DECK, 'utf8'));
  const future = Object.values(deck.items).map((i) => i.next).filter((n) => n > 0);
  assert.equal(future.length, 1, 'one phrase carries a due time');
  const at = future[0];
  const cases = [
    { name: 'a second before', now: (at - 1) * 1000, due: 19 },
    { name: 'at that second', now: at * 1000, due: 20 },
    { name: 'afterwards', now: (at + 3600) * 1000, due: 20 },
  ];
  for (const c of cases) {
    const p = await openStats('#stats?deck=eu_pt_check', { fetch: () => undefined, now: c.now });
    assert.deepEqual(summary(p), { total: 20, due: c.due, learned: 0, inProgress: 0 }, c.name);
    p.close();
  }
});
