// Keys and notes a learner relies on around the card: the card keys after a
// pointer click, a key in the quit dialog with no button focused, a finish whose
// record could not be removed, the way back from the mode and count screens,
// R and S on a turned card, the star without a note, what each backup is and the note
// after a restore, and undo texts that cannot be read as cancel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './helpers/page.mjs';
import { fixturePage, defaultDecks, deck } from './helpers/fixtures.mjs';

const SESSION = 'fv_session';
const appData = (p) => p.readJSON('app_data.json') || {};
const state = (p) => p.global('trainerState');

async function turned(p, query = 'deck=beta&limit=10&mode=flash&t=1') {
  await p.go('#trainer?' + query);
  p.clock.set(p.clock.now + 1000);
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
}

// Focus as a pointer press or a Tab key leaves it.
function focusBy(p, how, el) {
  const node = typeof el === 'string' ? p.$(el) : el;
  if (how === 'pointer') node.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true }));
  else p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
  node.focus();
  return node;
}

test('after a click on a card control the card keys act on the card; a control reached with Tab keeps them', async () => {
  const p = await fixturePage({ recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  for (const [how, answered] of [['keyboard', false], ['pointer', true]]) {
    await turned(p, 'deck=beta&limit=10&mode=flash&t=' + how);
    const word = state(p).currentWord;
    const play = focusBy(p, how, '#play-btn');
    const ev = await p.key('Enter', { target: play });
    assert.equal(ev.defaultPrevented, answered, how + ': the button is pressed only when Tab brought the focus');
    assert.equal(appData(p).word_progress !== undefined && appData(p).word_progress[word] !== undefined, answered,
      how + ': Enter answered the card');
  }

  // Abort clicked, "Nein" clicked: the focus goes back to the abort button as a click left it.
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=abort');
  focusBy(p, 'pointer', '.abort-btn');
  await p.click('.abort-btn');
  p.$('#confirm-no').dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true }));
  await p.click('#confirm-no');
  assert.equal(p.document.activeElement, p.$('.abort-btn'));
  const ev = await p.key(' ', { target: p.$('.abort-btn') });
  assert.ok(ev.defaultPrevented, 'Space does not press the abort button again');
  assert.ok(state(p).isFlipped, 'Space turned the card');
  assert.ok(p.$('#confirm-overlay').classList.contains('hidden'));

  // A verb mark clicked, its table closed with a click: Enter answers, the table stays shut.
  await p.go('#trainer?deck=alpha&limit=10&mode=flash&t=verb');
  p.window.eval("trainerState.pendingCard = 'Ele foi embora.'");
  await p.window.renderTrainerView();
  p.clock.set(p.clock.now + 1000);
  p.window.flipCard({ target: p.$('#flashcard') });
  const mark = focusBy(p, 'pointer', '.verb-highlight');
  await p.click(mark);
  p.$('.vp-close').dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true }));
  await p.click('.vp-close');
  assert.equal(p.document.activeElement, mark);
  await p.key('Enter', { target: mark });
  assert.equal(p.$('.verb-popup'), null, 'the table did not open again');
  assert.equal(appData(p).word_progress['Ele foi embora.'].lvl, 1, 'Enter answered right');
  p.close();
});

test('in the quit dialog a key with no button focused goes to "Nein", never to "Ja"', async () => {
  const p = await loadPage({ runtime: 'browser' });
  for (const key of ['Enter', ' ', 'ArrowDown']) {
    p.window.showConfirmDialog('Sure?');
    await p.settle();
    p.document.activeElement.blur();
    await p.key(key, { target: p.document.body });
    assert.equal(p.document.activeElement, p.$('#confirm-no'), key);
    await p.click('#confirm-no');
  }
  p.close();
});

test('a finished session whose record cannot be removed still finishes, says so and starts again', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=1&mode=flash&t=1');
  const key = SESSION + ':beta:1:flash';
  const word = state(p).currentWord;
  p.window.flipCard({ target: p.$('#flashcard') });
  p.bridge.fail('write_data_file', 'write: No space left on device (os error 28)');
  await p.window.submitAnswer(true);
  await p.settle();
  assert.equal(appData(p).word_progress[word].lvl, 1, 'the answer is stored');
  assert.ok(p.$('.finished-box'), 'the finish box shows');
  assert.equal(p.$('.save-error').textContent,
    'All answers are saved, but the finished session could not be removed from your data. Check that there is free disk space.');
  assert.deepEqual(appData(p)[key].history, [word], 'the record is still there');
  await p.click('.finish-again');
  assert.ok(p.$('.finished-box') && p.$('.save-error'), 'still failing: the finish box stays and says so');
  p.bridge.fail('write_data_file', null);
  await p.click('.finish-again');
  assert.ok(p.$('#flashcard'), 'a fresh session');
  assert.deepEqual(appData(p)[key].history, []);
  assert.equal(p.errors().filter((l) => !/showFinishScreen failed:/.test(l.text)).length, 0);
  p.close();
});

test('the mode and count screens go back one step by button and Alt+Left; Escape does nothing there', async () => {
  const decks = defaultDecks();
  decks.files.big = deck('Big', 3, Array.from({ length: 25 }, (_, i) => ['P' + i, 'E' + i]));
  const p = await fixturePage({ decks });
  const screen = () => (p.$('#page-trainer.hidden') ? 'decks' : p.$$('.setup-box .session-btn').map((b) => b.textContent).join('|'));
  const modes = 'Flashcards|Writing exercise';
  const counts = '10|20|30|All (25)';
  const press = async (how) => {
    const [alt, key] = how === 'Alt+ArrowLeft' ? [true, 'ArrowLeft'] : [false, how];
    const ev = new p.window.KeyboardEvent('keydown', { key, altKey: alt, bubbles: true, cancelable: true });
    p.document.body.dispatchEvent(ev);
    await p.settle();
    return ev;
  };
  const back = async (how) => {
    if (how.startsWith('.')) return p.click(how);
    assert.ok((await press(how)).defaultPrevented, how);
  };
  for (const how of ['.setup-back', 'Alt+ArrowLeft']) {
    await p.go('#trainer?deck=big');
    assert.equal(p.$('.setup-back').textContent, '\u2039 Back');
    assert.ok(!(await press('Escape')).defaultPrevented, 'Escape on the mode screen');
    assert.equal(screen(), modes, 'Escape leaves the mode screen in place');
    await p.click(p.$$('.setup-box .session-btn')[0]);
    assert.equal(screen(), counts, 'the three fixed counts and All');
    assert.ok(!(await press('Escape')).defaultPrevented, 'Escape on the count screen');
    assert.equal(screen(), counts, 'Escape leaves the count screen in place');
    await back(how);
    assert.equal(screen(), modes, how + ': count to mode');
    await back(how);
    assert.equal(screen(), 'decks', how + ': mode to deck list');
    assert.ok(!p.$('#page-decks').classList.contains('hidden'));
  }
  p.close();
});

test('R replays the turned card at normal speed and S slowly, shown on the slow button; not before the turn or in a field', async () => {
  const p = await fixturePage({ recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  const played = () => p.media.played.length;
  await p.key('r');
  assert.equal(played(), 0, 'nothing before the turn');
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
  const player = p.$('#tts-player');
  for (const [key, rate, playSymbol, slowSymbol] of [['s', 0.75, '\u25B6', '\u23F8'], ['r', 1, '\u23F8', '\u{1F422}'], ['S', 0.75, '\u25B6', '\u23F8']]) {
    player.currentTime = 1.2;
    const before = played();
    const ev = await p.key(key);
    await p.clock.tick(250); // a playing recording restarts a moment after its pause
    assert.ok(ev.defaultPrevented, key);
    assert.equal(played(), before + 1, key + ' plays');
    assert.deepEqual([player.playbackRate, player.currentTime], [rate, 0], key + ': from the start');
    assert.deepEqual([p.$('#play-btn').textContent, p.$('#slow-btn').textContent], [playSymbol, slowSymbol], key);
  }
  p.media.end(player);
  assert.deepEqual([p.$('#play-btn').textContent, p.$('#slow-btn').textContent], ['\u25B6', '\u{1F422}']);
  const field = p.document.createElement('input');
  p.$('#trainer-content').appendChild(field);
  field.focus();
  const before = played();
  await p.key('r', { target: field });
  assert.equal(played(), before, 'typing in a field plays nothing');
  assert.match(p.$('.key-hints').textContent, /R: replay · S: slow/);
  p.close();
});

test('the star keeps the focus on the card, and its going is the only sign: no note, no sound', async () => {
  const p = await fixturePage();
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=1');
  const card = p.$('#flashcard').innerHTML;
  const star = focusBy(p, 'keyboard', '#flashcard .bookmark-btn');
  const starMarkup = star.outerHTML;
  const pending = p.clock.pending();
  const fetched = p.fetchLog.length;
  await p.click(star);
  assert.equal(p.$('#flashcard .bookmark-btn'), null, 'the star is gone');
  assert.equal(p.document.activeElement, p.$('#flashcard'), 'the focus is on the card');
  assert.equal(p.$('#flashcard').innerHTML, card.replace(starMarkup, ''), 'nothing took its place');
  assert.equal(p.$$('[role="status"], .saved-note').length, 0, 'no message');
  assert.equal(p.clock.pending(), pending, 'nothing left to take away later');
  assert.equal(p.media.played.length, 0, 'no recording');
  assert.deepEqual(p.fetchLog.slice(fetched).filter((f) => /sounds\//.test(f.url)), [], 'no sound');
  assert.deepEqual(p.readJSON('user_custom.json'), [state(p).currentWord]);
  p.close();
});

test('the deck list says once which data file the host kept aside', async () => {
  const p = await loadPage({
    runtime: 'nativehost', hash: '#decks', storage: { fv_lang: 'en' }, tz: 'UTC', now: '2026-03-10T08:15:02Z',
    files: { 'app_data.json': '{"word_progress":{"olá":{"lvl":1,"next":1}}}' },
  });
  p.bridge.setAside.push('app_data.json');
  await p.go('#decks?again');
  assert.equal(p.$('#set-aside-note').textContent,
    'A data file could not be read and was kept aside in the data folder: app_data.json. Falavo carried on with your latest answers.');
  assert.equal(p.$('#set-aside-note').getAttribute('role'), 'status');
  await p.go('#decks?once-more');
  assert.equal(p.$('#set-aside-note'), null, 'said once');
  p.close();
});

test('the backups list says what each copy is, and the deck list names the copy restored', async () => {
  const p = await loadPage({
    runtime: 'nativehost', hash: '#settings', storage: { fv_lang: 'en' }, tz: 'UTC', now: '2026-03-10T08:15:02Z',
    files: { 'app_data.json': '{"word_progress":{"olá":{"lvl":1,"next":1}}}' },
    backups: { '2026-03-08': { 'app_data.json': '{}' }, '2026-03-09T101010Z': { 'app_data.json': '{}' } },
  });
  const kinds = () => p.$$('#settings-backups .backup-item').map((r) =>
    [r.querySelector('.backup-kind').textContent, r.querySelector('.backup-date').textContent]);
  assert.deepEqual(kinds(), [['Copy before a reset or a restore', 'Mar 9, 2026, 10:10 AM'], ['Daily copy', 'Mar 8, 2026']]);

  await p.click('#settings-backups .backup-item:nth-child(2) .backup-restore-btn');
  await p.click('#confirm-ok');
  assert.equal(p.$('#restored-note').textContent, 'Your progress was restored from the copy of Mar 8, 2026.');
  assert.equal(p.$('#restored-note').getAttribute('role'), 'status');
  await p.go('#decks?again');
  assert.equal(p.$('#restored-note'), null, 'said once');

  p.clock.set('2026-03-10T09:00:00Z');
  await p.go('#settings');
  await p.click('.reset-link');
  await p.click('#confirm-ok');
  await p.go('#settings');
  assert.deepEqual(kinds(), [
    ['Copy before a reset', 'Mar 10, 2026, 9:00 AM'],
    ['Copy before a restore', 'Mar 10, 2026, 8:15 AM'],
    ['Copy before a reset or a restore', 'Mar 9, 2026, 10:10 AM'],
    ['Daily copy', 'Mar 8, 2026'],
  ]);
  p.close();
});

test('undo never reads as cancel or abort, in any language', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const t = plain(p.global('TRANSLATIONS'));
  for (const lang of ['en', 'de', 'fr', 'it']) {
    const taken = [t[lang]['common.cancel'], t[lang]['page.trainer.abort']].map((w) => w.toLowerCase());
    const undo = t[lang]['page.trainer.undo'].toLowerCase();
    const hint = t[lang]['page.trainer.undo_hint'].toLowerCase();
    const keys = t[lang]['page.trainer.keys_flash'].toLowerCase();
    for (const word of taken) {
      assert.ok(!undo.includes(word) && !hint.includes(word), `${lang}: "${undo}" / "${hint}" reads as "${word}"`);
      assert.ok(!keys.split('·').find((part) => /(ctrl|strg)\+z/.test(part)).includes(word), `${lang}: key line`);
    }
  }
  assert.equal(t.fr['page.trainer.undo'], 'Défaire');
  p.close();
});
