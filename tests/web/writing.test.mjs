// Writing mode: the comparison form, one judgement per card, the right-answer
// countdowns, the wrong-answer path with its Enter binding, the missed card's
// move to the end, and the separation of writing and flash progress.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';
import { dataFiles, fixtureFetch, letWritingCardSettle } from './helpers/fixtures.mjs';

const NOW = Date.parse('2026-03-10T10:00:00Z');
const NOW_S = NOW / 1000;
const ROUTE = '#trainer?deck=wdeck&limit=10&mode=write&t=1';
const SESSION_KEY = 'fv_session:wdeck:10:write';

const DECK = {
  _metadata: { titles: { en: 'Writing deck', de: 'Schreibdeck' } },
  items: {
    'Bom dia': { de: 'Guten Morgen', en: 'Good morning', lvl: 0, next: 0 },
    'Pequeno-almoço': { de: 'Frühstück', lvl: 0, next: 0 },
    'Obrigado': { de: 'Danke', en: 'Thank you', lvl: 0, next: 0 },
  },
};

const writingFetch = (recordings = []) => fixtureFetch({ decks: { files: { wdeck: DECK } }, recordings });

// A writing session over the fixture deck; draws pick by `random` (0: the first
// remaining card). Recording durations and positions are set by the test.
async function startWriting({ progress, writeProgress, audio = [], random = 0 } = {}) {
  const p = await loadPage({ files: dataFiles({ progress, writeProgress }), storage: { fv_lang: 'en' },
    fetch: writingFetch(audio), now: NOW });
  const media = p.window.HTMLMediaElement.prototype;
  Object.defineProperty(media, 'duration', { configurable: true, get() { return this._duration ?? NaN; } });
  Object.defineProperty(media, 'currentTime', { configurable: true,
    get() { return this._position ?? 0; }, set(v) { this._position = v; } });
  p.window.Math.random = () => random;
  await p.go(ROUTE);
  return p;
}

const state = (p) => p.window.eval('trainerState');
const writes = (p) => p.bridge.callsOf('write_data_file').length + p.bridge.callsOf('change_data_file').length;
const stored = (p) => p.readJSON('app_data.json');

async function answer(p, text, how = 'enter') {
  await letWritingCardSettle(p);
  await p.type('#write-input', text, null);
  if (how === 'enter') await p.key('Enter', { target: '#write-input' });
  else await p.click('.write-submit');
}

test('comparison form: case, the eighteen marks and outer spaces never count; the rest does', async () => {
  const p = await loadPage({ start: false });
  const cases = [
    ['Bom dia', ' BOM DIA! ', true, 'case, exclamation mark and outer spaces'],
    ['Olá', 'Ola', false, 'missing accent'],
    ['Pequeno-almoço', 'Pequeno-almoco', false, 'missing cedilla'],
    ['Bom dia', 'Bom  dia', false, 'two inner spaces'],
    ['Pequeno-almoço', 'pequeno-almoço', true, 'with the hyphen'],
    ['Pequeno-almoço', 'pequenoalmoço', true, 'without the hyphen'],
    ['Pequeno-almoço', 'pequeno almoço', false, 'a space for the hyphen'],
    ['Bom dia', '', false, 'empty answer'],
    ['Bom dia', '   ', false, 'only spaces'],
    ['Olá', 'Ola\u0301', true, 'decomposed accent is the same text in NFC'],
    ['«Sim», (claro)! [a] {b} "c"; d: e? f_g', 'sim claro a b c d e fg', true, 'all eighteen marks go'],
    ["d'água", 'd\u2019água', false, 'the typographic apostrophe stays'],
    ['Está bem', 'Está bem\u2026', false, 'the ellipsis character stays'],
    ['Bom dia', 'o bom dia', false, 'articles count'],
  ];
  for (const [phrase, typed, want, name] of cases) {
    assert.equal(p.window.writingAnswerMatches(typed, phrase), want, name);
  }
  assert.equal(p.window.writingComparisonForm(' BOM DIA! '), 'bom dia');
  p.close();
});

test('a right or wrong answer gives the level and due time a flash card gets from the same level', async () => {
  // stored writing level, typed answer; the level has no top, the waiting time does
  const cases = [[undefined, 'Bom dia'], [1, 'Bom dia'], [4, 'Bom dia'], [5, 'Bom dia'], [9, 'Bom dia'], [9, 'Bom di']];
  for (const [lvl, typed] of cases) {
    const writeProgress = lvl === undefined ? undefined : { 'Bom dia': { lvl, next: 0 } };
    const p = await startWriting({ writeProgress });
    await answer(p, typed);
    const flash = { items: { w: lvl === undefined ? {} : { lvl } }, history: [], ignore: [] };
    const { level, next } = plain(p.window.applyAnswer(flash, 'w', typed === 'Bom dia', NOW_S));
    const name = `level ${lvl}, typed ${typed}`;
    assert.deepEqual(stored(p).word_progress_write['Bom dia'], { lvl: level, next }, name);
    assert.ok(Number.isInteger(next) && next >= NOW_S, name);
    p.close();
  }
});

test('a writing card: label, front, a bare answer field focused after 50 ms', async () => {
  const p = await startWriting();
  const card = p.$('.card-container .flashcard.writing-card');
  assert.ok(card && !card.id, 'the card has no id, so the flash keys leave it alone');
  assert.equal(p.$('.writing-card .card-label').textContent, 'English \u2192 PT');
  assert.equal(p.$('.writing-card .card-front').textContent, 'Good morning');
  const input = p.$('#write-input');
  assert.equal(input.className, 'write-input');
  for (const [attr, value] of [['autocomplete', 'off'], ['autocorrect', 'off'], ['autocapitalize', 'off'],
    ['spellcheck', 'false'], ['placeholder', 'Type the Portuguese word\u2026']]) {
    assert.equal(input.getAttribute(attr), value, attr);
  }
  assert.equal(p.$('.write-submit').textContent, 'Check');
  assert.equal(p.$('#write-result').textContent, '');
  assert.equal(p.$('.progress-text').textContent, '0 / 3 done');
  assert.notEqual(p.document.activeElement, input);
  await p.clock.tick(50);
  assert.equal(p.document.activeElement, input);
  input.blur();
  await p.click('.writing-card .card-front');
  assert.equal(p.document.activeElement, input, 'a click on the card puts the focus in the field');
  p.close();
});

test('the flash keys do nothing on a writing card, in the field or outside it', async () => {
  const p = await startWriting();
  const input = p.$('#write-input');
  for (const [key, target] of [[' ', 'body'], ['ArrowDown', 'body'], ['1', 'body'], ['ArrowRight', 'body'],
    ['Enter', 'body'], [' ', 'field'], ['1', 'field']]) {
    await p.key(key, { target: target === 'body' ? p.document.body : input });
    assert.equal(p.$('#write-result').textContent, '', `${key} in the ${target}`);
    assert.equal(state(p).isFlipped, false, `${key} in the ${target}`);
  }
  assert.equal(writes(p), 1, 'only the session record stored at the start');
  p.close();
});

test('a front without the interface language falls back to German', async () => {
  const p = await startWriting({ random: 0.5 });
  assert.equal(state(p).currentWord, 'Pequeno-almoço');
  assert.equal(p.$('.writing-card .card-front').textContent, 'Frühstück');
  p.close();
});

test('right answer without a recording: stored, then 0.4 … 0.1 and the next card', async () => {
  const p = await startWriting({ progress: { 'Bom dia': { lvl: 4, next: 123 } } });
  await answer(p, '  bom DIA!  ');
  assert.equal(p.$('#write-result .write-correct').textContent, '\u2713 Correct!');
  const input = p.$('#write-input');
  assert.ok(input.disabled);
  assert.ok(input.classList.contains('write-input-disabled') && input.classList.contains('write-input-correct'));
  assert.equal(p.$('.audio-container-write'), null);
  const data = stored(p);
  assert.deepEqual(data.word_progress_write, { 'Bom dia': { lvl: 1, next: NOW_S + 60 } });
  assert.deepEqual(data.word_progress, { 'Bom dia': { lvl: 4, next: 123 } }, 'flash progress untouched');
  assert.deepEqual(data[SESSION_KEY], { cardIds: ['Bom dia', 'Pequeno-almoço', 'Obrigado'], history: ['Bom dia'], ignore: [] });

  const countdown = p.$('#write-result + .write-countdown');
  assert.ok(countdown, 'the countdown line follows the result area');
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await p.clock.tick(100);
    seen.push(countdown.textContent);
  }
  assert.deepEqual(seen, ['\u23F3 0.4s', '\u23F3 0.3s', '\u23F3 0.2s', '\u23F3 0.1s']);
  assert.equal(state(p).currentWord, 'Bom dia', 'still the same card at 0.1 s');
  await p.clock.tick(100);
  assert.equal(countdown.isConnected, false);
  assert.equal(state(p).currentWord, 'Pequeno-almoço');
  assert.equal(p.$('#write-input').disabled, false);
  assert.equal(p.$('.progress-text').textContent, '1 / 3 done');
  p.close();
});

test('one judgement per card: checking again changes nothing', async () => {
  const cases = [
    { name: 'right, then the check button and Enter again', typed: 'Bom dia', again: async (p) => {
      await p.click('.write-submit');
      p.$('#write-input').disabled = false;
      await answer(p, 'now wrong');
    } },
    { name: 'wrong, then a direct check with the right text', typed: 'Bon dia', again: async (p) => {
      await letWritingCardSettle(p);
      p.$('#write-input').value = 'Bom dia';
      await p.window.checkWritingAnswer(new p.window.Event('click'));
      await p.settle();
    } },
  ];
  for (const c of cases) {
    const p = await startWriting();
    await answer(p, c.typed);
    const before = { writes: writes(p), result: p.$('#write-result').innerHTML, data: stored(p) };
    await c.again(p);
    assert.equal(writes(p), before.writes, c.name);
    assert.equal(p.$('#write-result').innerHTML, before.result, c.name);
    assert.deepEqual(stored(p), before.data, c.name);
    assert.equal(state(p).currentWord, 'Bom dia', c.name);
    p.close();
  }
});

test('wrong answers, empty ones included: phrase shown, level 0 and due now, card to the end', async () => {
  const cases = [
    { name: 'missing letter by Enter', typed: 'Bom di', how: 'enter' },
    { name: 'empty by Enter', typed: '', how: 'enter' },
    { name: 'empty by the check button', typed: '', how: 'button' },
  ];
  for (const c of cases) {
    const p = await startWriting({ writeProgress: { 'Bom dia': { lvl: 3, next: 0 } },
      progress: { 'Bom dia': { lvl: 2, next: 77 } } });
    await answer(p, c.typed, c.how);
    const wrong = p.$('#write-result .write-wrong');
    assert.equal(wrong.textContent, '\u2717 Wrong \u2013 Correct: Bom dia', c.name);
    assert.equal(wrong.querySelector('b').textContent, 'Bom dia', c.name);
    const input = p.$('#write-input');
    assert.ok(input.disabled && input.classList.contains('write-input-disabled'), c.name);
    assert.ok(!input.classList.contains('write-input-correct'), c.name);
    assert.equal(p.$('.write-submit'), null, `${c.name}: the check button is gone`);
    assert.equal(p.$('#write-result + .write-next').textContent, 'Next word', c.name);
    const data = stored(p);
    assert.deepEqual(data.word_progress_write, { 'Bom dia': { lvl: 0, next: NOW_S } }, c.name);
    assert.deepEqual(data.word_progress, { 'Bom dia': { lvl: 2, next: 77 } }, `${c.name}: flash untouched`);
    assert.deepEqual(data[SESSION_KEY],
      { cardIds: ['Pequeno-almoço', 'Obrigado', 'Bom dia'], history: [], ignore: [] }, c.name);
    assert.deepEqual([...state(p).sessionCards], ['Pequeno-almoço', 'Obrigado', 'Bom dia'], c.name);
    p.close();
  }
});

test('the missed card may be the very next card, and must be typed right before the end', async () => {
  const p = await startWriting();
  await answer(p, 'nope');
  p.window.Math.random = () => 0.99;
  await p.click('.write-next');
  assert.equal(state(p).currentWord, 'Bom dia', 'the missed card came again at once');
  assert.equal(p.$('#write-result').textContent, '');
  const again = p.$('#write-input');
  await p.key('Enter', { target: p.document.body });
  assert.equal(p.$('#write-input'), again, 'the old Enter binding is gone with its card');
  p.window.Math.random = () => 0;
  for (const phrase of ['Bom dia', 'Pequeno-almoço', 'Obrigado']) {
    assert.equal(state(p).currentWord, phrase);
    await answer(p, phrase);
    await p.clock.tick(500);
  }
  assert.ok(p.$('.finished-box'), 'the finish screen follows the last right answer');
  assert.equal(stored(p)[SESSION_KEY], undefined, 'the finished session is deleted');
  assert.deepEqual(Object.keys(stored(p).word_progress_write).sort(), ['Bom dia', 'Obrigado', 'Pequeno-almoço']);
  assert.equal(stored(p).word_progress, undefined, 'no flash progress was written');
  p.close();
});

test('Enter after a wrong answer goes on; once the next card shows or the trainer is left, it does nothing', async () => {
  const p = await startWriting();
  await answer(p, 'nope');
  await p.key('Enter', { target: p.document.body });
  assert.equal(state(p).currentWord, 'Pequeno-almoço', 'Enter acted as the next button');
  assert.equal(p.$('#write-result').textContent, '');
  const input = p.$('#write-input');
  await p.key('Enter', { target: p.document.body });
  assert.equal(p.$('#write-input'), input, 'the binding ended with the next card');
  assert.equal(p.$('#write-result').textContent, '');

  await answer(p, 'nope again');
  const onScreen = p.$('#trainer-content').innerHTML;
  await p.go('#');
  assert.ok(p.$('#page-trainer').classList.contains('hidden'));
  const writesBefore = writes(p);
  await p.key('Enter', { target: p.document.body });
  assert.equal(p.$('#trainer-content').innerHTML, onScreen, 'Enter does nothing once the trainer was left');
  assert.equal(state(p).currentWord, 'Pequeno-almoço');
  assert.equal(writes(p), writesBefore);
  p.close();
});

test('a new card takes no answer in its first 500 ms, nor from a held key\'s repeats', async () => {
  const p = await startWriting();
  const enter = (repeat = false, target = p.$('#write-input')) => {
    target.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', repeat, bubbles: true, cancelable: true }));
    return p.settle();
  };
  const unjudged = (why) => {
    assert.equal(p.$('#write-result').textContent, '', why);
    assert.equal(p.$('#write-input').disabled, false, why);
    assert.equal(writes(p), before, why + ': nothing stored');
  };
  // The missed card's Enter goes on, and the same moment's Enter lands in the new field.
  await answer(p, 'nope');
  let before = writes(p);
  await enter(false, p.document.body);
  assert.equal(state(p).currentWord, 'Pequeno-almoço', 'the Enter binding showed the next card');
  p.$('#write-input').value = 'Pequeno-almoço';
  await enter();
  unjudged('Enter as the card comes');
  await p.clock.tick(100);
  await enter();
  unjudged('Enter at 100 ms');
  await p.clock.tick(300);
  await p.click('.write-submit');
  unjudged('the check button at 400 ms');
  await p.clock.tick(100);
  await enter(true);
  unjudged('a held Enter\'s repeat at 500 ms');
  before = writes(p);
  await enter();
  assert.ok(p.$('#write-result .write-correct'), 'a fresh Enter at 500 ms is judged');
  assert.equal(stored(p).word_progress_write['Pequeno-almoço'].lvl, 1);
  p.close();
});

test('a held-down Enter key does not skip the shown phrase', async () => {
  const p = await startWriting();
  await answer(p, 'nope');
  const ev = new p.window.KeyboardEvent('keydown', { key: 'Enter', repeat: true, bubbles: true, cancelable: true });
  p.document.body.dispatchEvent(ev);
  await p.settle();
  assert.equal(state(p).currentWord, 'Bom dia');
  assert.ok(p.$('.write-next'));
  p.close();
});

test('right answer with a recording: played at once, countdown by frame, next card at its end', async () => {
  const p = await startWriting({ audio: ['Bom dia'] });
  p.window.HTMLMediaElement.prototype._duration = 1.3;
  await answer(p, 'Bom dia');
  const block = p.$('.audio-container-write');
  assert.ok(block, 'recording block shown');
  assert.equal(block.nextElementSibling.id, 'write-result', 'right before the result area');
  const player = p.$('#tts-player');
  assert.equal(player.getAttribute('preload'), 'auto');
  assert.match(player.getAttribute('src'), /^blob:/);
  assert.equal(p.$('#play-btn').textContent, '\u23F8');
  const plays = p.media.played.filter((m) => m.el === player);
  assert.equal(plays.length, 1);
  assert.equal(plays[0].playbackRate, 1);
  const countdown = p.$('.write-countdown');
  assert.equal(countdown.textContent, '\u23F3 1.3s');
  player.currentTime = 0.5;
  await p.clock.tick(16);
  assert.equal(countdown.textContent, '\u23F3 0.8s');
  player.currentTime = 1.25;
  await p.clock.tick(16);
  assert.equal(countdown.textContent, '\u23F3 0.1s');
  await p.clock.tick(5000);
  assert.equal(state(p).currentWord, 'Bom dia', 'no next card before the recording has ended');
  p.media.end(player);
  await p.settle();
  assert.equal(countdown.textContent, '');
  assert.equal(state(p).currentWord, 'Pequeno-almoço');
  p.close();
});

test('a recording whose length is not known yet: no countdown until it is, then by frame', async () => {
  const p = await startWriting({ audio: ['Bom dia'] });
  await answer(p, 'Bom dia');
  const player = p.$('#tts-player');
  const countdown = p.$('.write-countdown');
  await p.clock.tick(48);
  assert.equal(countdown.textContent, '');
  player._duration = 2;
  player.currentTime = 0.3;
  await p.clock.tick(16);
  assert.equal(countdown.textContent, '\u23F3 1.7s');
  player.pause();
  await p.clock.tick(16);
  player.currentTime = 0.6;
  await p.clock.tick(100);
  assert.equal(countdown.textContent, '\u23F3 1.7s', 'a paused recording holds the countdown');
  await p.click('#play-btn');
  assert.equal(countdown.textContent, '\u23F3 1.7s', 'resuming shows the time left, not the full length');
  await p.clock.tick(16);
  assert.equal(countdown.textContent, '\u23F3 1.4s');
  assert.equal(state(p).currentWord, 'Bom dia');
  p.close();
});

test('a recording that refuses to start: the next card after 500 ms', async () => {
  const p = await startWriting({ audio: ['Bom dia'] });
  p.media.failPlay = true;
  await answer(p, 'Bom dia');
  assert.ok(p.$('.audio-container-write'));
  await p.clock.tick(499);
  assert.equal(state(p).currentWord, 'Bom dia');
  await p.clock.tick(1);
  assert.equal(state(p).currentWord, 'Pequeno-almoço');
  p.close();
});

test('wrong answer with a recording: it plays, its button turns to ▶ at the end, nothing goes on by itself', async () => {
  const p = await startWriting({ audio: ['Bom dia'] });
  await answer(p, 'Bom');
  const player = p.$('#tts-player');
  assert.ok(player, 'recording block shown');
  assert.equal(p.$('.audio-container-write').nextElementSibling.id, 'write-result');
  assert.equal(p.$('#play-btn').textContent, '\u23F8');
  assert.equal(p.media.played.filter((m) => m.el === player).length, 1);
  p.media.end(player);
  await p.clock.tick(2000);
  assert.equal(p.$('#play-btn').textContent, '\u25B6');
  assert.equal(state(p).currentWord, 'Bom dia');
  assert.equal(p.$('.write-countdown'), null);
  p.close();
});

test('leaving the trainer during the countdown stops it from drawing a card', async () => {
  const p = await startWriting();
  await answer(p, 'Bom dia');
  await p.go('#');
  await p.clock.tick(1000);
  assert.equal(state(p).currentWord, 'Bom dia');
  assert.ok(p.$('#trainer-content .write-correct'));
  p.close();
});

test('a failed store: logged, the card stays without countdown or next button', async () => {
  const cases = [{ typed: 'Bom dia', name: 'right' }, { typed: 'x', name: 'wrong' }];
  for (const c of cases) {
    const p = await startWriting();
    const before = { sessionCards: plain(state(p).sessionCards), lvl: state(p).items['Bom dia'].lvl };
    for (const cmd of ['write_data_file', 'change_data_file']) p.bridge.fail(cmd, 'write: disk full');
    await answer(p, c.typed);
    await p.clock.tick(2000);
    assert.equal(state(p).currentWord, 'Bom dia', c.name);
    assert.equal(p.$('.write-countdown'), null, c.name);
    assert.equal(p.$('.write-next'), null, c.name);
    assert.ok(p.logs.some((l) => l.level === 'error' && l.text.startsWith('checkWritingAnswer failed:')), c.name);
    assert.equal(p.$('.save-error').textContent,
      'Your answer could not be saved. Check that there is free disk space and answer again.', c.name);
    assert.deepEqual(plain(state(p).history), [], `${c.name}: the session is as it was`);
    assert.deepEqual(plain(state(p).sessionCards), before.sessionCards, `${c.name}: the card keeps its place`);
    assert.equal(state(p).items['Bom dia'].lvl, before.lvl, `${c.name}: the level is as it was`);
    p.close();
  }
});

test('flash answers never change writing progress', async () => {
  const writeProgress = { 'Bom dia': { lvl: 3, next: NOW_S + 86400 } };
  const p = await loadPage({ files: { 'app_data.json': { word_progress_write: writeProgress } },
    storage: { fv_lang: 'en' }, fetch: writingFetch(), now: NOW });
  p.window.Math.random = () => 0;
  await p.go('#trainer?deck=wdeck&limit=10&mode=flash&t=2');
  assert.equal(state(p).currentWord, 'Bom dia');
  await p.click('#flashcard');
  await p.click('.control-btn.right');
  const data = stored(p);
  assert.deepEqual(data.word_progress, { 'Bom dia': { lvl: 1, next: NOW_S + 60 } });
  assert.deepEqual(data.word_progress_write, writeProgress);
  p.close();
});
