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

// The writing-mode figures of a deck once one of its phrases has been
// practised in writing mode (a stored record), else null.
function writingCounts(phrases, items, writeProgress, now) {
  if (!writeProgress || !phrases.some((p) => hasOwn(writeProgress, p) && writeProgress[p])) return null;
  return dueSplit(phrases, items, writeProgress, now);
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
// from the first deck of the index that has it, deck by deck (a phrase no
// deck has is left out), then the learner's own phrases in the order added.
async function buildCustomItems(customKeys) {
  const [saved, own] = await Promise.all([savedCardItems(customKeys), loadOwnPhrases()]);
  return withOwnPhraseItems(saved, own);
}

// The saved deck cards' items. A deck that can't be fetched is passed over;
// any other failure gives no items.
async function savedCardItems(customKeys) {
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
  if (ownPanel()) showOwnPhrases(true);
  loadDeckList().catch((e) => console.error('loadDeckList failed:', e)).then(showSetAsideNote);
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
    const phrases = isCustom ? personalDeckPhrases(ctx.customList || [], ctx.ownPhrases) : Object.keys(items || {});
    const progress = await loadAllWordProgress();
    const ownItems = isCustom ? {} : items;
    const now = Math.floor(Date.now() / 1000);
    return {
      deckId,
      title: deckTitleFor(meta, lang, deckId),
      sort: deckSortValue(meta),
      pct: masteredPercent(phrases, ownItems, progress),
      counts: Object.assign(dueSplit(phrases, ownItems, progress, now),
        { mastered: masteredCount(phrases, ownItems, progress), total: phrases.length,
          write: writingCounts(phrases, ownItems, ctx.writeProgress, now) }),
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
  const [customList, ownPhrases, writeProgress] =
    await Promise.all([loadCustomList(), loadOwnPhrases(), loadAllWordProgress('write')]);
  const ctx = {
    customAware: true, withInfo: true, customList: Array.isArray(customList) ? customList : [], ownPhrases,
    writeProgress: writeProgress || {},
  };
  const entries = await Promise.all(decks.map((d, i) => {
    const deckId = deckIdFromFile(d.file);
    return makeDeckEntry(deckId, d.title, i, ctx);
  }));
  countCustomDeckDue(entries, ctx);
  const order = await loadDeckOrder();
  if (!current()) return;
  list.innerHTML = '';
  for (const e of rankDecks(entries, order, true)) {
    appendDeckCard(list, e.deckId, e.title, e.pct, e.isCustom, e.info, e.counts);
  }
  updateArrowStates();
}

// The custom deck's due phrases are counted over its phrases as the other
// decks hold them (their due times included) and its own phrases, as the
// statistics page and the trainer see the deck; its percentage stays over the
// saved list and the own phrases.
function countCustomDeckDue(entries, ctx) {
  const custom = entries.find((e) => e.isCustom && e.counts);
  if (!custom) return;
  const maps = entries.filter((e) => e._items).map((e) => e._items);
  const items = withOwnPhraseItems(customItemsFrom(ctx.customList, maps), ctx.ownPhrases);
  const now = Math.floor(Date.now() / 1000);
  Object.assign(custom.counts, dueSplit(Object.keys(items), items, custom._progress, now),
    { write: writingCounts(Object.keys(items), items, ctx.writeProgress, now) });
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

// Says once which data files the desktop host kept aside because they could not
// be used (the list then starts from the answers it could still apply).
async function showSetAsideNote() {
  const old = document.getElementById('set-aside-note');
  if (old) old.remove();
  if (getRuntime() !== 'nativehost') return;
  let names = [];
  try {
    names = await window.__HOST_BRIDGE__.invoke('take_set_aside_files');
  } catch (e) {
    console.error('take_set_aside_files failed:', e);
  }
  const header = document.querySelector('#page-decks .page-header');
  if (!header || !Array.isArray(names) || names.length === 0) return;
  const note = document.createElement('div');
  note.id = 'set-aside-note';
  note.className = 'restored-note';
  note.setAttribute('role', 'status');
  note.textContent = fillText(__('page.decks.set_aside'), { files: names.join(', ') });
  header.appendChild(note);
}

// ---- Drawing a card -------------------------------------------------------

// A figure with its explanation as tooltip and accessible name.
function explainedAttrs(explanation) {
  const text = escapeAttr(explanation);
  return ' title="' + text + '" aria-label="' + text + '"';
}

// The deck's due phrases in two figures per mode that add up to the
// statistics page's due figure of that mode: practised ones to review, and
// new ones. Flashcards always; writing once the deck was practised in it.
function deckCountsMarkup(counts) {
  if (!counts) return '';
  const figure = (className, count, key, titleKey) =>
    '<span class="' + className + (count ? '' : ' deck-count-zero') + '"' +
      explainedAttrs(fillText(__(titleKey), { count })) + '>' +
      escapeHtml(fillText(__(key), { count })) + '</span>';
  const column = (mode, c, suffix) =>
    '<div class="deck-counts-mode" data-mode="' + mode + '">' +
      '<span class="deck-counts-label">' + escapeHtml(__('page.decks.mode_' + mode)) + '</span>' +
      figure('deck-due', c.review, 'page.decks.due_count', 'page.decks.due_title' + suffix) +
      figure('deck-new', c.fresh, 'page.decks.new_count', 'page.decks.new_title' + suffix) +
    '</div>';
  return '<div class="deck-counts">' +
    column('flash', counts, '') +
    (counts.write ? column('write', counts.write, '_write') : '') +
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
    (isCustom ? '<button type="button" class="icon-btn own-add-btn" data-deck="' + id + '"' +
      explainedAttrs(__('page.own.add_btn')) + '>\u271A</button>' : '') +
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
  const addBtn = card.querySelector('.own-add-btn');
  if (addBtn) addBtn.addEventListener('click', (e) => { e.stopPropagation(); showOwnPhrases(); });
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

// ============================================================================
// ---- The learner's own phrases ---------------------------------------------
// Phrases the learner types in (or imports) join the personal deck beside the
// saved deck cards. They are checked before they are stored: both fields
// filled, at most OWN_PHRASE_MAX characters, and a phrase the personal deck or
// a shipped deck already holds is refused with the deck's name. The panel with
// the form, the list and the import opens from the personal deck's row.

const OWN_PHRASE_MAX = 200;
// Lines of an import checked between two looks at the screen.
const OWN_IMPORT_CHUNK = 500;
// Rows of the list drawn at a time: ten thousand rows with a text field each
// take the webview seconds to lay out.
const OWN_LIST_PAGE = 100;

// The import under way, so a second press of the button waits for it.
let _ownImporting = false;
// What the last refusal offered instead: a deck card to save, or null.
let _ownOffer = null;
// How many rows of the list are drawn, newest first.
let _ownListShown = OWN_LIST_PAGE;

// ---- Own phrases: pure helpers ----------------------------------------------

// C0 and C1 control characters other than white space.
function isControlCharacter(ch) {
  const code = ch.charCodeAt(0);
  return (code < 0x20 && !/\s/.test(ch)) || (code >= 0x7f && code <= 0x9f);
}

// A field as it is stored: control characters dropped, white space runs as one
// space, no space at either end, in the composed Unicode form the decks use.
function cleanOwnText(text) {
  return String(text === null || text === undefined ? '' : text)
    .normalize('NFC')
    .split('').filter((ch) => !isControlCharacter(ch)).join('')
    .replace(/\s+/g, ' ')
    .trim();
}

// Two spellings of one phrase share this form: case, the composed form, outer
// punctuation and spacing don't tell phrases apart.
function ownPhraseKey(text) {
  return cleanOwnText(text).toLowerCase()
    .replace(/^[\s.,!?;:¿¡"'«»()]+|[\s.,!?;:¿¡"'«»()]+$/g, '')
    .replace(/\s+/g, ' ');
}

function textLength(text) {
  return Array.from(text).length;
}

// What is wrong with a phrase and its translation, or null. `known` holds the
// phrases already in the personal deck and those of the shipped decks.
function ownPhraseProblem(pt, translation, known) {
  if (!pt) return { key: 'page.own.error.empty_pt' };
  if (!translation) return { key: 'page.own.error.empty_translation' };
  if (textLength(pt) > OWN_PHRASE_MAX) return { key: 'page.own.error.pt_too_long' };
  if (textLength(translation) > OWN_PHRASE_MAX) return { key: 'page.own.error.translation_too_long' };
  const key = ownPhraseKey(pt);
  if (known.personal.has(key)) return { key: 'page.own.error.in_personal' };
  const inDeck = known.decks.get(key);
  if (inDeck) return { key: 'page.own.error.in_deck', deck: inDeck };
  return null;
}

function ownProblemText(problem) {
  return fillText(__(problem.key),
    { deck: problem.deck ? problem.deck.title : '', max: OWN_PHRASE_MAX, line: problem.line });
}

// The error a refused phrase rejects with: its message is the text shown; a
// phrase of a shipped deck carries that deck and its card.
function ownPhraseError(problem) {
  const error = new Error(ownProblemText(problem));
  error.problem = problem.key;
  if (problem.deck) error.deck = Object.assign({}, problem.deck);
  return error;
}

function newOwnPhraseId(now) {
  const random = Math.floor(Math.random() * 0x100000000).toString(36);
  return 'p' + now.toString(36) + '-' + random;
}

function ownPhraseRecord(pt, translation, lang, now) {
  return { id: newOwnPhraseId(now), pt: pt, translation: translation, lang: lang, added: Math.floor(now / 1000) };
}

// One import line as [phrase, translation], split at its first tab, or at its
// first semicolon when it has no tab; null when it has neither.
function splitImportLine(line) {
  let at = line.indexOf('\t');
  if (at < 0) at = line.indexOf(';');
  if (at < 0) return null;
  return [line.slice(0, at), line.slice(at + 1)];
}

// An own phrase as an item of the personal deck: its translation under the
// language it was written in, and the `own` mark that says so.
function ownPhraseItem(record) {
  const item = { lvl: 0, next: 0, own: { id: record.id, lang: record.lang } };
  item[record.lang] = record.translation;
  return item;
}

// The personal deck's items: the saved deck cards as `items` holds them, then
// the own phrases in the order added (one the items already hold is left out).
function withOwnPhraseItems(items, ownPhrases) {
  for (const record of ownPhrases || []) {
    if (!hasOwn(items, record.pt)) items[record.pt] = ownPhraseItem(record);
  }
  return items;
}

// The personal deck's phrases for the deck list: the saved ones, then the own ones.
function personalDeckPhrases(customList, ownPhrases) {
  const phrases = customList.slice();
  const seen = new Set(phrases);
  for (const record of ownPhrases || []) {
    if (!seen.has(record.pt)) phrases.push(record.pt);
  }
  return phrases;
}

// ---- Own phrases: the store's side -----------------------------------------

// Every phrase the personal deck holds (saved cards and own phrases) and every
// shipped deck's phrase with the deck's title in the interface language.
async function knownPhrases() {
  const [customList, own, entries] = await Promise.all([loadCustomList(), loadOwnPhrases(), fetchDeckIndex()]);
  const personal = new Set();
  for (const phrase of Array.isArray(customList) ? customList : []) personal.add(ownPhraseKey(phrase));
  for (const record of own) personal.add(ownPhraseKey(record.pt));
  const lang = getLang();
  const ids = entries.map((e) => deckIdFromFile(e.file)).filter((id) => id !== CUSTOM_DECK_ID);
  const files = await Promise.all(ids.map((id) => fetchDeckFile(id).catch(() => null)));
  const decks = new Map();
  files.forEach((deck, i) => {
    if (!deck) return;
    const title = deckTitleFor(deck.metadata, lang, ids[i]);
    for (const phrase of Object.keys(deck.items || {})) {
      const key = ownPhraseKey(phrase);
      if (!decks.has(key)) decks.set(key, { deckId: ids[i], title: title, phrase: phrase });
    }
  });
  return { personal, decks };
}

// Stores a new own phrase written in the interface language; resolves to the
// stored record, rejects with the text shown for a refused one.
async function addOwnPhrase(pt, translation) {
  const clean = { pt: cleanOwnText(pt), translation: cleanOwnText(translation) };
  const known = await knownPhrases();
  const problem = ownPhraseProblem(clean.pt, clean.translation, known);
  if (problem) throw ownPhraseError(problem);
  const lang = getLang();
  let stored = null;
  await updateOwnPhrases(function (list) {
    // Another window's or an earlier call's phrase counts as well.
    if (list.some((r) => ownPhraseKey(r.pt) === ownPhraseKey(clean.pt))) {
      throw ownPhraseError({ key: 'page.own.error.in_personal' });
    }
    stored = ownPhraseRecord(clean.pt, clean.translation, lang, Date.now());
    return list.concat([stored]);
  });
  return Object.assign({}, stored);
}

function listOwnPhrases() {
  return loadOwnPhrases();
}

// Takes an own phrase out of the personal deck, and its recording off the disk.
async function removeOwnPhrase(id) {
  let removed = null;
  await updateOwnPhrases(function (list) {
    removed = list.find((r) => r.id === id) || null;
    return list.filter((r) => r.id !== id);
  });
  if (removed) forgetOwnPhraseRecording(removed.pt);
  return !!removed;
}

// A new translation for an own phrase; rejects with the text shown when it is
// empty or too long. The language becomes the interface language it is written in.
async function editOwnTranslation(id, translation) {
  const clean = cleanOwnText(translation);
  if (!clean) throw ownPhraseError({ key: 'page.own.error.empty_translation' });
  if (textLength(clean) > OWN_PHRASE_MAX) throw ownPhraseError({ key: 'page.own.error.translation_too_long' });
  const lang = getLang();
  await updateOwnPhrases(function (list) {
    return list.map((r) => (r.id === id ? Object.assign({}, r, { translation: clean, lang: lang }) : r));
  });
}

// Checks every line of an import and stores the accepted ones in one write, so
// an import is stored whole or not at all. progress(done, total) is called
// between chunks of lines. Resolves to { added, refused: [{ line, text, reason }] }.
async function importOwnPhrases(text, progress) {
  const lines = String(text || '').split(/\r\n|\n|\r/);
  const known = await knownPhrases();
  const lang = getLang();
  const now = Date.now();
  const accepted = [];
  const refused = [];
  // phrase key -> the line of this import that brought it
  const taken = new Map();
  for (let i = 0; i < lines.length; i++) {
    if (i % OWN_IMPORT_CHUNK === 0) {
      if (progress) progress(i, lines.length);
      if (i > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const line = lines[i];
    if (line.trim() === '') continue;
    const parts = splitImportLine(line);
    const pt = parts ? cleanOwnText(parts[0]) : '';
    const key = ownPhraseKey(pt);
    let problem = parts ? null : { key: 'page.own.error.no_separator' };
    if (!problem && taken.has(key)) problem = { key: 'page.own.error.repeated', line: taken.get(key) };
    if (!problem) problem = ownPhraseProblem(pt, cleanOwnText(parts[1]), known);
    if (problem) {
      refused.push({ line: i + 1, text: line, reason: ownProblemText(problem) });
      continue;
    }
    taken.set(key, i + 1);
    accepted.push(ownPhraseRecord(pt, cleanOwnText(parts[1]), lang, now + accepted.length));
  }
  if (progress) progress(lines.length, lines.length);
  if (accepted.length > 0) {
    await updateOwnPhrases(function (list) {
      const have = new Set(list.map((r) => ownPhraseKey(r.pt)));
      return list.concat(accepted.filter((r) => !have.has(ownPhraseKey(r.pt))));
    });
  }
  return { added: accepted.length, refused: refused };
}

// ---- Own phrases: the panel -------------------------------------------------

// The language a phrase's translation was written in, for people.
function ownLangName(lang) {
  return SUPPORTED_LANGS.includes(lang) ? __('card.label.' + lang) : String(lang);
}

// The small tag that says in which language an own phrase's translation is.
function ownLangTagMarkup(lang) {
  return '<span class="own-lang-tag"' + explainedAttrs(fillText(__('page.own.lang_tag'), { language: ownLangName(lang) })) +
    '>' + escapeHtml(String(lang).toUpperCase()) + '</span>';
}

function ownButton(className, handler, label, extra) {
  return '<button type="button" class="' + className + '" onclick="' + handler + '"' +
    ' onkeydown="keepKeyOnButton(event)"' + (extra || '') + '>' + escapeHtml(label) + '</button>';
}

function ownPanelMarkup() {
  const language = __('card.label.' + getLang());
  return '<div class="own-panel-header">' +
      '<h2 id="own-title">' + escapeHtml(__('page.own.title')) + '</h2>' +
      '<button type="button" class="icon-btn own-close" onclick="closeOwnPhrases()"' +
        ' onkeydown="keepKeyOnButton(event)"' + explainedAttrs(__('page.own.close')) + '>\u00D7</button>' +
    '</div>' +
    '<div class="own-form">' +
      '<label class="own-label" for="own-pt">' + escapeHtml(__('page.own.pt_label')) + '</label>' +
      '<input type="text" id="own-pt" class="own-input" lang="pt" autocomplete="off" spellcheck="false"' +
        ' onkeydown="onOwnFieldKey(event)" oninput="clearOwnError()">' +
      accentKeysMarkup('own-pt') +
      '<label class="own-label" for="own-translation">' +
        escapeHtml(fillText(__('page.own.translation_label'), { language: language })) + '</label>' +
      '<input type="text" id="own-translation" class="own-input" autocomplete="off"' +
        ' onkeydown="onOwnFieldKey(event)" oninput="clearOwnError()">' +
      '<div id="own-error" class="own-error" role="alert"></div>' +
      '<div id="own-note" class="own-note" role="status"></div>' +
      '<div class="own-buttons">' +
        ownButton('session-btn own-save', 'saveOwnPhraseForm()', __('page.own.save')) +
        ownButton('own-cancel', 'closeOwnPhrases()', __('page.own.cancel')) +
      '</div>' +
    '</div>' +
    '<h3 class="own-heading">' + escapeHtml(__('page.own.list_title')) + '</h3>' +
    '<ul id="own-list" class="own-list"></ul>' +
    '<h3 class="own-heading">' + escapeHtml(__('page.own.import_title')) + '</h3>' +
    '<p class="own-hint">' + escapeHtml(__('page.own.import_hint')) + '</p>' +
    '<textarea id="own-import-text" class="own-import-text" rows="5" spellcheck="false"' +
      explainedAttrs(__('page.own.import_title')) + '></textarea>' +
    '<div class="own-import-row">' +
      '<label class="own-file">' + escapeHtml(__('page.own.import_file')) +
        ' <input type="file" id="own-import-file" accept=".txt,.tsv,.csv,text/plain" onchange="readOwnImportFile(event)"></label>' +
      ownButton('session-btn own-import-btn', 'runOwnImport()', __('page.own.import_btn')) +
    '</div>' +
    '<div id="own-import-progress" class="own-import-progress hidden">' +
      '<progress max="1" value="0"></progress><span class="own-import-progress-text"></span></div>' +
    '<div id="own-import-result" class="own-import-result" role="status"></div>';
}

// The newest `shown` phrases first, then a button for more when there are.
function ownListMarkup(records, shown) {
  if (records.length === 0) return '<li class="own-empty">' + escapeHtml(__('page.own.list_empty')) + '</li>';
  const newest = records.slice().reverse();
  const more = newest.length > shown
    ? '<li class="own-more-row">' + ownButton('own-more', 'showMoreOwnPhrases()',
      fillText(__('page.own.show_more'), { shown: shown, total: newest.length })) + '</li>'
    : '';
  return newest.slice(0, shown).map((r) =>
    '<li class="own-item" data-id="' + escapeAttr(r.id) + '">' +
      '<span class="own-item-pt" lang="pt" translate="no">' + escapeHtml(r.pt) + '</span>' +
      ownLangTagMarkup(r.lang) +
      '<input type="text" class="own-item-translation" value="' + escapeAttr(r.translation) + '"' +
        explainedAttrs(fillText(__('page.own.edit_translation'), { pt: r.pt })) +
        ' onkeydown="onOwnEditKey(event)" onchange="saveOwnEdit(event)">' +
      '<button type="button" class="icon-btn own-delete" onclick="deleteOwnPhrase(event)"' +
        ' onkeydown="keepKeyOnButton(event)"' + explainedAttrs(fillText(__('page.own.delete'), { pt: r.pt })) +
        '>\uD83D\uDDD1</button>' +
    '</li>').join('') + more;
}

function importResultMarkup(result) {
  let html = '<p class="own-import-added">' + escapeHtml(fillText(__('page.own.import_added'), { count: result.added })) + '</p>';
  if (result.refused.length === 0) return html;
  html += '<p class="own-import-refused-title">' +
    escapeHtml(fillText(__('page.own.import_refused'), { count: result.refused.length })) + '</p><ul class="own-refused">';
  for (const r of result.refused) {
    html += '<li class="own-refused-item"><span class="own-refused-line">' +
      escapeHtml(fillText(__('page.own.import_line'), { line: r.line })) + '</span> ' +
      '<span class="own-refused-text" translate="no">' + escapeHtml(r.text) + '</span> ' +
      '<span class="own-refused-reason">' + escapeHtml(r.reason) + '</span></li>';
  }
  return html + '</ul>';
}

function ownPanel() {
  return document.getElementById('own-phrases');
}

// Opens the panel above the deck list (or draws it again in the interface
// language, keeping what was typed) and puts the focus in the phrase field.
async function showOwnPhrases(keepFocus) {
  let panel = ownPanel();
  const kept = {};
  if (panel) {
    for (const id of ['own-pt', 'own-translation', 'own-import-text']) kept[id] = document.getElementById(id).value;
  } else {
    _ownListShown = OWN_LIST_PAGE;
    panel = document.createElement('section');
    panel.id = 'own-phrases';
    panel.className = 'own-phrases';
    panel.setAttribute('aria-labelledby', 'own-title');
    panel.addEventListener('keydown', onOwnPanelKey);
    const list = document.getElementById('deck-list');
    list.parentNode.insertBefore(panel, list);
  }
  panel.innerHTML = ownPanelMarkup();
  for (const id of Object.keys(kept)) document.getElementById(id).value = kept[id];
  if (!keepFocus) document.getElementById('own-pt').focus();
  await renderOwnList();
}

function closeOwnPhrases() {
  const panel = ownPanel();
  if (!panel) return;
  const hadFocus = panel.contains(document.activeElement);
  panel.remove();
  _ownOffer = null;
  const add = document.querySelector('.own-add-btn');
  if (hadFocus && add) add.focus();
}

async function renderOwnList() {
  const list = document.getElementById('own-list');
  if (!list) return;
  const records = await listOwnPhrases();
  const now = document.getElementById('own-list');
  if (now) now.innerHTML = ownListMarkup(records, _ownListShown);
}

// The next rows of the list; the focus goes to the first of them.
async function showMoreOwnPhrases() {
  const first = _ownListShown;
  _ownListShown += OWN_LIST_PAGE;
  await renderOwnList();
  const row = document.querySelectorAll('#own-list .own-item')[first];
  if (row) row.querySelector('.own-item-translation').focus();
}

function setOwnMessage(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text || '';
}

// A refused phrase's text, and for a phrase of a shipped deck the offer to
// save that deck's card to the personal deck instead.
function showOwnError(error) {
  setOwnMessage('own-note', '');
  const box = document.getElementById('own-error');
  if (!box) return;
  box.textContent = error && error.message ? error.message : String(error);
  _ownOffer = error && error.deck ? error.deck : null;
  if (_ownOffer) {
    box.insertAdjacentHTML('beforeend', ' ' + ownButton('own-offer', 'saveOwnOffer()',
      fillText(__('page.own.save_deck_card'), { deck: _ownOffer.title })));
  }
  const field = error && /translation/.test(error.problem || '') ? 'own-translation' : 'own-pt';
  const input = document.getElementById(field);
  if (input) input.focus();
}

// Refreshes the deck list under the panel: the personal deck's figures change.
function refreshDeckListUnderPanel() {
  if (document.getElementById('page-decks').classList.contains('hidden')) return;
  loadDeckList().catch((e) => console.error('loadDeckList failed:', e));
}

let _ownSaving = false;

async function saveOwnPhraseForm() {
  if (_ownSaving) return;
  const pt = document.getElementById('own-pt');
  const translation = document.getElementById('own-translation');
  if (!pt || !translation) return;
  _ownSaving = true;
  setOwnMessage('own-error', '');
  try {
    const record = await addOwnPhrase(pt.value, translation.value);
    pt.value = '';
    translation.value = '';
    _ownOffer = null;
    setOwnMessage('own-note', fillText(__('page.own.added'), { pt: record.pt }));
    pt.focus();
    await renderOwnList();
    refreshDeckListUnderPanel();
  } catch (e) {
    if (!e || !e.problem) console.error('saveOwnPhraseForm failed:', e);
    showOwnError(e);
  } finally {
    _ownSaving = false;
  }
}

// The offer of a refusal: the shipped deck's card goes into the personal deck.
async function saveOwnOffer() {
  const offer = _ownOffer;
  if (!offer) return;
  try {
    const list = await loadCustomList();
    const arr = Array.isArray(list) ? list : [];
    if (!arr.includes(offer.phrase)) {
      arr.push(offer.phrase);
      await saveCustomList(arr);
    }
    _ownOffer = null;
    document.getElementById('own-pt').value = '';
    document.getElementById('own-translation').value = '';
    setOwnMessage('own-error', '');
    setOwnMessage('own-note', fillText(__('page.own.deck_card_saved'), { pt: offer.phrase }));
    document.getElementById('own-pt').focus();
    refreshDeckListUnderPanel();
  } catch (e) {
    console.error('saveOwnOffer failed:', e);
    setOwnMessage('own-error', String(e && e.message ? e.message : e));
  }
}

// A refusal's text goes once the learner changes what was refused.
function clearOwnError() {
  setOwnMessage('own-error', '');
  _ownOffer = null;
}

// Enter in either field of the form saves (Escape, for the whole panel, cancels).
function onOwnFieldKey(event) {
  if (event.key !== 'Enter' || event.isComposing) return;
  event.preventDefault();
  saveOwnPhraseForm();
}

// Escape anywhere in the panel closes it, unless a dialog over it has the key.
function onOwnPanelKey(event) {
  if (event.key !== 'Escape' || event.defaultPrevented || openDialog()) return;
  event.preventDefault();
  closeOwnPhrases();
}

function ownItemId(event) {
  const item = event && event.target && event.target.closest ? event.target.closest('.own-item') : null;
  return item ? item.dataset.id : null;
}

function onOwnEditKey(event) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  saveOwnEdit(event);
}

async function saveOwnEdit(event) {
  const id = ownItemId(event);
  const input = event.target;
  if (!id || input.dataset.saving === input.value) return;
  input.dataset.saving = input.value;
  try {
    await editOwnTranslation(id, input.value);
    setOwnMessage('own-error', '');
    setOwnMessage('own-note', __('page.own.edited'));
  } catch (e) {
    delete input.dataset.saving;
    setOwnMessage('own-note', '');
    setOwnMessage('own-error', e && e.message ? e.message : String(e));
  }
}

async function deleteOwnPhrase(event) {
  const id = ownItemId(event);
  if (!id) return;
  const item = event.target.closest('.own-item');
  const pt = item.querySelector('.own-item-pt').textContent;
  const next = item.nextElementSibling || item.previousElementSibling;
  const nextId = next ? next.dataset.id : null;
  if (!(await showConfirm(fillText(__('page.own.delete_confirm'), { pt: pt })))) return;
  try {
    await removeOwnPhrase(id);
    setOwnMessage('own-note', fillText(__('page.own.deleted'), { pt: pt }));
    await renderOwnList();
    const nextItem = Array.from(document.querySelectorAll('.own-item')).find((el) => el.dataset.id === nextId);
    (nextItem ? nextItem.querySelector('.own-delete') : document.getElementById('own-pt')).focus();
    refreshDeckListUnderPanel();
  } catch (e) {
    console.error('deleteOwnPhrase failed:', e);
    setOwnMessage('own-error', String(e && e.message ? e.message : e));
  }
}

// The file picked for an import goes into the text area, to be looked at and imported.
async function readOwnImportFile(event) {
  const file = event && event.target && event.target.files ? event.target.files[0] : null;
  if (!file) return;
  try {
    document.getElementById('own-import-text').value = await file.text();
    setOwnMessage('own-import-result', '');
  } catch (e) {
    setOwnMessage('own-import-result', fillText(__('page.own.import_unreadable'), { error: String(e && e.message ? e.message : e) }));
  }
}

function showImportProgress(done, total) {
  const box = document.getElementById('own-import-progress');
  if (!box) return;
  box.classList.remove('hidden');
  const bar = box.querySelector('progress');
  bar.max = Math.max(total, 1);
  bar.value = done;
  box.querySelector('.own-import-progress-text').textContent = fillText(__('page.own.import_progress'), { done, total });
}

async function runOwnImport() {
  if (_ownImporting) return;
  const text = document.getElementById('own-import-text');
  const button = document.querySelector('.own-import-btn');
  const result = document.getElementById('own-import-result');
  if (!text || !result) return;
  _ownImporting = true;
  if (button) button.disabled = true;
  result.textContent = '';
  try {
    const outcome = await importOwnPhrases(text.value, showImportProgress);
    const now = document.getElementById('own-import-result');
    if (now) now.innerHTML = importResultMarkup(outcome);
    if (outcome.refused.length === 0 && outcome.added > 0) text.value = '';
    await renderOwnList();
    if (outcome.added > 0) refreshDeckListUnderPanel();
  } catch (e) {
    console.error('runOwnImport failed:', e);
    setOwnMessage('own-import-result', fillText(__('page.own.import_failed'), { error: String(e && e.message ? e.message : e) }));
  } finally {
    _ownImporting = false;
    const again = document.querySelector('.own-import-btn');
    if (again) again.disabled = false;
    const progress = document.getElementById('own-import-progress');
    if (progress) progress.classList.add('hidden');
  }
}
