// The deck list in the page: the index build with titles, percentages, rings
// and descriptions; the directory build; moving decks; the description box;
// overlapping builds.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fixturePage, fixtureFetch, defaultDecks, deck } from './helpers/fixtures.mjs';

async function build(p) {
  await p.window.loadDeckList();
  await p.settle();
}

function cards(p) {
  return [...p.$$('#deck-list .deck-card')].map((c) => ({
    id: c.dataset.deckId,
    title: c.querySelector('.deck-title').textContent,
    pct: c.querySelector('.progress-label').textContent,
    dash: c.querySelector('.progress-fg').getAttribute('stroke-dasharray'),
    custom: c.classList.contains('deck-card-custom'),
    arrows: c.querySelectorAll('.sort-btn').length,
    info: !!c.querySelector('.info-btn'),
  }));
}

test('index build: order, titles, percentages, rings, controls', async () => {
  const files = {
    'app_data.json': {
      word_progress: { 'Bom dia': { lvl: 5, next: 1 }, 'Olá': { lvl: 7, next: 1 } },
      word_progress_write: { 'Obrigado': { lvl: 9, next: 1 }, 'Boa noite': { lvl: 9, next: 1 } },
    },
    'user_custom.json': ['Olá', 'Boa noite', 'Fica bem'],
  };
  const p = await fixturePage({ files });
  await build(p);
  assert.deepEqual(cards(p), [
    { id: 'user_custom', title: 'My Words', pct: '33%', dash: '32.1 97.4', custom: true, arrows: 0, info: false },
    { id: 'beta', title: 'Beta', pct: '67%', dash: '65.3 97.4', custom: false, arrows: 2, info: false },
    // 1 of 8: 12.5 rounds up; writing-mode mastery of "Obrigado" doesn't count
    { id: 'alpha', title: 'Alpha', pct: '13%', dash: '12.7 97.4', custom: false, arrows: 2, info: true },
    { id: 'broken', title: 'Broken index', pct: '0%', dash: '0.0 97.4', custom: false, arrows: 2, info: false },
  ]);
  assert.equal(p.$('#decks-title') && p.$('.deck-title[data-deck="alpha"]').closest('.deck-card').querySelector('.info-btn').title, 'Deck info');
  const arrows = [...p.$$('.sort-btn')].map((b) => b.style.opacity);
  assert.deepEqual(arrows, ['1', '1', '1', '1', '1', '0.3'], 'first movable up is lit: the custom card is above it');
  p.close();
});

test('titles and descriptions follow the interface language', async () => {
  const d = defaultDecks();
  d.files.beta._metadata.info = '  ';
  d.files.user_custom._metadata.info = 'Plain text for all';
  const cases = [
    ['en', { alpha: 'Alpha', beta: 'Beta' }, { alpha: true, beta: false, user_custom: true }],
    ['de', { alpha: 'DE Alpha', beta: 'DE Beta' }, { alpha: true, beta: false, user_custom: true }],
    ['it', { alpha: 'DE Alpha', beta: 'DE Beta' }, { alpha: false, beta: false, user_custom: true }],
  ];
  for (const [lang, titles, infos] of cases) {
    const p = await fixturePage({ decks: d, storage: { fv_lang: lang } });
    await build(p);
    const got = Object.fromEntries(cards(p).map((c) => [c.id, c]));
    for (const [id, t] of Object.entries(titles)) assert.equal(got[id].title, t, lang + ' ' + id);
    for (const [id, i] of Object.entries(infos)) assert.equal(got[id].info, i, lang + ' info ' + id);
    p.close();
  }
});

test('a title without titles shows the identifier; a deck with sort 0 leads', async () => {
  const d = defaultDecks();
  d.files.beta._metadata = { sort: 0 };
  d.files.alpha._metadata.sort = undefined;
  const p = await fixturePage({ decks: d });
  await build(p);
  assert.deepEqual(cards(p).map((c) => [c.id, c.title]),
    [['user_custom', 'My Words'], ['beta', 'beta'], ['alpha', 'Alpha'], ['broken', 'Broken index']]);
  p.close();
});

test('moving decks', async () => {
  const p = await fixturePage();
  await build(p);
  const ids = () => cards(p).map((c) => c.id);
  const before = ids();
  const writes = () => p.bridge.callsOf('write_data_file').length + p.bridge.callsOf('change_data_file').length;

  const noops = [['user_custom', -1, 'first card up'], ['broken', 1, 'last card down'], ['nope', 1, 'unknown deck']];
  for (const [id, dir, why] of noops) {
    const w0 = writes();
    await p.window.moveDeck(id, dir);
    await p.settle();
    assert.deepEqual(ids(), before, why);
    assert.equal(writes(), w0, why + ' stores nothing');
  }

  p.$('.deck-card[data-deck-id="beta"] .sort-up').click();
  await p.settle();
  assert.deepEqual(ids(), ['beta', 'user_custom', 'alpha', 'broken']);
  assert.deepEqual(p.readJSON('app_data.json').fv_deck_order, { beta: 0, user_custom: 1, alpha: 2, broken: 3 });
  assert.deepEqual([...p.$$('.sort-btn')].map((b) => b.style.opacity), ['0.3', '1', '1', '1', '1', '0.3']);

  p.$('.deck-card[data-deck-id="alpha"] .sort-down').click();
  await p.settle();
  assert.deepEqual(p.readJSON('app_data.json').fv_deck_order, { beta: 0, user_custom: 1, broken: 2, alpha: 3 });

  await build(p);
  assert.deepEqual(ids(), ['user_custom', 'beta', 'broken', 'alpha'], 'the custom deck goes first again');
  p.close();
});

test('card attributes and routes keep any deck identifier whole', async () => {
  const odd = ['say "hi"', "it's", 'a&b c', 'x#y?z'];
  const d = defaultDecks();
  for (const id of odd) {
    d.index.decks.push({ file: id + '.json', title: id });
    d.files[id] = deck('Odd ' + id, 5, [['Olá', 'Hello']]);
  }
  const p = await fixturePage({ decks: d });
  await build(p);
  for (const id of ['alpha', ...odd]) {
    const card = p.$$('.deck-card').find((c) => c.dataset.deckId === id);
    assert.ok(card, id + ': card');
    const attrs = [...card.querySelectorAll('[data-deck]')].map((el) => el.getAttribute('data-deck'));
    assert.deepEqual(attrs, Array(id === 'alpha' ? 5 : 4).fill(id), id + ': arrows, title, buttons');
    const query = 'deck=' + encodeURIComponent(id);
    card.querySelector('.stats-btn').click();
    assert.equal(p.window.location.hash, '#stats?' + query, id);
    assert.equal(p.window.routeParams().get('deck'), id, id + ': statistics route');
    card.querySelector('.deck-title').click();
    assert.equal(p.window.location.hash, '#trainer?' + query, id);
    assert.equal(p.window.routeParams().get('deck'), id, id + ': trainer route');
    await p.settle();
    await p.go('#decks');
  }
  p.close();
});

test('description box and its Escape binding', async () => {
  const p = await fixturePage();
  await build(p);
  const esc = () => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  const closers = [
    ['close button', () => p.$('.deck-info-close').click()],
    ['click beside the box', () => p.$('.deck-info-overlay').click()],
    ['Escape', esc],
  ];
  for (const [how, close] of closers) {
    p.$('.info-btn').click();
    assert.equal(p.$('.deck-info-content').innerHTML, '<p>About <b>alpha</b></p>', 'description as markup');
    p.$('.deck-info-popup').click();
    assert.ok(p.$('.deck-info-overlay'), 'a click inside stays');
    close();
    assert.equal(p.$('.deck-info-overlay'), null, how);
    assert.equal(p.global('_deckInfoEscHandler'), null, how + ' removes the Escape binding');
  }
  p.window.showDeckInfoPopup('one');
  p.window.showDeckInfoPopup('two');
  assert.equal(p.$$('.deck-info-overlay').length, 1);
  esc();
  assert.equal(p.$('.deck-info-overlay'), null, 'a replacing box closes at the first Escape');
  p.close();
});

test('overlapping builds never double the cards', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const base = fixtureFetch();
  let slow = true;
  const p = await fixturePage({
    fetch: async (href, init) => {
      if (slow && href.endsWith('/data/flashcards/alpha.json')) { slow = false; await gate; }
      return base(href, init);
    },
  });
  const first = p.window.loadDeckList();
  await p.flush();
  const second = p.window.loadDeckList();
  await second;
  release();
  await first;
  await p.settle();
  assert.deepEqual(cards(p).map((c) => c.id), ['user_custom', 'beta', 'alpha', 'broken']);
  p.close();
});

test('directory build when the index is missing', async () => {
  const d = defaultDecks();
  const listing = (body) => new Response(body, { status: 200, headers: { 'Content-Type': 'text/html' } });
  const cases = [
    ['listing with decks',
      () => listing('<a href="./alpha.json">a</a><a href="beta.json">b</a><a href="index.json">i</a><a href="x.txt">x</a><a href="user_custom.json">u</a>'),
      ['user_custom', 'beta', 'alpha'], null],
    ['listing without decks', () => listing('<p>nothing</p>'), [], 'No decks found.'],
    ['listing fails', () => { throw new TypeError('Failed to fetch'); }, [], 'No decks found. Add JSON files to data/flashcards/.'],
  ];
  for (const [name, dir, ids, message] of cases) {
    const base = fixtureFetch({ decks: d });
    const p = await fixturePage({
      fetch: (href, init) => {
        const path = new URL(href).pathname;
        if (path === '/data/flashcards/index.json') return new Response(null, { status: 404 });
        if (path === '/data/flashcards/') return dir();
        return base(href, init);
      },
    });
    await build(p);
    assert.deepEqual(cards(p).map((c) => c.id), ids, name);
    assert.ok(cards(p).every((c) => !c.custom && c.arrows === 2 && !c.info), name + ': plain cards');
    if (message) assert.equal(p.$('.no-decks').textContent, message, name);
    p.close();
  }
});

test('a broken index keeps or empties the list as far as the build got', async () => {
  const cases = [
    ['index is not JSON: the list keeps what it showed', 'not json', 1],
    ['index without decks: the list is emptied', '{"other": []}', 0],
  ];
  for (const [name, body, left] of cases) {
    const base = fixtureFetch();
    const p = await fixturePage({
      fetch: (href, init) => (new URL(href).pathname === '/data/flashcards/index.json'
        ? new Response(body, { status: 200 }) : base(href, init)),
    });
    p.$('#deck-list').innerHTML = '<div class="no-decks">before</div>';
    await assert.rejects(p.window.renderDecksFromIndex(), name);
    assert.equal(p.$$('#deck-list .no-decks').length, left, name);
    p.close();
  }
});
