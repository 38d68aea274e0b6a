// Deck list: builds one card per deck from the deck index (or, in a
// development server, from a directory listing), with the mastered
// percentage, sort arrows, description box and statistics button.
// Also home of the deck loader that the trainer and the statistics page use,
// and of escapeHtml and escapeAttr, which every page uses for outside text.
// Keeps nothing between builds; the trainer lives in trainer.js.

'use strict';

// ---- Constants and module state -------------------------------------------

const DECK_INDEX_PATH = 'data/flashcards/index.json';
const DECK_DIR = 'data/flashcards/';
const CUSTOM_DECK_ID = 'user_custom';
const DEFAULT_DECK_SORT = 999;
const MASTERED_LEVEL = 5;
const RING_RADIUS = 15.5;

// Every build takes a number; a build that is no longer the newest draws
// nothing, so overlapping builds never show doubled cards.
let _deckBuildSeq = 0;
// The Escape handler of the open description box, or null.
let _deckInfoEscHandler = null;

// ---- Pure helpers ---------------------------------------------------------

function escapeHtml(str) {
  if (str === null || str === undefined) return '';
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00A0/g, '&nbsp;');
}

// A value for an attribute in quotes: escapeHtml leaves quotation marks as they
// are, so a deck identifier or a tooltip holding one would end the attribute.
function escapeAttr(str) {
  return escapeHtml(str).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function hasOwn(obj, key) {
  return !!obj && Object.prototype.hasOwnProperty.call(obj, key);
}

function deckIdFromFile(file) {
  return String(file).replace(/\.json$/, '');
}

function deckTitleFor(meta, lang, fallback) {
  const titles = (meta && meta.titles) || {};
  return titles[lang] || titles.de || fallback;
}

function deckSortValue(meta) {
  return meta && meta.sort !== undefined && meta.sort !== null ? meta.sort : DEFAULT_DECK_SORT;
}

function deckDescription(info, lang) {
  if (typeof info === 'string') return info;
  if (info && typeof info === 'object') return info[lang] || '';
  return '';
}

// Level of a phrase for the deck list: the stored flash record wins over the
// item's own starting level.
function phraseLevel(phrase, items, progress) {
  const rec = hasOwn(progress, phrase) ? progress[phrase] : null;
  if (rec && rec.lvl !== undefined && rec.lvl !== null) return Number(rec.lvl) || 0;
  const item = hasOwn(items, phrase) ? items[phrase] : null;
  return item && item.lvl ? Number(item.lvl) || 0 : 0;
}

function masteredCount(phrases, items, progress) {
  let mastered = 0;
  for (const p of phrases) {
    if (phraseLevel(p, items, progress) >= MASTERED_LEVEL) mastered++;
  }
  return mastered;
}

// Whole percentage of mastered phrases, halves rounded up, in integer
// arithmetic so 1 of 8 reads 13 and never 12 through a rounding error.
function masteredPercent(phrases, items, progress) {
  const total = phrases.length;
  if (total === 0) return 0;
  return Math.floor((masteredCount(phrases, items, progress) * 200 + total) / (2 * total));
}

// The phrases due now in one mode, split into those practised before (a
// stored record) and those never practised. A phrase's due time is its
// stored record's when it has one, else its item's, as the statistics page
// counts it, so the two parts always add up to that page's due figure.
function dueSplit(phrases, items, progress, now) {
  let review = 0, fresh = 0;
  for (const p of phrases) {
    const rec = hasOwn(progress, p) && progress[p] ? progress[p] : null;
    const item = hasOwn(items, p) ? items[p] : null;
    const next = Number(rec ? rec.next : item && item.next) || 0;
    if (next > now) continue;
    if (rec) review++;
    else fresh++;
  }
  return { review, fresh, due: review + fresh };
}

// The custom deck's items from the other decks' item maps, in index order:
// each saved phrase with a shallow copy of its item from the first deck that
// has it; a phrase no deck has is left out.
function customItemsFrom(customKeys, deckItemMaps) {
  const result = {};
  for (const items of deckItemMaps) {
    for (const key of customKeys) {
      if (hasOwn(items, key) && !hasOwn(result, key)) result[key] = Object.assign({}, items[key]);
    }
  }
  return result;
}

// A text with its {name} placeholders filled in; an unknown name stays.
function fillText(text, values) {
  return String(text).replace(/\{(\w+)\}/g, (m, k) => (hasOwn(values, k) ? String(values[k]) : m));
}

function progressDashArray(pct) {
  const circumference = 2 * Math.PI * RING_RADIUS;
  const dash = ((Number(pct) || 0) / 100) * circumference;
  return dash.toFixed(1) + ' ' + circumference.toFixed(1);
}

// Ranked copy of the entries. With a stored order its positions and the sort
// values share one scale; the custom deck goes first when customFirst.
function rankDecks(entries, order, customFirst) {
  const hasOrder = order && Object.keys(order).length > 0;
  const rank = (e) => {
    if (hasOrder && order[e.deckId] !== undefined && order[e.deckId] !== null) return Number(order[e.deckId]);
    return e.sort;
  };
  return entries.slice().sort((a, b) => {
    if (hasOrder && customFirst) {
      const ac = a.deckId === CUSTOM_DECK_ID, bc = b.deckId === CUSTOM_DECK_ID;
      if (ac !== bc) return ac ? -1 : 1;
    }
    const d = rank(a) - rank(b);
    return d !== 0 ? d : a._index - b._index;
  });
}

// ---- Loading decks --------------------------------------------------------
// The one way into the deck files, shared by the deck list, the trainer and
// the statistics page.

function deckFilePath(deckId) {
  return DECK_DIR + deckId + '.json';
}

// The deck index's entries; throws when the index is not JSON.
async function fetchDeckIndex() {
  const res = await fetch(DECK_INDEX_PATH);
  return JSON.parse(await res.text()).decks;
}

// A deck file's metadata and item map (`items`, or the whole file when it has
// none); null when the file can't be fetched or answers with an unsuccessful
// status. A file that isn't JSON throws.
async function fetchDeckFile(deckId) {
  let text;
  try {
    const res = await fetch(deckFilePath(deckId));
    if (!res.ok) return null;
    text = await res.text();
  } catch (e) {
    return null;
  }
  const data = JSON.parse(text);
  return { metadata: (data && data._metadata) || {}, items: data && data.items ? data.items : data };
}

// A deck for practice or statistics: its items with the stored progress of
// the mode laid over them, its metadata and its title in the interface
// language. The custom deck's items are the saved phrases as the other decks
// hold them. Fails when the deck file can't be fetched or read.
async function loadDeckData(deckId, mode) {
  const deck = await fetchDeckFile(deckId);
  if (!deck) throw new Error('deck ' + deckId + ' could not be fetched');
  const metadata = deck.metadata;
  let items = deck.items;
  if (deckId === CUSTOM_DECK_ID) {
    const list = await loadCustomList();
    items = await buildCustomItems(Array.isArray(list) ? list : []);
  }
  const progress = (await loadAllWordProgress(mode)) || {};
  // The stored records as read, so an answer can be taken back to exactly them.
  const stored = {};
  for (const key of Object.keys(items)) {
    if (hasOwn(progress, key) && progress[key]) {
      items[key] = Object.assign({}, items[key], { lvl: progress[key].lvl, next: progress[key].next });
      stored[key] = Object.assign({}, progress[key]);
    }
  }
  return { items, metadata, title: deckTitleFor(metadata, getLang(), deckId), stored };
}

// The custom deck's items: each saved phrase with a shallow copy of its item
// from the first deck of the index that has it, deck by deck; a phrase no
// deck has is left out. A deck that can't be fetched is passed over; any
// other failure gives no items.
async function buildCustomItems(customKeys) {
  if (!customKeys || customKeys.length === 0) return {};
  try {
    const maps = [];
    for (const entry of await fetchDeckIndex()) {
      const deckId = deckIdFromFile(entry.file);
      if (deckId === CUSTOM_DECK_ID) continue;
      const deck = await fetchDeckFile(deckId);
      if (deck) maps.push(deck.items);
    }
    return customItemsFrom(customKeys, maps);
  } catch (e) {
    return {};
  }
}

// ---- Building the list ----------------------------------------------------

function showDecks() {
  showPage('page-decks');
  document.getElementById('decks-title').textContent = __('page.decks.title');
  showRestoredNote();
  loadDeckList().catch((e) => console.error('loadDeckList failed:', e));
}

async function loadDeckList() {
  const build = ++_deckBuildSeq;
  let res = null;
  try {
    res = await fetch(DECK_INDEX_PATH);
  } catch {
    // no index: the directory listing below
  }
  if (res && res.ok) return renderDecksFromIndex(build);
  return renderDecksFromGlob(build);
}

// One deck's entry; never fails: a deck that can't be read gets the
// fallback entry so its card still shows.
async function makeDeckEntry(deckId, fallbackTitle, index, ctx) {
  const fallback = {
    deckId, title: fallbackTitle || deckId, sort: DEFAULT_DECK_SORT, pct: 0,
    isCustom: false, info: '', _index: index,
  };
  try {
    const deck = await fetchDeckFile(deckId);
    if (!deck) return fallback;
    const meta = deck.metadata;
    const items = deck.items;
    const lang = getLang();
    const isCustom = ctx.customAware && deckId === CUSTOM_DECK_ID;
    const phrases = isCustom ? (ctx.customList || []) : Object.keys(items || {});
    const progress = await loadAllWordProgress();
    const ownItems = isCustom ? {} : items;
    return {
      deckId,
      title: deckTitleFor(meta, lang, deckId),
      sort: deckSortValue(meta),
      pct: masteredPercent(phrases, ownItems, progress),
      counts: Object.assign(dueSplit(phrases, ownItems, progress, Math.floor(Date.now() / 1000)),
        { mastered: masteredCount(phrases, ownItems, progress), total: phrases.length }),
      isCustom,
      info: ctx.withInfo ? deckDescription(meta.info, lang) : '',
      _index: index,
      _items: isCustom ? null : items,
      _progress: progress,
    };
  } catch (e) {
    return fallback;
  }
}

async function renderDecksFromIndex(build) {
  if (build === undefined) build = ++_deckBuildSeq;
  const current = () => build === _deckBuildSeq;
  const decks = await fetchDeckIndex();
  const list = document.getElementById('deck-list');
  if (!current()) return;
  list.innerHTML = '';
  const customList = await loadCustomList();
  const ctx = { customAware: true, withInfo: true, customList: Array.isArray(customList) ? customList : [] };
  const entries = await Promise.all(decks.map((d, i) => {
    const deckId = deckIdFromFile(d.file);
    return makeDeckEntry(deckId, d.title, i, ctx);
  }));
  countCustomDeckDue(entries, ctx.customList);
  const order = await loadDeckOrder();
  if (!current()) return;
  list.innerHTML = '';
  for (const e of rankDecks(entries, order, true)) {
    appendDeckCard(list, e.deckId, e.title, e.pct, e.isCustom, e.info, e.counts);
  }
  updateArrowStates();
}

// The custom deck's due phrases are counted over its phrases as the other
// decks hold them (their due times included), as the statistics page and the
// trainer see the deck; its percentage stays over the saved list.
function countCustomDeckDue(entries, customList) {
  const custom = entries.find((e) => e.isCustom && e.counts);
  if (!custom) return;
  const maps = entries.filter((e) => e._items).map((e) => e._items);
  const items = customItemsFrom(customList, maps);
  Object.assign(custom.counts, dueSplit(Object.keys(items), items, custom._progress, Math.floor(Date.now() / 1000)));
}

function deckIdsFromListing(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const ids = [];
  for (const a of doc.querySelectorAll('a')) {
    const href = a.getAttribute('href') || '';
    if (!href.endsWith('.json') || href.includes('index.json')) continue;
    ids.push(href.replace('./', '').replace('.json', ''));
  }
  return ids;
}

async function renderDecksFromGlob(build) {
  if (build === undefined) build = ++_deckBuildSeq;
  const current = () => build === _deckBuildSeq;
  const list = document.getElementById('deck-list');
  if (!current()) return;
  list.innerHTML = '<div class="no-decks">' + escapeHtml(__('page.decks.loading')) + '</div>';
  try {
    const res = await fetch(DECK_DIR);
    const ids = deckIdsFromListing(await res.text());
    if (!current()) return;
    list.innerHTML = '';
    if (ids.length === 0) {
      list.innerHTML = '<div class="no-decks">' + escapeHtml(__('page.decks.empty')) + '</div>';
      return;
    }
    const ctx = { customAware: false, withInfo: false, customList: [] };
    const entries = await Promise.all(ids.map((id, i) => makeDeckEntry(id, id, i, ctx)));
    const order = await loadDeckOrder();
    if (!current()) return;
    list.innerHTML = '';
    for (const e of rankDecks(entries, order, false)) {
      appendDeckCard(list, e.deckId, e.title, e.pct, false, '', e.counts);
    }
    updateArrowStates();
  } catch (e) {
    if (current()) list.innerHTML = '<div class="no-decks">' + __('page.decks.empty_hint') + '</div>';
  }
}

// After a backup was restored, the deck list says once from which copy.
function showRestoredNote() {
  const header = document.querySelector('#page-decks .page-header');
  const old = document.getElementById('restored-note');
  if (old) old.remove();
  const date = takeRestoredBackup();
  if (!header || !date) return;
  const note = document.createElement('div');
  note.id = 'restored-note';
  note.className = 'restored-note';
  note.setAttribute('role', 'status');
  note.textContent = fillText(__('page.decks.restored'), { date });
  header.appendChild(note);
}

// ---- Drawing a card -------------------------------------------------------

// A figure with its explanation as tooltip and accessible name.
function explainedAttrs(explanation) {
  const text = escapeAttr(explanation);
  return ' title="' + text + '" aria-label="' + text + '"';
}

// The deck's due phrases in two figures that add up to the statistics
// page's due figure: practised ones to review, and new ones.
function deckCountsMarkup(counts) {
  if (!counts) return '';
  const figure = (className, count, key, titleKey) =>
    '<span class="' + className + (count ? '' : ' deck-count-zero') + '"' +
      explainedAttrs(fillText(__(titleKey), { count })) + '>' +
      escapeHtml(fillText(__(key), { count })) + '</span>';
  return '<div class="deck-counts">' +
    figure('deck-due', counts.review, 'page.decks.due_count', 'page.decks.due_title') +
    figure('deck-new', counts.fresh, 'page.decks.new_count', 'page.decks.new_title') +
  '</div>';
}

function ringExplanation(percent, counts) {
  if (!counts) return '';
  return explainedAttrs(fillText(__('page.decks.ring_title'),
    { pct: percent, count: counts.mastered, total: counts.total })) + ' role="img"';
}

function deckCardMarkup(deckId, title, pct, isCustom, info, counts) {
  const id = escapeAttr(deckId);
  const percent = Number(pct) || 0;
  const arrows = isCustom ? '' :
    '<div class="deck-sort-btns">' +
      '<button class="sort-btn sort-up" data-deck="' + id + '" title="Nach oben">\u25B2</button>' +
      '<button class="sort-btn sort-down" data-deck="' + id + '" title="Nach unten">\u25BC</button>' +
    '</div>';
  const ring =
    '<svg class="progress-ring" viewBox="0 0 36 36" width="36" height="36">' +
      '<circle class="progress-bg" cx="18" cy="18" r="15.5" fill="none" stroke-width="3"></circle>' +
      '<circle class="progress-fg" cx="18" cy="18" r="15.5" fill="none" stroke-width="3"' +
        ' stroke-linecap="round" transform="rotate(-90 18 18)"' +
        ' stroke-dasharray="' + progressDashArray(percent) + '"></circle>' +
    '</svg>';
  const infoBtn = info && String(info).trim()
    ? '<button class="icon-btn info-btn" data-deck="' + id + '" title="' + escapeAttr(__('page.decks.info_btn')) + '">\u2139\uFE0F</button>'
    : '';
  return '<div class="deck-card-inner">' +
    arrows +
    '<div class="deck-progress"' + ringExplanation(percent, counts) + '>' + ring +
      '<span class="progress-label">' + percent + '%</span></div>' +
    '<div class="deck-title" data-deck="' + id + '" tabindex="0" role="button">' + escapeHtml(title) + '</div>' +
    deckCountsMarkup(counts) +
    infoBtn +
    '<button class="icon-btn stats-btn" data-deck="' + id + '" title="' + escapeAttr(__('page.decks.stats_btn')) + '">\uD83D\uDCCA</button>' +
    '</div>';
}

function appendDeckCard(list, deckId, title, pct, isCustom, info, counts) {
  const card = document.createElement('div');
  card.className = isCustom ? 'deck-card deck-card-custom' : 'deck-card';
  card.dataset.deckId = deckId;
  card.innerHTML = deckCardMarkup(deckId, title, pct, isCustom, info, counts);
  list.appendChild(card);

  const titleEl = card.querySelector('.deck-title');
  const openTrainer = () => navigate(routePath('trainer', { deck: deckId }));
  titleEl.addEventListener('click', openTrainer);
  titleEl.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    openTrainer();
  });
  const infoBtn = card.querySelector('.info-btn');
  if (infoBtn) {
    infoBtn.addEventListener('click', (e) => { e.stopPropagation(); showDeckInfoPopup(info); });
  }
  card.querySelector('.stats-btn').addEventListener('click', (e) => {
    e.stopPropagation();
    navigate(routePath('stats', { deck: deckId }));
  });
  const up = card.querySelector('.sort-up');
  const down = card.querySelector('.sort-down');
  if (up) up.addEventListener('click', (e) => { e.stopPropagation(); moveDeck(deckId, -1); });
  if (down) down.addEventListener('click', (e) => { e.stopPropagation(); moveDeck(deckId, 1); });
}

// ---- Ordering -------------------------------------------------------------

async function moveDeck(deckId, direction) {
  const cards = Array.from(document.querySelectorAll('.deck-card'));
  const pos = cards.findIndex((c) => c.dataset.deckId === deckId);
  if (pos < 0) return;
  const target = pos + direction;
  if (target < 0 || target >= cards.length) return;
  const card = cards[pos];
  const other = cards[target];
  if (direction < 0) other.parentNode.insertBefore(card, other);
  else other.parentNode.insertBefore(card, other.nextSibling);
  try {
    await persistDeckOrder();
  } catch (e) {
    return;
  }
  updateArrowStates();
}

async function persistDeckOrder() {
  const order = {};
  document.querySelectorAll('.deck-card').forEach((c, i) => { order[c.dataset.deckId] = i; });
  await saveDeckOrder(order);
}

function updateArrowStates() {
  const cards = document.querySelectorAll('.deck-card');
  cards.forEach((c, i) => {
    const up = c.querySelector('.sort-up');
    const down = c.querySelector('.sort-down');
    if (up) up.style.opacity = i === 0 ? '0.3' : '1';
    if (down) down.style.opacity = i === cards.length - 1 ? '0.3' : '1';
  });
}

// ---- Description box ------------------------------------------------------

function closeDeckInfoPopup() {
  const open = document.querySelector('.deck-info-overlay');
  if (open) {
    open.remove();
    focusOutOfDialog(open);
  }
  if (_deckInfoEscHandler) {
    document.removeEventListener('keydown', _deckInfoEscHandler);
    _deckInfoEscHandler = null;
  }
}

function showDeckInfoPopup(html) {
  closeDeckInfoPopup();
  const overlay = document.createElement('div');
  overlay.className = 'deck-info-overlay';
  overlay.innerHTML =
    '<div class="deck-info-popup">' +
      '<button class="deck-info-close">\u00D7</button>' +
      '<div class="deck-info-content"></div>' +
    '</div>';
  // Descriptions are HTML fragments from the bundled deck files.
  overlay.querySelector('.deck-info-content').innerHTML = html;
  overlay.addEventListener('click', (e) => { if (e.target === overlay) closeDeckInfoPopup(); });
  overlay.querySelector('.deck-info-popup').addEventListener('click', (e) => e.stopPropagation());
  overlay.querySelector('.deck-info-close').addEventListener('click', () => closeDeckInfoPopup());
  document.body.appendChild(overlay);
  focusIntoDialog(overlay, overlay.querySelector('.deck-info-close'));
  _deckInfoEscHandler = (e) => { if (e.key === 'Escape') closeDeckInfoPopup(); };
  document.addEventListener('keydown', _deckInfoEscHandler);
}
