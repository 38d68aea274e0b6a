// What practice gives back beside the answer: the typed answer set letter by
// letter against the phrase, the accent keys, taking answers back (button and
// Ctrl+Z), due and new counts on the deck list, continuing a stored session
// from the mode screen, the finish summary, and reaching it all by keyboard.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';
import { fixturePage, fixtureFetch, defaultDecks, letWritingCardSettle } from './helpers/fixtures.mjs';

const SESSION = 'fv_session';
const appData = (p) => p.readJSON('app_data.json') || {};
const state = (p) => p.global('trainerState');
const writes = (p) => p.bridge.callsOf('write_data_file').length + p.bridge.callsOf('change_data_file').length;

async function flipAndAnswer(p, correct) {
  p.clock.set(p.clock.now + 1000);
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
  await p.window.submitAnswer(correct);
  await p.settle();
}

function ctrlZ(p, target) {
  const node = typeof target === 'string' ? p.$(target) : target || p.document.body;
  const ev = new p.window.KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true });
  node.dispatchEvent(ev);
  return ev;
}

// ---- The typed answer against the phrase ----------------------------------

test('answer comparison: word by word, letters marked inside nearly right words, spaces never marked', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const w = p.window;
  const m = (kind, text) => `<mark class="diff-${kind}">${text}</mark>`;
  const cases = [
    ['swapped letters', 'bom dai', 'Bom dia', `bom d${m('wrong', 'ai')}`, `Bom d${m('wrong', 'ia')}`, false],
    ['case and ! ignored, a second space is not struck', 'BOM  DIA', 'Bom dia!', 'BOM  DIA', 'Bom dia!', false, true],
    ['hyphen ignored, a space in its place unmarked, c for ç', 'pequeno almoco', 'Pequeno-almoço',
      `pequeno almo${m('wrong', 'c')}o`, `Pequeno-almo${m('wrong', 'ç')}o`, false],
    ['wholly different words are marked whole on both lines', 'Bom dia', 'De onde és?',
      `${m('wrong', 'Bom')} ${m('wrong', 'dia')}`, `${m('wrong', 'De')} ${m('wrong', 'onde')} ${m('missing', 'és')}?`, false],
    ['an extra word alone is marked', 'Chamo-me o Pedro', 'Chamo-me Pedro', `Chamo-me ${m('extra', 'o')} Pedro`, 'Chamo-me Pedro', false],
    ['a missing word is marked whole, a slip inside the next by letter', 'Eu sou Pedru', 'Eu não sou Pedro',
      `Eu sou Pedr${m('wrong', 'u')}`, `Eu ${m('missing', 'não')} sou Pedr${m('wrong', 'o')}`, false],
    ['one-letter words differ whole', 'o carro', 'a carro', `${m('wrong', 'o')} carro`, `${m('wrong', 'a')} carro`, false],
    ['a letter left out', 'obrigad', 'Obrigado.', 'obrigad', `Obrigad${m('missing', 'o')}.`, false],
    ['accents only', 'Agua', 'Água', `${m('wrong', 'A')}gua`, `${m('wrong', 'Á')}gua`, true],
    ['the cedilla counts as an accent', 'pequenoalmoco', 'Pequeno-almoço',
      `pequenoalmo${m('wrong', 'c')}o`, `Pequeno-almo${m('wrong', 'ç')}o`, true],
    ['empty answer: the whole phrase is missing', '', 'Olá', '', m('missing', 'Olá'), false],
    ['outer spaces are not marked', '  obrigadoo ', 'Obrigado', `  obrigad${m('extra', 'o')}o `, 'Obrigado', false],
    ['markup is escaped', 'a<b', 'a&b', `a${m('wrong', '&lt;')}b`, `a${m('wrong', '&amp;')}b`, false],
    ['decomposed accents compare as composed', 'A\u0301gua', '\u00C1gua', '\u00C1gua', '\u00C1gua', false],
  ];
  for (const [name, typed, phrase, typedHtml, rightHtml, accentsOnly, spacesOnly = false] of cases) {
    const d = w.answerDiff(typed, phrase);
    assert.equal(w.diffRowMarkup(d.typed), typedHtml, name + ': typed');
    assert.equal(w.diffRowMarkup(d.right), rightHtml, name + ': phrase');
    assert.equal(d.accentsOnly, accentsOnly, name + ': accents only');
    assert.equal(d.spacesOnly, spacesOnly, name + ': spaces only');
    for (const row of [d.typed, d.right]) {
      assert.ok(row.every((u) => !/\s/.test(u.ch) || u.op === null), name + ': no space is marked');
    }
  }
  p.close();
});

const WRITE_DECK = {
  _metadata: { titles: { en: 'Writing deck' } },
  items: {
    'Água': { de: 'Wasser', en: 'Water', lvl: 0, next: 0 },
    'Bom dia': { de: 'Guten Morgen', en: 'Good morning', lvl: 0, next: 0 },
  },
};

async function writingPage(files = {}) {
  const p = await loadPage({ files, storage: { fv_lang: 'en' },
    fetch: fixtureFetch({ decks: { files: { wdeck: WRITE_DECK } } }) });
  p.window.Math.random = () => 0;
  await p.go('#trainer?deck=wdeck&limit=10&mode=write&t=1');
  return p;
}

test('a wrong typed answer shows the comparison; the judgement and stored level stay as they were', async () => {
  const p = await writingPage({ 'app_data.json': { word_progress_write: { 'Bom dia': { lvl: 4, next: 5 } } } });
  assert.equal(state(p).currentWord, 'Água');
  assert.equal(p.$('.answer-diff'), null);
  await letWritingCardSettle(p);
  await p.type('#write-input', 'agua', null);
  await p.key('Enter', { target: '#write-input' });
  const diff = p.$('#write-result .answer-diff');
  assert.ok(diff, 'the comparison shows under the verdict');
  assert.equal(p.$('#write-result .write-wrong').textContent, '\u2717 Wrong \u2013 Correct: \u00C1gua');
  assert.equal(p.$('.answer-diff-typed mark.diff-wrong').textContent, 'a');
  assert.equal(p.$('.answer-diff-right mark.diff-wrong').textContent, '\u00C1');
  assert.equal(p.$('.answer-diff-accents').textContent, 'Only the accents differ');
  assert.deepEqual(p.$$('.answer-diff-legend mark').map((e) => [e.className, e.textContent]),
    [['diff-wrong', 'different'], ['diff-extra', 'extra'], ['diff-missing', 'missing']], 'the legend names the three marks');
  assert.deepEqual(appData(p).word_progress_write['Água'].lvl, 0, 'still a wrong answer');
  await p.key('Enter', { target: p.document.body });
  await letWritingCardSettle(p);
  await p.type('#write-input', 'bom dia', null);
  await p.key('Enter', { target: '#write-input' });
  assert.equal(p.$('.answer-diff'), null, 'a right answer shows no comparison');
  assert.equal(appData(p).word_progress_write['Bom dia'].lvl, 5);
  p.close();
});

test('accent keys insert at the caret, keep the focus in the field and end with the judgement', async () => {
  const p = await writingPage();
  const input = p.$('#write-input');
  const keys = p.$$('.accent-key').map((b) => b.textContent);
  assert.deepEqual(keys, ['ã', 'á', 'à', 'â', 'ç', 'é', 'ê', 'í', 'ó', 'ô', 'õ', 'ú']);
  input.focus();
  await letWritingCardSettle(p);
  input.value = 'Agua';
  input.setSelectionRange(0, 1);
  const press = p.$$('.accent-key')[1];
  const down = new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  press.dispatchEvent(down);
  assert.ok(down.defaultPrevented, 'a press does not take the focus from the field');
  await p.click(press);
  assert.equal(input.value, 'água', 'the selected letter is replaced');
  assert.equal(p.document.activeElement, input);
  assert.equal(input.selectionStart, 1, 'the caret stands after the inserted letter');
  input.value = 'Agu';
  input.setSelectionRange(3, 3);
  await p.click(p.$$('.accent-key')[1]);
  assert.equal(input.value, 'Aguá');
  await p.key('Enter', { target: '#write-input' });
  assert.ok(p.$$('.accent-key').every((b) => b.disabled), 'no letters go into a judged field');
  p.close();
});

// ---- Taking answers back ----------------------------------------------------

test('undo in flash mode: stored progress, session record and card come back, one answer at a time', async () => {
  const kept = { lvl: 3, next: 1700000000 };
  const p = await fixturePage({ files: { 'app_data.json': { word_progress: { 'Boa noite': kept } } },
    storage: { fv_streak: '{"count":4,"lastDate":"2026-03-09"}' } });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  const key = SESSION + ':beta:10:flash';
  const start = appData(p);
  assert.equal(p.$('.undo-btn'), null, 'nothing to take back yet');
  assert.match(p.$('.key-hints').textContent, /Space: turn .* 1: wrong .* Enter: right .* Ctrl\+Z: undo/);

  const first = state(p).currentWord;
  await flipAndAnswer(p, false);
  const afterFirst = appData(p);
  const second = state(p).currentWord;
  await flipAndAnswer(p, true);
  const streak = p.window.localStorage.getItem('fv_streak');
  assert.ok(p.$('#flashcard .undo-btn'), 'the next card offers the undo');

  const before = writes(p);
  await p.click('.undo-btn');
  assert.equal(writes(p), before + 1, 'one store operation');
  assert.deepEqual(appData(p), afterFirst, 'the second answer is gone from the file');
  assert.equal(state(p).currentWord, second);
  assert.ok(p.$('.card-back').classList.contains('hidden') && !state(p).isFlipped, 'front up');
  assert.equal(p.window.localStorage.getItem('fv_streak'), streak, 'the streak stays');

  ctrlZ(p);
  await p.settle();
  assert.deepEqual(appData(p), start, 'back to the record stored at the start, progress as it was');
  assert.deepEqual(appData(p)[key], { cardIds: start[key].cardIds, history: [], ignore: [] });
  assert.equal(state(p).currentWord, first);
  assert.equal(p.$('.undo-btn'), null, 'back at the first answer: nothing more to take back');
  const still = JSON.stringify(appData(p));
  ctrlZ(p);
  await p.settle();
  assert.equal(JSON.stringify(appData(p)), still);

  await flipAndAnswer(p, true);
  assert.equal(appData(p).word_progress[first].lvl, first === 'Boa noite' ? 4 : 1, 'answering again counts from the old level');
  assert.equal(p.errors().length, 0, p.errors().join('\n'));
  p.close();
});

test('Ctrl+Z does nothing while typing in a field, over a dialog or on another page', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  await flipAndAnswer(p, true);
  const field = p.document.createElement('input');
  p.$('#trainer-content').appendChild(field);
  field.focus();
  assert.equal(ctrlZ(p, field).defaultPrevented, false);
  field.remove();
  p.window.showConfirmDialog('Sure?');
  assert.equal(ctrlZ(p).defaultPrevented, false, 'not under the quit dialog');
  p.$('#confirm-no').click();
  await p.settle();
  const data = JSON.stringify(appData(p));
  await p.go('#decks');
  ctrlZ(p);
  await p.settle();
  assert.equal(JSON.stringify(appData(p)), data);
  assert.equal(state(p).undo.length, 1, 'the answer can still be taken back in its session');
  p.close();
});

test('undo in writing mode: the missed card returns to its place with an empty field', async () => {
  const p = await writingPage({ 'app_data.json': { word_progress_write: { 'Bom dia': { lvl: 2, next: 9 } } } });
  const key = SESSION + ':wdeck:10:write';
  const start = appData(p);
  await letWritingCardSettle(p);
  await p.type('#write-input', 'Agua', null);
  await p.key('Enter', { target: '#write-input' });
  assert.deepEqual(appData(p)[key].cardIds, ['Bom dia', 'Água']);
  assert.ok(p.$('.writing-card .undo-btn'), 'the judged card offers the undo');
  ctrlZ(p);
  await p.settle();
  assert.deepEqual(appData(p), start, 'card order and progress (absent before) restored');
  assert.equal(state(p).currentWord, 'Água');
  assert.equal(p.$('#write-input').value, '');
  assert.equal(p.$('#write-input').disabled, false);
  assert.equal(p.$('#write-result').textContent, '');
  p.close();
});

test('the finish screen ends the undo; a failed undo keeps the answer and can be tried again', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=1&mode=flash&t=1');
  await flipAndAnswer(p, true);
  assert.ok(p.$('.finished-box'));
  assert.equal(await p.window.undoLastAnswer(), false);

  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=2');
  await flipAndAnswer(p, false);
  const data = JSON.stringify(appData(p));
  p.bridge.fail('write_data_file', 'write: No space left on device');
  assert.equal(await p.window.undoLastAnswer(), false);
  await p.settle();
  assert.equal(JSON.stringify(appData(p)), data);
  assert.equal(state(p).undo.length, 1);
  p.bridge.fail('write_data_file', null);
  assert.equal(await p.window.undoLastAnswer(), true);
  p.close();
});

// ---- The deck list -------------------------------------------------------------

test('deck cards split the due phrases into to review and new, adding up to the statistics page', async () => {
  const now = Math.floor(Date.parse('2026-03-10T10:00:00Z') / 1000);
  const progress = {
    'Bom dia': { lvl: 1, next: now - 5 },      // due (shared by alpha and beta)
    'Boa noite': { lvl: 3, next: now + 600 },  // practised, not due
    'Obrigado': { lvl: 5, next: now },         // due this very second
  };
  const decks = defaultDecks();
  decks.files.beta.items['Olá'].next = now + 3600; // never practised, but not due yet by its deck
  const p = await fixturePage({ decks, files: { 'app_data.json': { word_progress: progress, word_progress_write: { 'Olá': { lvl: 1, next: 1 } } },
    'user_custom.json': ['Olá', 'Bom dia'] } });
  await p.settle();
  const card = (id) => p.$(`.deck-card[data-deck-id="${id}"]`);
  const column = (id, mode) => card(id).querySelector(`.deck-counts-mode[data-mode="${mode}"]`);
  const counts = (id, mode = 'flash') => column(id, mode) &&
    [column(id, mode).querySelector('.deck-due').textContent, column(id, mode).querySelector('.deck-new').textContent];
  assert.deepEqual(counts('beta'), ['1 to review', '0 new']);
  assert.deepEqual(counts('alpha'), ['2 to review', '6 new']);
  assert.deepEqual(counts('user_custom'), ['1 to review', '0 new'], 'writing progress never counts; the deck due time does');
  assert.equal(p.$('.deck-card[data-deck-id="broken"] .deck-due'), null, 'a deck that failed to load has no counts');

  // Each figure's mode is in words; a deck practised in writing mode shows its writing figures beside.
  const modes = (id) => [...card(id).querySelectorAll('.deck-counts-mode')].map((c) => c.querySelector('.deck-counts-label').textContent);
  assert.deepEqual(modes('alpha'), ['Flashcards'], 'never written: flashcards only');
  assert.deepEqual(modes('beta'), ['Flashcards', 'Writing']);
  assert.deepEqual(counts('beta', 'write'), ['1 to review', '2 new']);
  assert.deepEqual(counts('user_custom', 'write'), ['1 to review', '1 new']);

  // Each figure and the ring say what they count, as tooltip and accessible name.
  const explained = (el) => [el.getAttribute('title'), el.getAttribute('aria-label')];
  assert.deepEqual(explained(card('alpha').querySelector('.deck-due')),
    Array(2).fill('Practised before, due for review now: 2 (flashcards)'));
  assert.deepEqual(explained(card('alpha').querySelector('.deck-new')), Array(2).fill('Never practised, ready to start: 6 (flashcards)'));
  assert.deepEqual(explained(card('alpha').querySelector('.deck-progress')),
    Array(2).fill('13% mastered: 1 of 8 phrases at the top level (flashcards)'));
  assert.deepEqual(explained(column('beta', 'write').querySelector('.deck-new')),
    Array(2).fill('Never practised, ready to start: 2 (writing)'));

  // The statistics page of each deck: its due figure is the sum, and it says how many were never practised.
  for (const [id, mode] of [['alpha', 'flash'], ['beta', 'flash'], ['user_custom', 'flash'], ['beta', 'write'], ['user_custom', 'write']]) {
    const [review, fresh] = counts(id, mode).map((t) => parseInt(t, 10));
    await p.go(`#stats?deck=${id}&mode=${mode}`);
    assert.equal(p.$('.stat-box.due b').textContent, String(review + fresh), `${id} ${mode}: the deck list adds up to the due figure`);
    assert.equal(p.$('.stat-box.due .stat-due-new').textContent, `of which ${fresh} never practised`, `${id} ${mode}`);
    assert.equal(p.$('.stat-box.due small').textContent, 'Due', id + ': the label stays');
    await p.go('#decks');
  }
  // One read of the progress per loaded deck, one of the order and one of the writing progress.
  const reads = () => p.bridge.callsOf('read_data_file').filter((c) => c.args.filename === 'app_data.json').length;
  const before = reads();
  await p.go('#decks?again');
  assert.equal(reads() - before, 3 + 1 + 1);

  // The writing tab in every language: the due figure's part can't be read as the chart's "New".
  const parts = { en: 'of which 8 never practised', de: 'davon 8 noch nie geübt', fr: 'dont 8 jamais pratiquées', it: 'di cui 8 mai esercitate' };
  for (const [lang, part] of Object.entries(parts)) {
    p.window.setLang(lang);
    await p.go(`#stats?deck=alpha&mode=write&lang=${lang}`);
    assert.equal(p.$('.stat-box.due .stat-due-new').textContent, part, lang);
    const chartNew = p.$('.bar-row .bar-label').textContent.toLowerCase();
    assert.ok(!part.toLowerCase().includes(chartNew), `${lang}: "${part}" names the chart's "${chartNew}"`);
  }
  p.close();
});

test('the deck list and the statistics page never use one word for two figures', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const t = plain(p.global('TRANSLATIONS'));
  for (const lang of ['en', 'de', 'fr', 'it']) {
    const word = (text) => text.replace('{count}', '').trim().toLowerCase();
    const due = t[lang]['page.stats.due'].toLowerCase();
    assert.notEqual(word(t[lang]['page.decks.due_count']), due, lang + ': to review is not the due figure');
    assert.notEqual(word(t[lang]['page.decks.new_count']), due, lang);
  }
  p.close();
});

// ---- Continuing a stored session ------------------------------------------------

test('the mode screen offers every stored session of the deck and continues it', async () => {
  const files = { 'app_data.json': {
    [SESSION + ':beta:10:flash']: { cardIds: ['Olá', 'gone', 'Boa noite', 'Bom dia'], history: ['Olá'], ignore: ['Bom dia'] },
    [SESSION + ':beta:2:write']: { cardIds: ['Bom dia', 'Olá'], history: [], ignore: [] },
    [SESSION + ':beta:3:flash']: { history: [] },
    [SESSION + ':betamax:10:flash']: { cardIds: ['Olá'], history: [], ignore: [] },
  } };
  const p = await fixturePage({ files });
  await p.go('#trainer?deck=beta');
  const buttons = p.$$('.setup-box .resume-btn');
  assert.deepEqual(buttons.map((b) => b.querySelector('.resume-detail').textContent),
    ['Flashcards \u00B7 1 / 3', 'Writing exercise \u00B7 0 / 2']);
  assert.equal(buttons[0].querySelector('.resume-title').textContent, 'Continue');
  assert.equal(p.$$('.setup-box .session-btn').length, 2, 'the mode buttons stay as they are');
  await p.click(buttons[0]);
  assert.match(p.window.location.hash, /^#trainer\?deck=beta&limit=10&mode=flash&t=\d+$/);
  assert.deepEqual([...state(p).history], ['Olá']);
  assert.deepEqual([...state(p).ignore], ['Bom dia']);
  assert.equal(p.$('.progress-text').textContent, '1 / 3 done');
  await p.go('#trainer?deck=alpha');
  assert.equal(p.$('.resume-btn'), null, 'no stored session: no offer');
  p.close();
});

// ---- The finish summary ------------------------------------------------------

test('the finish box counts first-try cards and lists the missed phrases with translation and recording', async () => {
  const p = await fixturePage({ recordings: ['Bom dia'], storage: { fv_lang: 'de' } });
  p.window.Math.random = () => 0;
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  const order = [];
  const missed = new Set();
  for (let guard = 0; guard < 10 && !p.$('.finished-box'); guard++) {
    const word = state(p).currentWord;
    const wrong = (word === 'Bom dia' || word === 'Olá') && !missed.has(word);
    if (wrong) missed.add(word);
    order.push(word);
    await flipAndAnswer(p, !wrong);
  }
  assert.ok(p.$('.finished-box .finish-summary'));
  assert.equal(p.$('.finish-first-try').textContent, '1 von 3 beim ersten Versuch richtig');
  const rows = p.$$('.finish-missed-item').map((li) => [
    li.querySelector('.finish-missed-phrase').textContent,
    li.querySelector('.finish-missed-translation').textContent,
    !!li.querySelector('.summary-play')]);
  assert.deepEqual(rows.sort(), [['Bom dia', 'DE Good morning', true], ['Olá', 'DE Hello', false]]);
  const played = p.media.played.length;
  await p.click('.summary-play');
  assert.equal(p.media.played.length, played + 1);
  assert.equal(p.$('.summary-play').textContent, '\u23F8');
  p.close();
});

test('a session without misses says so in its count and lists nothing', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=2&mode=flash&t=1');
  await flipAndAnswer(p, true);
  await flipAndAnswer(p, true);
  assert.equal(p.$('.finish-first-try').textContent, '2 of 2 right at the first try');
  assert.equal(p.$('.finish-missed'), null);
  p.close();
});

// ---- Keyboard reach -----------------------------------------------------------

test('deck titles, verb marks and the header menus answer the keyboard', async () => {
  const p = await fixturePage();
  await p.settle();
  const title = p.$('.deck-title[data-deck="beta"]');
  assert.equal(title.getAttribute('tabindex'), '0');
  await p.key('Enter', { target: title });
  assert.match(p.window.location.hash, /^#trainer\?deck=beta$/);

  await p.go('#trainer?deck=alpha&limit=10&mode=flash&t=1');
  p.window.eval("trainerState.pendingCard = 'Ele foi embora.'");
  await p.window.renderTrainerView();
  p.window.flipCard({ target: p.$('#flashcard') });
  const mark = p.$('.verb-highlight');
  assert.equal(mark.getAttribute('tabindex'), '0');
  const data = JSON.stringify(appData(p));
  p.clock.set(p.clock.now + 1000);
  mark.focus(); // as Tab puts it there
  await p.key('Enter', { target: mark });
  assert.ok(p.$('.verb-popup'), 'Enter on a verb mark opens its table');
  assert.equal(p.document.activeElement, p.$('.vp-close'));
  assert.equal(JSON.stringify(appData(p)), data, 'and does not answer the card');

  for (const id of ['lang-trigger', 'account-trigger']) {
    const trigger = p.$('#' + id);
    const wrapper = trigger.closest('.dropdown-wrapper');
    await p.click(trigger);
    assert.ok(wrapper.classList.contains('active'), id + ' opens on click (Enter on a button)');
    wrapper.querySelector('.dropdown-item').focus();
    await p.key('Escape', { target: wrapper.querySelector('.dropdown-item') });
    assert.ok(!wrapper.classList.contains('active'), id + ' closes on Escape');
    assert.equal(p.document.activeElement, trigger, 'focus goes back to the trigger');
    await p.click(trigger);
    trigger.dispatchEvent(new p.window.FocusEvent('focusout', { bubbles: true, relatedTarget: p.$('#theme-btn') }));
    assert.ok(!wrapper.classList.contains('active'), id + ' closes when Tab leaves it');
  }
  p.close();
});

test('a session left and continued still lists the phrases missed before', async () => {
  const p = await fixturePage();
  p.window.Math.random = () => 0;
  const route = '#trainer?deck=beta&limit=10&mode=flash&t=';
  await p.go(route + '1');
  const first = state(p).currentWord;
  await flipAndAnswer(p, false);
  p.window.eval(`trainerState.pendingCard = ${JSON.stringify(first)}`);
  await p.window.renderTrainerView();
  await flipAndAnswer(p, true);
  assert.deepEqual(appData(p)[SESSION + ':beta:10:flash'].ignore, [], 'the record no longer holds the miss');
  await p.go('#decks');
  await p.go(route + '2');
  for (let guard = 0; guard < 10 && !p.$('.finished-box'); guard++) await flipAndAnswer(p, true);
  assert.equal(p.$('.finish-first-try').textContent, '2 of 3 right at the first try');
  assert.deepEqual(p.$$('.finish-missed-phrase').map((e) => e.textContent), [first]);
  p.close();
});

test('Enter on a focused card turns it; on a focused answer button it presses that button', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  const card = p.$('#flashcard');
  assert.equal(card.getAttribute('tabindex'), '0');
  card.focus();
  await p.key('Enter', { target: card });
  assert.ok(state(p).isFlipped, 'Enter turned the card');
  assert.equal(appData(p).word_progress, undefined, 'and answered nothing');
  const word = state(p).currentWord;
  p.clock.set(p.clock.now + 1000);
  const wrongBtn = p.$('.control-btn.wrong');
  wrongBtn.focus();
  const ev = await p.key('Enter', { target: wrongBtn });
  assert.equal(ev.defaultPrevented, false, 'the button keeps its own Enter');
  await p.click(wrongBtn); // what the browser does with that Enter
  assert.equal(appData(p).word_progress[word].lvl, 0, 'Wrong answered wrong');
  p.close();
});
