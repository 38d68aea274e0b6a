// Statistics page: how one deck's phrases are spread over the review levels in
// one training mode, with tabs for the two modes and a way into practice.
// It loads the deck through the deck loader of decks.js (deck file, custom
// deck, stored progress of the mode) and never writes; the router calls showStats()
// for the route `stats`. Levels and their waiting times belong to trainer.js.
// Under the levels, the history: answers per day over twelve weeks, the share
// right at the first try per week, and the phrases coming due in the next two
// weeks, drawn as SVG from the review history (storage.js) for the deck in view
// or for all decks.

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

const HISTORY_WEEKS = 12;
const FORECAST_DAYS = 14;
// Day cells of the calendar and bars of the two charts: size and step in SVG units.
const HISTORY_CELL = 15;
const HISTORY_STEP = 18;
const HISTORY_CHART_HEIGHT = 48;
const HISTORY_MONTH_ROW = 10;
// The history is read back this far before the calendar's first day (seconds), so
// answers given after the clock was set back a little still count.
const HISTORY_CLOCK_SLACK = 7 * 86400;
// SVG units to CSS pixels, so the three charts share one scale.
const HISTORY_SCALE = 1.6;
const HISTORY_MODES = ['flash', 'write'];

// The history section's scope ('deck' or 'all') for this run, and what it was
// last drawn from, so the scope switch redraws it without reading again.
let _historyScope = 'deck';
let _statsHistory = null;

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

// The review history's lines as the desktop host hands them over: { keys: [[deck, mode,
// phrase], …], rows: [t, key, kind, …], damaged }, one row of three numbers per line in
// the file's order (its time, the index of its key, and its kind: 0 a wrong answer, 1 a
// right one, 2 an undo), the lines that could not be read counted. The same here, from
// the text, where the page keeps the file itself.
function reviewDigest(text) {
  const keys = [];
  const rows = [];
  const known = new Map();
  let damaged = 0;
  for (const line of String(text || '').split('\n')) {
    if (line.trim() === '') continue;
    let entry;
    try {
      entry = JSON.parse(line);
    } catch (e) {
      damaged++;
      continue;
    }
    if (!isReviewLine(entry)) {
      damaged++;
      continue;
    }
    const id = entry.deck + '\u0000' + entry.mode + '\u0000' + entry.phrase;
    let key = known.get(id);
    if (key === undefined) {
      key = keys.length;
      known.set(id, key);
      keys.push([entry.deck, entry.mode, entry.phrase]);
    }
    rows.push(entry.t, key, entry.undo === true ? 2 : entry.right ? 1 : 0);
  }
  return { keys, rows, damaged };
}

// A digest's answers, oldest first, with its count of lines that could not be read. An
// undo takes out the latest answer of the same phrase, deck and mode before it, so no
// reader counts an answer that was taken back. Rows are read from the end, as they were
// appended, and reading stops at the first one older than `since` (seconds), so a year of
// history costs no more than the weeks drawn.
function reviewAnswers(digest, since) {
  const keys = Array.isArray(digest && digest.keys) ? digest.keys : [];
  const rows = Array.isArray(digest && digest.rows) ? digest.rows : [];
  const oldest = Number.isFinite(since) ? since : -Infinity;
  const undone = new Map(); // key -> undo rows not yet matched
  const newestFirst = [];
  let damaged = Number(digest && digest.damaged) || 0;
  for (let i = rows.length - rows.length % 3 - 3; i >= 0; i -= 3) {
    const t = rows[i];
    const key = keys[rows[i + 1]];
    const kind = rows[i + 2];
    if (!Number.isFinite(t) || !Array.isArray(key) || typeof key[0] !== 'string' || typeof key[2] !== 'string' ||
        !HISTORY_MODES.includes(key[1]) || (kind !== 0 && kind !== 1 && kind !== 2)) {
      damaged++;
      continue;
    }
    if (t < oldest) break;
    const pending = undone.get(rows[i + 1]) || 0;
    if (kind === 2) {
      undone.set(rows[i + 1], pending + 1);
    } else if (pending > 0) {
      undone.set(rows[i + 1], pending - 1);
    } else {
      newestFirst.push({ t, deck: key[0], phrase: key[2], mode: key[1], right: kind === 1 });
    }
  }
  return { answers: newestFirst.reverse(), damaged };
}

// The review history's text as answers, oldest first, with the lines that could not be
// read counted (reviewAnswers).
function parseReviewLog(text, since) {
  return reviewAnswers(reviewDigest(text), since);
}

function isReviewLine(entry) {
  if (!isPlainObject(entry) || !Number.isFinite(entry.t) || typeof entry.deck !== 'string' ||
      typeof entry.phrase !== 'string' || !HISTORY_MODES.includes(entry.mode)) {
    return false;
  }
  return entry.undo === true || typeof entry.right === 'boolean';
}

// A local day as YYYY-MM-DD.
function localDayKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

// The calendar's days at local midnight: whole weeks from Monday, the last one
// this week up to today.
function historyDays(nowMs) {
  const today = new Date(nowMs);
  const monday = today.getDate() - ((today.getDay() + 6) % 7) - 7 * (HISTORY_WEEKS - 1);
  const days = [];
  for (let i = 0; ; i++) {
    const day = new Date(today.getFullYear(), today.getMonth(), monday + i);
    if (day > today) break;
    days.push(day);
  }
  return days;
}

// Answers per day and the share right at the first try per week, for one deck or
// (deckId null) all of them. A phrase's first try of a day is its first answer that
// day in that mode.
function summariseHistory(answers, deckId, nowMs) {
  const dates = historyDays(nowMs);
  const days = dates.map((d) => ({ date: localDayKey(d), count: 0 }));
  // Each day's start in seconds, and the next day's after the last, so a day is found
  // by comparing numbers (days of 23 or 25 hours included).
  const starts = dates.map((d) => d.getTime() / 1000);
  const last = dates[dates.length - 1];
  starts.push(new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1).getTime() / 1000);
  const weeks = [];
  for (let w = 0; w < HISTORY_WEEKS; w++) weeks.push({ date: days[w * 7].date, right: 0, total: 0 });
  const tried = new Set();
  let total = 0;
  for (const answer of answers) {
    if (answer.t < starts[0] || answer.t >= starts[days.length] || (deckId !== null && answer.deck !== deckId)) continue;
    let i = Math.min(days.length - 1, Math.floor((answer.t - starts[0]) / 86400));
    while (i > 0 && answer.t < starts[i]) i--;
    while (answer.t >= starts[i + 1]) i++;
    days[i].count++;
    total++;
    const first = answer.mode + '\u0000' + answer.phrase + '\u0000' + i;
    if (tried.has(first)) continue;
    tried.add(first);
    const week = weeks[Math.floor(i / 7)];
    week.total++;
    if (answer.right) week.right++;
  }
  return { days, weeks, total };
}

// Phrases coming due on each of the next days, from their records' due times; today
// holds those already due too. Phrases never practised (due time 0) come due on no day.
function forecastDue(records, nowMs) {
  const today = new Date(nowMs);
  const days = [];
  for (let i = 0; i <= FORECAST_DAYS; i++) days.push(new Date(today.getFullYear(), today.getMonth(), today.getDate() + i));
  const ends = days.slice(1).map((d) => d.getTime() / 1000);
  const counts = new Array(FORECAST_DAYS).fill(0);
  for (const record of records) {
    const next = Number(record && record.next) || 0;
    if (next <= 0 || next >= ends[FORECAST_DAYS - 1]) continue;
    let i = 0;
    while (next >= ends[i]) i++;
    counts[i]++;
  }
  return counts.map((count, i) => ({ date: localDayKey(days[i]), count }));
}

// The shade of a day cell, 0 (none) to 4 (the busiest day of the calendar).
function historyShade(count, most) {
  return count > 0 && most > 0 ? Math.max(1, Math.ceil((count / most) * 4)) : 0;
}

function historyPercent(week) {
  return week.total > 0 ? Math.round((week.right / week.total) * 100) : null;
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

// A YYYY-MM-DD day for people, in the interface language.
function historyDateLabel(key, options) {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(getLang(), options || { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });
}

// One focusable figure of a chart: its numbers in data attributes, its text as
// tooltip and accessible name.
function historyFigure(shape, className, data, label, attrs) {
  const dataAttrs = Object.entries(data).map(([k, v]) => ` data-${k}="${escapeAttr(v)}"`).join('');
  return `<${shape} class="${className}"${dataAttrs} ${attrs} tabindex="-1" role="img" aria-label="${escapeAttr(label)}">` +
    `<title>${escapeHtml(label)}</title></${shape}>`;
}

function historyCalendarMarkup(summary, todayKey) {
  const most = Math.max(0, ...summary.days.map((d) => d.count));
  const cells = summary.days.map((day, i) => {
    const today = day.date === todayKey;
    let label = fillText(__('page.stats.history_day_title'), { date: historyDateLabel(day.date), count: day.count });
    if (today) label += ' (' + __('page.stats.history_today') + ')';
    const x = Math.floor(i / 7) * HISTORY_STEP;
    const y = HISTORY_MONTH_ROW + (i % 7) * HISTORY_STEP;
    return historyFigure('rect', `history-day shade-${historyShade(day.count, most)}${today ? ' today' : ''}`,
      { date: day.date, count: day.count }, label,
      `x="${x + 1}" y="${y + 1}" width="${HISTORY_CELL}" height="${HISTORY_CELL}" rx="3"`);
  }).join('');
  // The month's short name over the first week that starts in it.
  const months = summary.weeks.map((week, w) => {
    const month = week.date.slice(0, 7);
    if (w > 0 && month === summary.weeks[w - 1].date.slice(0, 7)) return '';
    return `<text class="history-axis history-month" x="${w * HISTORY_STEP + 1}" y="7" aria-hidden="true">` +
      `${escapeHtml(historyDateLabel(week.date, { month: 'short' }))}</text>`;
  }).join('');
  const width = HISTORY_WEEKS * HISTORY_STEP;
  return historyChart('calendar', __('page.stats.history_per_day'), width, HISTORY_MONTH_ROW + 7 * HISTORY_STEP, 7, months + cells);
}

function historyWeeksMarkup(summary) {
  const top = 10;
  const bars = summary.weeks.map((week, i) => {
    const percent = historyPercent(week);
    const label = percent === null
      ? fillText(__('page.stats.history_week_none'), { date: historyDateLabel(week.date) })
      : fillText(__('page.stats.history_week_title'), { date: historyDateLabel(week.date), percent, right: week.right, total: week.total });
    const height = percent === null ? 0 : Math.max(1, (percent / 100) * HISTORY_CHART_HEIGHT);
    const x = i * HISTORY_STEP + 1;
    const text = percent === null ? '' :
      `<text class="history-value" x="${x + HISTORY_CELL / 2}" y="${top + HISTORY_CHART_HEIGHT - height - 2}" aria-hidden="true">${percent}</text>`;
    return `<rect class="history-track" x="${x}" y="${top}" width="${HISTORY_CELL}" height="${HISTORY_CHART_HEIGHT}" rx="2"/>` +
      historyFigure('rect', 'history-week', { date: week.date, percent: percent === null ? '' : percent, right: week.right, total: week.total }, label,
        `x="${x}" y="${top + HISTORY_CHART_HEIGHT - height}" width="${HISTORY_CELL}" height="${height}" rx="2"`) + text;
  }).join('');
  return historyChart('weeks', __('page.stats.history_first_try'), HISTORY_WEEKS * HISTORY_STEP, top + HISTORY_CHART_HEIGHT + 2, 1, bars);
}

function historyForecastMarkup(forecast) {
  const top = 10;
  const most = Math.max(1, ...forecast.map((d) => d.count));
  const bars = forecast.map((day, i) => {
    const label = fillText(__('page.stats.history_forecast_title'), { date: historyDateLabel(day.date), count: day.count });
    const height = day.count > 0 ? Math.max(2, (day.count / most) * HISTORY_CHART_HEIGHT) : 0;
    const x = i * HISTORY_STEP + 1;
    const mid = x + HISTORY_CELL / 2;
    const dayOfMonth = Number(day.date.slice(8));
    return `<rect class="history-track" x="${x}" y="${top}" width="${HISTORY_CELL}" height="${HISTORY_CHART_HEIGHT}" rx="2"/>` +
      historyFigure('rect', 'history-forecast-day', { date: day.date, count: day.count }, label,
        `x="${x}" y="${top + HISTORY_CHART_HEIGHT - height}" width="${HISTORY_CELL}" height="${height}" rx="2"`) +
      (day.count > 0 ? `<text class="history-value" x="${mid}" y="${top + HISTORY_CHART_HEIGHT - height - 2}" aria-hidden="true">${day.count}</text>` : '') +
      `<text class="history-axis" x="${mid}" y="${top + HISTORY_CHART_HEIGHT + 9}" aria-hidden="true">${dayOfMonth}</text>`;
  }).join('');
  return historyChart('forecast', __('page.stats.history_forecast'), FORECAST_DAYS * HISTORY_STEP, top + HISTORY_CHART_HEIGHT + 12, 1, bars);
}

// A chart under its heading; `across` is how far the left and right arrows move
// the focus among its figures (a week in the calendar), up and down move by one.
function historyChart(name, heading, width, height, across, body) {
  const id = 'history-' + name + '-title';
  return `<h4 id="${id}">${escapeHtml(heading)}</h4>` +
    `<svg class="history-chart history-${name}" viewBox="0 0 ${width} ${height}" width="${width * HISTORY_SCALE}" role="group" aria-labelledby="${id}" data-across="${across}">${body}</svg>`;
}

function historySectionMarkup(view, nowMs) {
  const deckScope = _historyScope !== 'all';
  const scopeButton = (scope, key) =>
    `<button type="button" class="history-scope-btn${(_historyScope === scope) ? ' active' : ''}" data-history-scope="${scope}" aria-pressed="${_historyScope === scope}">${escapeHtml(__(key))}</button>`;
  let body = '';
  if (view.failed) {
    body += `<p class="history-note">${escapeHtml(__('page.stats.history_error'))}</p>`;
  } else {
    if (view.setAside) body += `<p class="history-note">${escapeHtml(__('page.stats.history_set_aside'))}</p>`;
    if (view.unwritable) body += `<p class="history-note">${escapeHtml(fillText(__('page.stats.history_unwritable'), { why: view.unwritable }))}</p>`;
    const summary = summariseHistory(view.answers, deckScope ? view.deckId : null, nowMs);
    if (summary.total === 0) {
      body += `<p class="history-empty">${escapeHtml(__('page.stats.history_empty'))}</p>`;
    } else {
      body += historyCalendarMarkup(summary, localDayKey(new Date(nowMs))) + historyWeeksMarkup(summary);
    }
    if (view.damaged > 0) {
      body += `<p class="history-note">${escapeHtml(fillText(__('page.stats.history_damaged'), { count: view.damaged }))}</p>`;
    }
  }
  const records = deckScope ? Object.values(view.items || {}) : Object.values(view.progress || {});
  const forecast = forecastDue(records, nowMs);
  body += forecast.some((d) => d.count > 0)
    ? historyForecastMarkup(forecast)
    : `<h4>${escapeHtml(__('page.stats.history_forecast'))}</h4><p class="history-empty">${escapeHtml(__('page.stats.history_forecast_empty'))}</p>`;
  return `<div class="history-head"><h3>${escapeHtml(__('page.stats.history'))}</h3>` +
    `<div class="history-scope" role="group">${scopeButton('deck', 'page.stats.history_this_deck')}${scopeButton('all', 'page.stats.history_all_decks')}</div></div>` +
    body;
}

// Draws the history section of the page in `container` from `view` (what
// showStats read) and binds its switch and its arrow keys.
function renderHistory(container, view) {
  _statsHistory = view;
  let section = container.querySelector('.history-section');
  if (!section) {
    const chart = container.querySelector('.chart-section');
    if (!chart) return;
    chart.insertAdjacentHTML('afterend', '<section class="chart-section history-section"></section>');
    section = chart.nextElementSibling;
  }
  section.innerHTML = historySectionMarkup(view, Date.now());
  section.querySelectorAll('[data-history-scope]').forEach((button) => {
    button.addEventListener('click', () => {
      _historyScope = button.getAttribute('data-history-scope');
      renderHistory(container, _statsHistory);
      const again = container.querySelector(`[data-history-scope="${_historyScope}"]`);
      if (again) again.focus();
    });
  });
  section.querySelectorAll('.history-chart').forEach((chart) => {
    const figures = chart.querySelectorAll('[tabindex]');
    if (!figures.length) return;
    // One stop for the Tab key per chart: the latest day or week, the first day ahead.
    const start = chart.classList.contains('history-forecast') ? figures[0] : figures[figures.length - 1];
    start.setAttribute('tabindex', '0');
    chart.addEventListener('keydown', onHistoryKey);
  });
}

// Arrow keys, Home and End move the focus among a chart's figures.
function onHistoryKey(event) {
  const chart = event.currentTarget;
  const figures = Array.from(chart.querySelectorAll('[tabindex]'));
  const at = figures.indexOf(event.target);
  if (at < 0) return;
  const across = Number(chart.getAttribute('data-across')) || 1;
  const moves = { ArrowLeft: -across, ArrowRight: across, ArrowUp: -1, ArrowDown: 1, Home: -at, End: figures.length - 1 - at };
  if (!hasOwn(moves, event.key)) return;
  event.preventDefault();
  const to = figures[Math.min(figures.length - 1, Math.max(0, at + moves[event.key]))];
  figures[at].setAttribute('tabindex', '-1');
  to.setAttribute('tabindex', '0');
  to.focus();
}

// ---- Loading -------------------------------------------------------------------

// The review history as the section draws it; a history that cannot be read
// leaves the rest of the page as it is.
async function readHistoryView(mode) {
  const since = historyDays(Date.now())[0].getTime() / 1000 - HISTORY_CLOCK_SLACK;
  const [log, progress] = await Promise.all([
    loadReviewLog(since).catch((e) => {
      console.error('loadReviewLog failed:', e);
      return null;
    }),
    loadAllWordProgress(mode),
  ]);
  if (!log) return { failed: true, answers: [], damaged: 0, progress };
  const parsed = log.digest ? reviewAnswers(log.digest, since) : parseReviewLog(log.text, since);
  // Why the history cannot take the latest answers' lines, which wait in the host: told once.
  const unwritable = log.digest && typeof log.digest.unwritable === 'string' ? log.digest.unwritable : '';
  return { answers: parsed.answers, damaged: parsed.damaged, setAside: log.setAside, unwritable, progress };
}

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
    const [deck, history] = await Promise.all([loadDeckData(deckId, mode), readHistoryView(mode)]);
    if (!isLatestStatsRequest(request)) return;
    renderStats(container, deckId, deck.title, deck.items, mode, deck.stored);
    renderHistory(container, Object.assign(history, { deckId, mode, items: deck.items }));
  } catch (err) {
    if (!isLatestStatsRequest(request)) return;
    console.error('showStats failed:', err);
    container.innerHTML = statsMessageMarkup(__('page.stats.error'), true);
    bindStatsNavigation(container);
  }
}
