// Routing on the URL fragment (#<route>[?<query>]) to the four pages, the header's language
// and account menus, the localised confirmation popup, and the start-up sequence. Each page
// reads its own query; the router only picks the show function.

'use strict';

let _routing = false;
let _confirmResolve = null;
// The overlay element of the open confirmation popup, or null.
let _confirmPopup = null;

const PAGE_SHOWS = [
  { id: 'page-decks', show: 'showDecks' },
  { id: 'page-trainer', show: 'showTrainer' },
  { id: 'page-stats', show: 'showStats' },
  { id: 'page-settings', show: 'showSettings' }
];
const ROUTE_SHOWS = { trainer: 'showTrainer', stats: 'showStats', settings: 'showSettings' };

function navigate(path) {
  window.location.hash = '#' + path;
}

// A route with its query for navigate: routePath('stats', { deck: id, mode: 'write' }).
// Every value goes through encodeURIComponent, so an identifier holding '&', '#', '?' or
// a space comes back whole from routeParams; undefined values are left out.
function routePath(route, params) {
  const query = Object.keys(params || {})
    .filter(function (key) { return params[key] !== undefined; })
    .map(function (key) { return key + '=' + encodeURIComponent(params[key]); })
    .join('&');
  return query ? route + '?' + query : route;
}

// The current route's query: the text after the first '?' of the fragment.
function routeParams() {
  const hash = window.location.hash || '';
  const q = hash.indexOf('?');
  return new URLSearchParams(q >= 0 ? hash.slice(q + 1) : '');
}

// Shows the page with this id and hides the others; a page missing from the markup
// is passed over.
function showPage(id) {
  for (const page of PAGE_SHOWS) {
    const el = document.getElementById(page.id);
    if (el) el.classList.toggle('hidden', page.id !== id);
  }
}

// Calls a page's show function; a page whose script isn't loaded is only made visible.
function callShow(name) {
  if (typeof window[name] === 'function') {
    window[name]();
    return;
  }
  const target = PAGE_SHOWS.find(function (p) { return p.show === name; });
  showPage(target ? target.id : null);
}

function handleRoute() {
  if (_routing) return;
  _routing = true;
  try {
    const fragment = window.location.hash.replace(/^#/, '') || 'decks';
    showHeaderIcons();
    updateAccountMenu();
    updateLangMenu();
    if (fragment === 'decks') {
      callShow('showDecks');
      return;
    }
    const route = fragment.split('?')[0];
    callShow(Object.prototype.hasOwnProperty.call(ROUTE_SHOWS, route) ? ROUTE_SHOWS[route] : 'showDecks');
  } finally {
    _routing = false;
  }
}

function showHeaderIcons() {
  const badge = document.getElementById('streak-badge');
  if (badge) badge.style.display = '';
  const account = document.querySelector('.account-dropdown');
  if (account) account.style.display = '';
}

function updateAccountMenu() {
  const entries = document.querySelectorAll('#account-menu .dropdown-item');
  const labels = ['account.help', 'account.settings'];
  labels.forEach(function (key, i) {
    const span = entries[i] && entries[i].querySelector('span');
    if (span) span.textContent = __(key);
  });
}

function langWrapper() {
  return document.querySelector('.lang-dropdown');
}

function updateLangMenu() {
  const current = getLang();
  document.querySelectorAll('#lang-menu .dropdown-item').forEach(function (item) {
    const lang = item.getAttribute('data-lang');
    item.classList.toggle('active', lang === current);
    item.onclick = function (e) {
      e.stopPropagation();
      if (lang === getLang()) return;
      setLang(lang);
      const wrapper = langWrapper();
      if (wrapper) wrapper.classList.remove('active');
      reRenderCurrentPage();
    };
  });
}

function reRenderCurrentPage() {
  updateAccountMenu();
  updateLangMenu();
  for (const page of PAGE_SHOWS) {
    const el = document.getElementById(page.id);
    if (el && !el.classList.contains('hidden')) {
      callShow(page.show);
      return;
    }
  }
}

// ---- Confirmation popup -------------------------------------------------------

function settleConfirm(answer) {
  const resolve = _confirmResolve;
  if (_confirmPopup) {
    _confirmPopup.remove();
    focusOutOfDialog(_confirmPopup);
  }
  _confirmPopup = null;
  _confirmResolve = null;
  if (resolve) resolve(answer);
}

function showConfirm(message) {
  // A popup still open when another is asked for counts as cancelled.
  if (_confirmResolve) settleConfirm(false);
  return new Promise(function (resolve) {
    _confirmResolve = resolve;
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    overlay.innerHTML = '<div class="confirm-popup">' +
      '<div class="confirm-message">' + escapeHtml(message) + '</div>' +
      '<div class="confirm-buttons">' +
      '<button id="confirm-cancel" class="confirm-btn confirm-no" type="button">' + __('common.cancel') + '</button>' +
      '<button id="confirm-ok" class="confirm-btn confirm-yes" type="button">' + __('common.confirm') + '</button>' +
      '</div></div>';
    document.body.appendChild(overlay);
    _confirmPopup = overlay;
    focusIntoDialog(overlay, overlay.querySelector('#confirm-cancel'));
  });
}

function onConfirmPopupClick(e) {
  const popup = _confirmPopup;
  if (!popup || !(e.target instanceof Element)) return;
  if (e.target === popup) {
    settleConfirm(false);
    return;
  }
  const button = e.target.closest('#confirm-ok, #confirm-cancel');
  if (!button || !popup.contains(button)) return;
  settleConfirm(button.id === 'confirm-ok');
}

// ---- Bindings and start-up ------------------------------------------------------

function bindLangTrigger() {
  const trigger = document.getElementById('lang-trigger');
  if (!trigger) return;
  trigger.addEventListener('click', function (e) {
    e.stopPropagation();
    trigger.parentElement.classList.toggle('active');
  });
  document.addEventListener('click', function (e) {
    if (e.target instanceof Node && trigger.contains(e.target)) return;
    const wrapper = langWrapper();
    if (wrapper) wrapper.classList.remove('active');
  });
}

// The header menus open on a click, Enter or Space on their trigger as well as under the
// pointer; Escape closes one and returns to its trigger, and so does Tab leaving it. A closed
// menu's items are out of the Tab order (the style sheet hides them).
function bindMenuKeys() {
  document.querySelectorAll('.dropdown-wrapper').forEach(function (wrapper) {
    const trigger = wrapper.querySelector('.dropdown-trigger');
    if (!trigger) return;
    if (trigger.id !== 'lang-trigger') {
      trigger.addEventListener('click', function (e) {
        e.stopPropagation();
        wrapper.classList.toggle('active');
      });
      document.addEventListener('click', function () { wrapper.classList.remove('active'); });
    }
    wrapper.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || !wrapper.classList.contains('active')) return;
      e.stopPropagation();
      wrapper.classList.remove('active');
      trigger.focus();
    });
    wrapper.addEventListener('focusout', function (e) {
      if (!(e.relatedTarget instanceof Node) || !wrapper.contains(e.relatedTarget)) wrapper.classList.remove('active');
    });
  });
}

function startPage() {
  initTheme();
  initLang();
  if (typeof initStreak === 'function') initStreak();
  handleRoute();
  if (typeof checkForUpdate === 'function') {
    Promise.resolve().then(checkForUpdate).catch(function (e) {
      console.log('checkForUpdate failed:', e);
    });
  }
}

bindLangTrigger();
bindMenuKeys();
document.addEventListener('click', onConfirmPopupClick);
window.addEventListener('hashchange', handleRoute);
window.addEventListener('load', startPage);
