// The daily streak: how many UTC days in a row the learner answered at least one card,
// kept in local storage, and the header badge whose symbol and animation grow with it.
// The trainer calls updateStreak() after every stored answer; only a day's first counts.

'use strict';

const STREAK_KEY = 'fv_streak';

// First row whose minimum the count reaches wins.
const STREAK_TIERS = [
  { min: 180, icon: '\u{1F3C6}', cls: 'streak-legend' },
  { min: 90, icon: '\u{1F451}', cls: 'streak-king' },
  { min: 60, icon: '\u{1F48E}', cls: 'streak-elite' },
  { min: 30, icon: '\u{1F31F}', cls: 'streak-master' },
  { min: 7, icon: '\u{1F525}', cls: 'streak-fire' },
  { min: 0, icon: '\u{1F525}', cls: 'streak-beginner' }
];

function emptyStreak() {
  return { count: 0, lastDate: null };
}

function streakTier(count) {
  for (const tier of STREAK_TIERS) {
    if (count >= tier.min) return tier;
  }
  return STREAK_TIERS[STREAK_TIERS.length - 1];
}

function loadStreak() {
  try {
    const data = JSON.parse(localStorage.getItem(STREAK_KEY));
    return data && typeof data === 'object' && !Array.isArray(data) ? data : emptyStreak();
  } catch (e) {
    return emptyStreak();
  }
}

function saveStreak(data) {
  localStorage.setItem(STREAK_KEY, JSON.stringify(data));
}

// A moment's UTC calendar date, e.g. 2026-03-10.
function utcDateStr(date) {
  return date.toISOString().slice(0, 10);
}

function todayStr() {
  return utcDateStr(new Date());
}

// Yesterday is the UTC date of this moment stepped back one calendar day in local time.
function isYesterday(dateStr) {
  const moment = new Date();
  moment.setDate(moment.getDate() - 1);
  return utcDateStr(moment) === dateStr;
}

function updateStreak() {
  const today = todayStr();
  const data = loadStreak();
  if (data.lastDate === today) return data;
  if (data.lastDate && isYesterday(data.lastDate)) {
    data.count = (Number(data.count) || 0) + 1;
  } else {
    data.count = 1;
  }
  data.lastDate = today;
  saveStreak(data);
  renderStreak(data);
  return data;
}

function renderStreak(data) {
  const record = data || loadStreak();
  const count = record.count || 0;
  const badge = document.getElementById('streak-badge');
  if (!badge) return;
  const tier = streakTier(count);
  badge.innerHTML = '<span class="streak-icon ' + tier.cls + '">' + tier.icon + '</span>' +
    '<span class="streak-num">' + Number(count) + '</span>';
  if (typeof __ === 'function') badge.title = __('page.streak.tooltip') + ' ' + count;
}

function initStreak() {
  renderStreak(loadStreak());
}
