// Statistics page: how one deck's phrases are spread over the review levels in
// one training mode, with tabs for the two modes and a way into practice.
// It loads the deck through the deck loader of decks.js (deck file, custom
// deck, stored progress of the mode) and never writes; the router calls showStats()
// for the route `stats`. Levels and their waiting times belong to trainer.js.

'use strict';

// ---- Data and constants ----------------------------------------------------

const LEVEL_COLORS = ['#cfd8dc', '#ffab91', '#ffe082', '#a5d6a7', '#81c784', '#4caf50'];

const LEVEL_LABEL_KEYS = [
  'page.stats.level_new',
  'page.stats.level_1min',
  'page.stats.level_10min',
  'page.stats.level_1day',
  'page.stats.level_4days',
  'page.stats.level_mastered',
];

// Every showStats call takes the next number; a load whose number is no
// longer the latest draws nothing, so quick tab switches end on the last tab.
let _statsRequest = 0;

// ---- Pure helpers ------------------------------------------------------------

function getLevelLabels() {
  return LEVEL_LABEL_KEYS.map(key => __(key));
}

// The `deck` and `mode` parameters of the current route; a missing or empty
// mode means flash, any other value is kept as it is (and passed on).
function readStatsRoute() {
  const params = routeParams();
  return { deckId: params.get('deck') || '', mode: params.get('mode') || 'flash' };
}

// An item's level as a bar index: a missing value counts as 0 and every level
// from the mastered one upward is the top bar.
function statsLevelIndex(item) {
  const lvl = Math.floor(Number(item && item.lvl) || 0);
  return Math.min(MASTERED_LEVEL, Math.max(0, lvl));
}

// Counts for the page from an item map whose levels and due times already
// carry the stored progress. `now` is in whole seconds since the epoch.
function countDeckLevels(items, now) {
  const levels = [0, 0, 0, 0, 0, 0];
  let total = 0;
  let due = 0;
  for (const item of Object.values(items || {})) {
    total++;
    levels[statsLevelIndex(item)]++;
    const next = Number(item && item.next) || 0;
    if (next <= now) due++;
  }
  const learned = levels[MASTERED_LEVEL];
  return { levels, total, due, learned, inProgress: total - levels[0] - learned };
}

// Width of a level's bar in percent, written as computed (1 of 3 gives
// 33.333…); an empty deck has empty bars.
function levelBarWidth(count, total) {
  return total > 0 ? (count / total) * 100 : 0;
}

// ---- Drawing -------------------------------------------------------------------

function statsMessageMarkup(text, withBack) {
  const back = withBack
    ? ` <button class="session-btn" data-stats-nav="">${escapeHtml(__('common.back'))}</button>`
    : '';
  return `<div class="no-decks">${escapeHtml(text)}${back}</div>`;
}

// Buttons carry their route in data-stats-nav and are bound after drawing, so
// a deck identifier from the address never lands inside script text.
function bindStatsNavigation(container) {
  container.querySelectorAll('[data-stats-nav]').forEach(button => {
    const route = button.getAttribute('data-stats-nav');
    button.addEventListener('click', () => navigate(route));
  });
}

// `stored`: the stored records of the mode, by phrase, so the due figure can
// say how many of the due phrases were never practised.
function renderStats(container, deckId, title, items, mode, stored) {
  const now = nowSeconds();
  const counts = countDeckLevels(items, now);
  const fresh = dueSplit(Object.keys(items || {}), items, stored || {}, now).fresh;
  const freshNote = `<span class="stat-due-new"${explainedAttrs(fillText(__('page.stats.due_new_title'), { count: fresh }))}>` +
    `${escapeHtml(fillText(__('page.stats.due_new'), { count: fresh }))}</span>`;
  const labels = getLevelLabels();
  const tab = (tabMode, key) => {
    const active = mode === tabMode ? ' active' : '';
    return `<button class="stats-mode-tab${active}" data-stats-nav="${escapeAttr(routePath('stats', { deck: deckId, mode: tabMode }))}">${escapeHtml(__(key))}</button>`;
  };
  const box = (extraClass, key, value, note) =>
    `<div class="stat-box${extraClass}"><small>${escapeHtml(__(key))}</small><b>${value}</b>${note || ''}</div>`;
  const bars = counts.levels.map((count, level) => `
            <div class="bar-row">
                <div class="bar-label">${escapeHtml(labels[level])}</div>
                <div class="bar-bg"><div class="bar-fill" style="width: ${levelBarWidth(count, counts.total)}%; background: ${LEVEL_COLORS[level]};"></div></div>
                <div class="bar-count">${count}</div>
            </div>`).join('');

  container.innerHTML = `
        <div class="stats-container">
            <div class="stats-header">
                <button class="back-btn" style="position: static; transform: none; flex-shrink: 0;" data-stats-nav="">&#x2039;</button>
                <h1>${escapeHtml(title)}</h1>
            </div>
            <div class="stats-mode-tabs">
                ${tab('flash', 'page.trainer.mode_flash')}
                ${tab('write', 'page.trainer.mode_write')}
            </div>
            <div class="stats-summary">
                ${box('', 'page.stats.total', counts.total)}
                ${box(' due', 'page.stats.due', counts.due, freshNote)}
                ${box(' learned', 'page.stats.learned', counts.learned)}
                ${box(' learning', 'page.stats.in_progress', counts.inProgress)}
            </div>
            <div class="chart-section">
                <h3>${escapeHtml(__('page.stats.level_distribution'))}</h3>${bars}
            </div>
            <button class="train-link" data-stats-nav="${escapeAttr(routePath('trainer', { deck: deckId, mode }))}">${escapeHtml(__('page.stats.learn_now'))}</button>
        </div>`;
  bindStatsNavigation(container);
}

// ---- Loading -------------------------------------------------------------------

function isLatestStatsRequest(request) {
  return request === _statsRequest;
}

async function showStats() {
  showPage('page-stats');

  const request = ++_statsRequest;
  const { deckId, mode } = readStatsRoute();
  if (!deckId) {
    navigate('');
    return;
  }
  const container = document.getElementById('stats-content');
  container.innerHTML = statsMessageMarkup(__('page.stats.loading'), false);

  try {
    // the deck file, or the custom deck, with the mode's stored progress
    // laid over the items, in this page's own copy
    const deck = await loadDeckData(deckId, mode);
    if (!isLatestStatsRequest(request)) return;
    renderStats(container, deckId, deck.title, deck.items, mode, deck.stored);
  } catch (err) {
    if (!isLatestStatsRequest(request)) return;
    console.error('showStats failed:', err);
    container.innerHTML = statsMessageMarkup(__('page.stats.error'), true);
    bindStatsNavigation(container);
  }
}
