// Interface texts: the same keys in all four languages, the quoted English and German texts,
// typography, the lookup's fall-backs and the remembered language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';

const LANGS = ['en', 'de', 'fr', 'it'];
// Texts added beside the 81 the program started with: the practice aids', the backups',
// and the note that an answer could not be saved.
const ADDED_KEYS = ['page.trainer.accents_only', 'page.trainer.diff_typed', 'page.trainer.diff_right',
  'page.trainer.undo', 'page.trainer.undo_hint', 'page.trainer.keys_flash', 'page.trainer.keys_write',
  'page.trainer.resume', 'page.trainer.summary_first_try', 'page.trainer.summary_missed',
  'page.decks.due_count', 'page.decks.new_count',
  'page.settings.backups', 'page.settings.backups_desc', 'page.settings.backups_none',
  'page.settings.backups_unreadable', 'page.settings.backup_restore', 'page.settings.backup_restore_confirm',
  'page.settings.backup_restore_failed',
  'page.trainer.save_failed',
  // Figures explained, the finish that could not be closed, the answer
  // comparison's legend, what each backup is and the note after a restore.
  'page.decks.due_title', 'page.decks.new_title', 'page.decks.ring_title', 'page.decks.restored',
  'page.stats.due_new', 'page.stats.due_new_title', 'page.trainer.finish_save_failed',
  'page.trainer.spaces_only', 'page.trainer.diff_legend_wrong',
  'page.trainer.diff_legend_extra', 'page.trainer.diff_legend_missing',
  'page.settings.backup_kind_daily', 'page.settings.backup_kind_reset', 'page.settings.backup_kind_restore',
  'page.settings.backup_kind_other',
  // Speaking it back: the record button, the microphone's question and answers, the comparison.
  'page.trainer.record', 'page.trainer.record_stop', 'page.trainer.recording', 'page.trainer.mic_ask',
  'page.trainer.mic_refused', 'page.trainer.mic_absent', 'page.trainer.shadow_model', 'page.trainer.shadow_mine',
  'page.trainer.shadow_both', 'page.trainer.shadow_graph', 'page.trainer.shadow_pitch', 'page.trainer.shadow_loudness',
  'page.trainer.shadow_no_voice',
  // The statistics page's history.
  'page.stats.history', 'page.stats.history_this_deck', 'page.stats.history_all_decks',
  'page.stats.history_per_day', 'page.stats.history_day_title', 'page.stats.history_today',
  'page.stats.history_first_try', 'page.stats.history_week_title', 'page.stats.history_week_none',
  'page.stats.history_forecast', 'page.stats.history_forecast_title', 'page.stats.history_empty',
  'page.stats.history_forecast_empty', 'page.stats.history_damaged', 'page.stats.history_set_aside',
  'page.stats.history_error', 'page.stats.history_unwritable', 'page.decks.set_aside',
  // The learner's own phrases.
  'page.own.add_btn', 'page.own.title', 'page.own.close', 'page.own.pt_label', 'page.own.translation_label',
  'page.own.save', 'page.own.cancel', 'page.own.list_title', 'page.own.list_empty', 'page.own.show_more',
  'page.own.edit_translation', 'page.own.delete', 'page.own.delete_confirm', 'page.own.deleted',
  'page.own.edited', 'page.own.added', 'page.own.deck_card_saved', 'page.own.save_deck_card',
  'page.own.import_title', 'page.own.import_hint', 'page.own.import_file', 'page.own.import_btn',
  'page.own.import_progress', 'page.own.import_added', 'page.own.import_refused', 'page.own.import_line',
  'page.own.import_failed', 'page.own.import_unreadable', 'page.own.lang_tag',
  'page.own.recording_unavailable', 'page.own.error.empty_pt', 'page.own.error.empty_translation',
  'page.own.error.pt_too_long', 'page.own.error.translation_too_long', 'page.own.error.in_personal',
  'page.own.error.in_deck', 'page.own.error.no_separator', 'page.own.error.repeated',
  // The deck list's figures by mode.
  'page.decks.mode_flash', 'page.decks.mode_write', 'page.decks.due_title_write', 'page.decks.new_title_write'];

test('all four languages carry the same 81 keys, none empty, placeholders kept', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const table = plain(p.global('TRANSLATIONS'));
  assert.deepEqual(plain(p.global('SUPPORTED_LANGS')), LANGS);
  const keys = Object.keys(table.en);
  assert.equal(keys.filter((k) => !ADDED_KEYS.includes(k)).length, 81);
  assert.deepEqual(ADDED_KEYS.filter((k) => !keys.includes(k)), []);
  for (const lang of LANGS) {
    assert.deepEqual(Object.keys(table[lang]), keys, lang);
    for (const key of keys) {
      assert.ok(table[lang][key].trim() !== '', `${lang} ${key}`);
      const braces = table[lang][key].match(/\{\w+\}/g) || [];
      assert.deepEqual(braces, table.en[key].match(/\{\w+\}/g) || [], `${lang} ${key} placeholder`);
      assert.match(key, /^(app|card|page|common|account|update)\.[a-z0-9_.]+$/);
    }
  }
  p.close();
});

test('quoted texts and typography', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const t = plain(p.global('TRANSLATIONS'));
  const cases = [
    ['en', 'page.decks.title', 'Flashcard Collections'],
    ['de', 'page.decks.title', 'Karteikarten Sammlungen'],
    ['en', 'page.decks.empty_hint', 'No decks found. Add JSON files to <code>data/flashcards/</code>.'],
    ['de', 'page.decks.loading', 'Lade Decks\u2026'],
    ['de', 'page.trainer.session_finished', '\u{1F3AF} Session beendet!'],
    ['en', 'page.trainer.write_wrong', '\u2717 Wrong \u2013 Correct:'],
    ['de', 'page.trainer.write_correct', '\u2713 Richtig!'],
    ['de', 'page.trainer.right_btn', 'Richtig (Enter)'],
    ['en', 'page.trainer.wrong_btn', 'Wrong (1)'],
    ['de', 'page.streak.tooltip', 'T\u00e4gliche Serie:'],
    ['de', 'page.stats.level_mastered', 'Sicher'],
    ['de', 'page.settings.reset_confirm', 'Wirklich ALLE Fortschritte, Einstellungen und Streak-Daten l\u00f6schen? Das kann nicht r\u00fcckg\u00e4ngig gemacht werden.'],
    ['en', 'page.settings.version_current', 'Current version: {version}'],
    ['de', 'update.available', 'Update {version} verf\u00fcgbar!'],
    ['en', 'page.trainer.accents_only', 'Only the accents differ'],
  ];
  for (const [lang, key, text] of cases) assert.equal(t[lang][key], text, `${lang} ${key}`);
  for (const lang of LANGS) {
    assert.equal(t[lang]['app.title'], 'Falavo');
    assert.ok(t[lang]['page.trainer.wrong_btn'].endsWith('(1)'), lang);
    for (const key of Object.keys(t[lang]).filter((k) => k.endsWith('loading') || k.endsWith('_loading'))) {
      assert.ok(t[lang][key].endsWith('\u2026'), `${lang} ${key} ends in an ellipsis`);
    }
  }
  for (const key of ['page.trainer.session_finished', 'page.trainer.session_done_msg', 'page.streak.tooltip']) {
    assert.match(t.fr[key], /\u00a0[!:]$/, key);
  }
  p.close();
});

test('lookup: current language, then English, then the key itself', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const w = p.window;
  w.eval("TRANSLATIONS.en['test.only_en'] = 'english only'; TRANSLATIONS.de['test.empty'] = '';" +
    "TRANSLATIONS.en['test.empty'] = 'not used';");
  const cases = [
    ['en', 'page.decks.title', 'Flashcard Collections'],
    ['de', 'page.decks.title', 'Karteikarten Sammlungen'],
    ['fr', 'test.only_en', 'english only'],
    ['de', 'test.empty', ''],
    ['es', 'page.decks.title', 'Flashcard Collections'],
    ...LANGS.map((l) => [l, 'no.such.key', 'no.such.key']),
  ];
  for (const [lang, key, text] of cases) {
    w.localStorage.setItem('fv_lang', lang);
    assert.equal(w.__(key), text, `${lang} ${key}`);
  }
  p.close();
});

test('first run is German: fv_lang stored, German flag, root lang de', async () => {
  const p = await loadPage({ runtime: 'browser' });
  assert.equal(p.window.localStorage.getItem('fv_lang'), 'de');
  assert.equal(p.document.documentElement.getAttribute('lang'), 'de');
  assert.equal(p.$('#current-flag').textContent, '\u{1F1E9}\u{1F1EA}');
  assert.equal(p.$('#account-menu .dropdown-item span').textContent, 'Hilfe');
  assert.equal(p.$$('#account-menu .dropdown-item span')[1].textContent, 'Einstellungen');
  p.close();
});

test('a stored language the table lacks: English texts, German flag, root lang kept, no menu item marked', async () => {
  const p = await loadPage({ runtime: 'browser', storage: { fv_lang: 'es' } });
  assert.equal(p.window.getLang(), 'es');
  assert.equal(p.document.documentElement.getAttribute('lang'), 'es');
  assert.equal(p.$('#current-flag').textContent, '\u{1F1E9}\u{1F1EA}');
  assert.equal(p.window.__('account.settings'), 'Settings');
  assert.deepEqual(p.$$('#lang-menu .dropdown-item.active'), []);
  await p.click('#lang-menu [data-lang="it"]');
  assert.equal(p.window.getLang(), 'it');
  assert.deepEqual(p.$$('#lang-menu .dropdown-item.active').map((e) => e.dataset.lang), ['it']);
  p.close();
});

test('setLang stores the code, sets the root lang and the flag, and draws nothing else', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const flags = { en: '\u{1F1EC}\u{1F1E7}', de: '\u{1F1E9}\u{1F1EA}', fr: '\u{1F1EB}\u{1F1F7}', it: '\u{1F1EE}\u{1F1F9}' };
  const helpBefore = p.$('#account-menu .dropdown-item span').textContent;
  for (const [lang, flag] of Object.entries(flags)) {
    p.window.setLang(lang);
    assert.equal(p.window.localStorage.getItem('fv_lang'), lang);
    assert.equal(p.document.documentElement.lang, lang);
    assert.equal(p.$('#current-flag').textContent, flag);
  }
  assert.equal(p.$('#account-menu .dropdown-item span').textContent, helpBefore);
  p.close();
});
