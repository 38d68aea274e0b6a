// Journeys through the page frame in Chromium (plain-browser runtime): first run, language
// switch, theme across reloads, account menu on hover, and the settings page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.stop(); });

async function withPage(fn, options) {
  const browser = await openBrowser(options);
  try {
    const page = await browser.newPage(server.url + '/index.html');
    await fn(page, browser);
    assert.deepEqual(browser.pageErrors, []);
  } finally {
    await browser.close();
  }
}

const visiblePage = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.page')].filter((e) => !e.classList.contains('hidden')).map((e) => e.id));
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test('first run is German and dark, with the moon and a 0 badge', async () => {
  await withPage(async (page) => {
    await page.waitForSelector('#decks-title');
    const state = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
      storedLang: localStorage.getItem('fv_lang'),
      storedTheme: localStorage.getItem('fv_theme'),
      themeBtn: document.getElementById('theme-btn').textContent,
      flag: document.getElementById('current-flag').textContent,
      badge: document.getElementById('streak-badge').textContent,
      badgeClass: document.querySelector('#streak-badge .streak-icon').className,
      badgeTitle: document.getElementById('streak-badge').title,
      menu: [...document.querySelectorAll('#account-menu .dropdown-item span')].map((s) => s.textContent),
      font: document.fonts.check('16px Inter'),
    }));
    assert.deepEqual(state, {
      lang: 'de', theme: 'dark', storedLang: 'de', storedTheme: 'dark', themeBtn: '\u{1F319}',
      flag: '\u{1F1E9}\u{1F1EA}', badge: '\u{1F525}0', badgeClass: 'streak-icon streak-beginner',
      badgeTitle: 'T\u00e4gliche Serie: 0', menu: ['Hilfe', 'Einstellungen'], font: true,
    });
    assert.equal(await bodyBackground(page), 'rgb(18, 18, 18)');
    assert.deepEqual(await visiblePage(page), ['page-decks']);
  });
});

test('switching the language redraws the visible page and the header menus', async () => {
  await withPage(async (page) => {
    await page.click('#account-trigger');
    await page.click('#account-menu .dropdown-item >> nth=1');
    await page.waitForSelector('#mute-toggle', { state: 'attached' });
    assert.equal(await page.textContent('.settings-header h2'), 'Einstellungen');

    await page.click('#lang-trigger');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('lang-menu')).pointerEvents), 'auto');
    await page.click('#lang-menu [data-lang="en"]');
    assert.equal(await page.textContent('.settings-header h2'), 'Settings');
    assert.equal(await page.textContent('.settings-label >> nth=0'), 'Sound effects');
    assert.deepEqual(await page.$$eval('#account-menu .dropdown-item span', (s) => s.map((e) => e.textContent)), ['Help', 'Settings']);
    assert.equal(await page.textContent('#current-flag'), '\u{1F1EC}\u{1F1E7}');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.evaluate(() => document.querySelector('.lang-dropdown').classList.contains('active')), false);

    await page.click('.settings-header .back-btn');
    await page.waitForFunction(() => document.getElementById('decks-title').textContent === 'Flashcard Collections');
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.getElementById('decks-title').textContent === 'Flashcard Collections');
  });
});

test('the theme toggles, applies its palette and persists across reloads', async () => {
  await withPage(async (page) => {
    await page.click('#theme-btn');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.textContent('#theme-btn'), '\u2600\uFE0F');
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(244, 247, 246)');
    await page.reload({ waitUntil: 'load' });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.textContent('#theme-btn'), '\u2600\uFE0F');
    assert.equal(await bodyBackground(page), 'rgb(244, 247, 246)');
    await page.click('#theme-btn');
    await page.reload({ waitUntil: 'load' });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await bodyBackground(page), 'rgb(18, 18, 18)');
  });
});

test('the account menu opens under the pointer and its settings entry leads to the settings page', async () => {
  await withPage(async (page) => {
    const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById('account-menu')).opacity);
    assert.equal(await opacity(), '0');
    await page.hover('#account-trigger');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('account-menu')).opacity === '1');
    await page.click('#account-menu .dropdown-item >> nth=1');
    // the fragment change routes on the next task, not inside the click
    await page.waitForFunction(() => !document.getElementById('page-settings').classList.contains('hidden'));
    assert.deepEqual(await visiblePage(page), ['page-settings']);
    assert.equal(await page.evaluate(() => location.hash), '#settings');
  });
});

test('settings page: sound switch and streak field are stored and shown again', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => navigate('settings'));
    await page.waitForSelector('#mute-toggle', { state: 'attached' });
    assert.equal(await page.isChecked('#mute-toggle'), true);
    await page.click('.toggle-switch');
    assert.equal(await page.evaluate(() => localStorage.getItem('fv_settings')), '{"muted":true}');

    await page.fill('#streak-input', '5');
    await page.press('#streak-input', 'Tab');
    assert.equal(await page.textContent('#streak-badge .streak-num'), '5');
    const today = await page.evaluate(() => new Date().toISOString().slice(0, 10));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('fv_streak'))), { count: 5, lastDate: today });

    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('#mute-toggle', { state: 'attached' });
    assert.equal(await page.isChecked('#mute-toggle'), false);
    assert.equal(await page.inputValue('#streak-input'), '5');
    assert.equal(await page.textContent('#streak-badge .streak-num'), '5');
  });
});

test('settings page: a cancelled reset changes nothing, a confirmed one clears the data and shows the deck list', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      localStorage.setItem('fv_app_app_data.json', JSON.stringify({ word_progress: { 'Olá': { lvl: 5, next: 1 } }, keep: 1 }));
      localStorage.setItem('fv_streak', JSON.stringify({ count: 31, lastDate: new Date().toISOString().slice(0, 10) }));
      localStorage.setItem('fv_settings', '{"muted":true}');
      localStorage.setItem('fv_theme', 'light');
    });
    await page.reload({ waitUntil: 'load' });
    await page.evaluate(() => navigate('settings'));
    await page.waitForSelector('.reset-link');
    const stored = () => page.evaluate(() => ({
      data: localStorage.getItem('fv_app_app_data.json'),
      streak: localStorage.getItem('fv_streak'),
      settings: localStorage.getItem('fv_settings'),
      theme: localStorage.getItem('fv_theme'),
      lang: localStorage.getItem('fv_lang'),
    }));
    const before = await stored();

    await page.click('.reset-link');
    await page.waitForSelector('.confirm-popup');
    await page.click('#confirm-cancel');
    assert.equal(await page.$('.confirm-popup'), null);
    assert.deepEqual(await stored(), before);
    assert.deepEqual(await visiblePage(page), ['page-settings']);

    await page.click('.reset-link');
    await page.mouse.click(5, 5); // the popup's backdrop
    assert.equal(await page.$('.confirm-popup'), null);
    assert.deepEqual(await stored(), before);

    await page.click('.reset-link');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    assert.deepEqual(await stored(), { data: '{"keep":1}', streak: null, settings: null, theme: 'light', lang: 'de' });
    assert.equal(await page.textContent('#streak-badge .streak-num'), '0');
    assert.equal(await page.getAttribute('#streak-badge .streak-icon', 'class'), 'streak-icon streak-beginner');
  });
});
