// The dark and light colour schemes: the stored choice (dark until the learner switches),
// the root element's data-theme attribute that the style sheet keys on, and the header
// button's symbol.

'use strict';

const DEFAULT_THEME = 'dark';
const THEME_ICONS = { dark: '\u{1F319}', light: '\u2600\uFE0F' };

function getTheme() {
  return localStorage.getItem(STORAGE_KEYS.THEME) || DEFAULT_THEME;
}

function setTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
  localStorage.setItem(STORAGE_KEYS.THEME, theme);
}

function updateThemeIcon() {
  const button = document.getElementById('theme-btn');
  if (button) button.textContent = getTheme() === 'dark' ? THEME_ICONS.dark : THEME_ICONS.light;
}

function toggleTheme() {
  setTheme(getTheme() === 'dark' ? 'light' : 'dark');
  updateThemeIcon();
}

// Runs change() with the body's colour fade switched off, so a start in the light theme
// paints light at once instead of fading over from the markup's dark default.
function withoutThemeFade(change) {
  const body = document.body;
  if (!body) {
    change();
    return;
  }
  const before = body.style.transition;
  body.style.transition = 'none';
  change();
  void body.offsetHeight; // apply the new colours before the fade comes back
  body.style.transition = before;
}

function initTheme() {
  withoutThemeFade(function () { setTheme(getTheme()); });
  updateThemeIcon();
}

// The stored theme goes on the root as soon as this script runs; initTheme applies and
// stores it again at start-up.
withoutThemeFade(function () {
  document.documentElement.setAttribute('data-theme', getTheme());
});
