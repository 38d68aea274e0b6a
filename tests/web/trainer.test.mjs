// The flash trainer in the page: sessions and their stored record, the answer
// step and its 500 ms window, the flashcard's flip, recordings and interface
// sounds, the verb popup, the custom-list controls and quitting.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fixturePage, defaultDecks, deck, BETA_PHRASES } from './helpers/fixtures.mjs';
import { plain } from './helpers/page.mjs';

const SESSION = 'fv_session';

async function open(p, query) {
  if (typeof p.window.handleRoute === 'function') {
    await p.go('#trainer?' + query);
  } else {
    p.window.location.hash = '#trainer?' + query;
    p.window.showTrainer();
  }
  await p.settle();
}

const state = (p) => p.global('trainerState');
const appData = (p) => p.readJSON('app_data.json') || {};

async function flip(p) {
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
}

async function answer(p, correct) {
  const done = p.window.submitAnswer(correct);
  await done;
  await p.settle();
}

test('a new session is stored at once, in due order, and the card shows its front', async () => {
  const decks = defaultDecks();
  const p = await fixturePage({ decks, files: { 'app_data.json': { word_progress: { 'Bom dia': { lvl: 2, next: 10 } } } } });
  await open(p, 'deck=alpha&limit=3&mode=flash&t=1');
  const rec = appData(p)[SESSION + ':alpha:3:flash'];
  assert.deepEqual(rec, { cardIds: ['Só estou a ver.', 'Ele foi embora.', 'Obrigado'], history: [], ignore: [] });
  const s = state(p);
  assert.ok(rec.cardIds.includes(s.currentWord));
  assert.equal(p.$('.card-label').textContent, 'English');
  assert.equal(p.$('.card-front').textContent, decks.files.alpha.items[s.currentWord].en);
  assert.ok(p.$('.card-back').classList.contains('hidden'));
  assert.equal(p.$('.card-back').getAttribute('translate'), 'no');
  assert.ok(p.$('#controls').classList.contains('hidden'));
  assert.equal(p.$('.progress-text').textContent, '0 / 3 done');
  assert.equal(p.$('.progress-fill').style.width, '0%');
  p.close();
});

test('the front falls back to German under the interface language label', async () => {
  const decks = defaultDecks();
  decks.files.alpha = deck('Alpha', 2, [['Olá', 'Hello']]);
  delete decks.files.alpha.items['Olá'].en;
  const p = await fixturePage({ decks });
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  assert.equal(p.$('.card-label').textContent, 'English');
  assert.equal(p.$('.card-front').textContent, 'DE Hello');
  p.close();
});

test('answers move level, due time, history and the stored record', async () => {
  const p = await fixturePage();
  const now = Math.floor(p.clock.now / 1000);
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  const first = state(p).currentWord;
  await flip(p);
  await answer(p, false);
  let data = appData(p);
  assert.deepEqual(data.word_progress[first], { lvl: 0, next: now });
  assert.deepEqual(data[SESSION + ':beta:10:flash'].ignore, [first]);
  assert.notEqual(state(p).currentWord, first, 'a missed card is held back while others remain');

  p.clock.set(p.clock.now + 1000);
  const second = state(p).currentWord;
  await flip(p);
  await answer(p, true);
  data = appData(p);
  assert.deepEqual(data.word_progress[second], { lvl: 1, next: Math.floor(p.clock.now / 1000) + 60 });
  assert.deepEqual(data[SESSION + ':beta:10:flash'].history, [second]);
  assert.equal(p.$('.progress-text').textContent, '1 / 3 done');
  assert.equal(p.errors().length, 0, p.errors().join('\n'));
  p.close();
});

test('the 500 ms answer window', async () => {
  const p = await fixturePage();
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  const hist = () => state(p).history.length + state(p).ignore.length;
  const t0 = p.clock.now;
  const steps = [
    // [ms after t0, flip before?, expected answers counted after the call, why]
    [0, false, 0, 'turned away: the card is not flipped, but the window opens'],
    [300, true, 0, 'within 500 ms of a turned-away call'],
    [501, false, 1, 'the window has passed'],
    [700, true, 1, 'within 500 ms of the last answer'],
    [1001, false, 2, 'the card flipped at 700 is answered once the window has passed'],
    [1601, false, 2, 'turned away: the third card is not flipped'],
    [1900, true, 2, 'within 500 ms of the turned-away call at 1601'],
    [2102, false, 3, 'window passed'],
  ];
  for (const [at, flipFirst, expected, why] of steps) {
    p.clock.set(t0 + at);
    if (flipFirst) p.window.flipCard({ target: p.$('#flashcard') });
    await answer(p, true);
    assert.equal(hist(), expected, why);
  }
  p.close();
});

test('a second answer while the first is still being stored is dropped', async () => {
  const p = await fixturePage();
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  await flip(p);
  const release = p.bridge.hold('change_data_file');
  const first = p.window.submitAnswer(true);
  p.clock.set(p.clock.now + 2000);
  await p.window.submitAnswer(false);
  release();
  await first;
  await p.settle();
  assert.equal(state(p).history.length, 1);
  assert.equal(state(p).ignore.length, 0);
  p.close();
});

test('finishing a session: finish sound, record deleted, again starts afresh', async () => {
  const p = await fixturePage();
  await open(p, 'deck=beta&limit=2&mode=flash&t=1');
  for (let i = 0; i < 2; i++) {
    p.clock.set(p.clock.now + 1000);
    await flip(p);
    await answer(p, true);
  }
  assert.ok(p.$('.finished-box'));
  assert.equal(p.$('.progress-bar'), null);
  assert.equal(appData(p)[SESSION + ':beta:2:flash'], undefined);
  assert.ok(p.fetchLog.some((f) => f.url.endsWith('sounds/finish.wav')));
  assert.equal(Object.keys(appData(p).word_progress).length, 2);
  p.close();
});

test('a stored record whose cards all left the deck goes straight to the finish screen', async () => {
  const files = { 'app_data.json': { [SESSION + ':beta:10:flash']: { cardIds: ['gone'], history: [], ignore: [] } } };
  const p = await fixturePage({ files });
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  assert.ok(p.$('.finished-box'));
  assert.equal(appData(p)[SESSION + ':beta:10:flash'], undefined);
  assert.ok(p.fetchLog.some((f) => f.url.endsWith('sounds/finish.wav')));
  p.close();
});

test('resume keeps the stored cards and answers, pruned to the deck', async () => {
  const rec = { cardIds: ['Olá', 'gone', 'Boa noite'], history: ['Olá'], ignore: [] };
  const p = await fixturePage({ files: { 'app_data.json': { [SESSION + ':beta:10:flash']: rec } } });
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  assert.equal(state(p).currentWord, 'Boa noite');
  assert.deepEqual(appData(p)[SESSION + ':beta:10:flash'], { cardIds: ['Olá', 'Boa noite'], history: ['Olá'], ignore: [] });
  assert.equal(p.$('.progress-text').textContent, '1 / 2 done');
  p.close();
});

test('flipping is one-way and ignores its own controls', async () => {
  const p = await fixturePage({ recordings: ['Ele foi embora.'], decks: (() => {
    const d = defaultDecks();
    d.files.alpha = deck('Alpha', 2, [['Ele foi embora.', 'He left.']]);
    return d;
  })() });
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  const card = p.$('#flashcard');
  for (const sel of ['.play-btn', '.slow-btn', '.verb-highlight', '.bookmark-btn', '.audio-container-back']) {
    p.window.flipCard({ target: p.$(sel) });
    assert.equal(state(p).isFlipped, false, sel);
  }
  p.window.flipCard({ target: p.$('.card-front') });
  await p.settle();
  assert.equal(state(p).isFlipped, true);
  assert.ok(!p.$('.card-back').classList.contains('hidden'));
  assert.ok(!p.$('#controls').classList.contains('hidden'));
  assert.equal(p.media.played.length, 1, 'the recording starts at the flip');
  assert.equal(p.media.played[0].playbackRate, 1);
  assert.match(p.media.played[0].src, /^blob:/);
  assert.equal(p.$('#play-btn').textContent, '\u23F8', 'the flip starts playback, the button offers pause');
  p.window.flipCard({ target: card });
  await p.settle();
  assert.equal(p.media.played.length, 1, 'a second flip does nothing');
  assert.ok(p.$('#tts-player').getAttribute('preload'), 'none');
  p.close();
});

test('play and slow buttons share the player', async () => {
  const d = defaultDecks();
  d.files.alpha = deck('Alpha', 2, [['Água', 'Water']]);
  const p = await fixturePage({ decks: d, recordings: ['Água'] });
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  assert.ok(p.$('.audio-container-back #tts-player'));
  const player = p.$('#tts-player');
  const btn = p.$('#play-btn');
  const slow = p.$('#slow-btn');
  const [PLAY, PAUSE, TURTLE] = ['\u25B6', '\u23F8', '\u{1F422}'];
  const steps = [
    // button, paused, play and slow symbols, rate, why (the position always stays where it was)
    ['#play-btn', false, PAUSE, TURTLE, 1, 'play starts at rate 1'],
    ['#slow-btn', true, PLAY, TURTLE, 1, 'slow pauses a normal playback in place'],
    ['#slow-btn', false, PLAY, PAUSE, 0.75, 'slow resumes it at 0.75 from the same place'],
    ['#slow-btn', true, PLAY, TURTLE, 0.75, 'slow pauses a slow playback'],
    ['#slow-btn', false, PLAY, PAUSE, 0.75, 'slow resumes at 0.75'],
    ['#play-btn', true, PLAY, TURTLE, 0.75, 'play pauses'],
    ['#play-btn', false, PAUSE, TURTLE, 1, 'play resumes at 1'],
  ];
  for (const [i, [sel, paused, symbol, slowSymbol, rate, why]] of steps.entries()) {
    const at = 0.4 + i / 10;
    player.currentTime = at;
    const started = p.media.played.length;
    p.$(sel).click();
    await p.clock.tick(250); // nothing waits to start later
    assert.equal(player.paused, paused, why);
    assert.equal(p.media.played.length, started + (paused ? 0 : 1), why + ': one start');
    assert.equal(btn.textContent, symbol, why);
    assert.equal(slow.textContent, slowSymbol, why + ': slow button');
    assert.equal(slow.classList.contains('playing'), slowSymbol === PAUSE, why + ': slow button state');
    assert.equal(player.playbackRate, rate, why);
    assert.equal(player.currentTime, at, why + ': from the same place');
  }
  assert.equal(state(p).isFlipped, false, 'the buttons never turn the card');
  p.media.end(player);
  assert.equal(btn.textContent, '\u25B6', 'the end of playback shows play again');
  p.close();
});

test('no recording: no block, a silent flip', async () => {
  const p = await fixturePage();
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  assert.equal(p.$('.audio-container-back'), null);
  await flip(p);
  assert.equal(p.media.played.length, 0);
  assert.ok(p.fetchLog.some((f) => f.method === 'HEAD' && f.url.includes('/data/audio/')));
  p.close();
});

test('each recording is checked once, and the cards still to come while a card is on screen', async () => {
  const p = await fixturePage();
  await open(p, 'deck=alpha&limit=3&mode=flash&t=1');
  await p.clock.tick(300);
  const checked = () => p.fetchLog.filter((f) => f.method === 'HEAD' && f.url.includes('/data/audio/')).map((f) => f.url);
  const ahead = checked();
  assert.equal(ahead.length, 3, 'all three cards of the session are asked about once the first is shown');
  for (let i = 0; i < 3; i++) {
    p.clock.set(p.clock.now + 1000);
    await flip(p);
    await answer(p, false);
    await p.clock.tick(300);
  }
  assert.deepEqual(checked(), ahead, 'answering and the cards coming back ask nothing again');
  p.close();
});

test('interface sounds obey the sound setting; recordings do not', async () => {
  const cases = [
    ['sound on', {}, true],
    ['muted', { fv_settings: JSON.stringify({ muted: true }) }, false],
  ];
  for (const [name, storage, heard] of cases) {
    const d = defaultDecks();
    d.files.alpha = deck('Alpha', 2, [['Água', 'Water'], ['Olá', 'Hi']]);
    const p = await fixturePage({ decks: d, storage, recordings: ['Água', 'Olá'] });
    await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
    await flip(p);
    await answer(p, false);
    const sounds = p.fetchLog.filter((f) => f.url.includes('/sounds/'));
    assert.equal(sounds.length > 0, heard, name);
    assert.equal(p.media.played.some((m) => m.el.id === 'tts-player'), true, name + ': recording plays');
    p.close();
  }
});

test('the verb popup opens the first verb of a form and outlives the card', async () => {
  const d = defaultDecks();
  d.files.alpha = deck('Alpha', 2, [['Ele foi embora.', 'He left.'], ['Só estou a ver.', 'Just looking.']]);
  const p = await fixturePage({ decks: d });
  p.window.Math.random = () => 0;
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  assert.equal(state(p).currentWord, 'Ele foi embora.');
  await flip(p);
  const mark = [...p.$$('.verb-highlight')][0];
  mark.click();
  await p.settle();
  assert.equal(state(p).isFlipped, true);
  const infin = p.$('.verb-popup .vp-infin').textContent;
  assert.equal(infin, 'ser', '"foi" opens ser, the first verb that has it');
  assert.equal(p.$$('.vp-table').length, 2);
  assert.deepEqual([...p.$$('.vp-table')[0].querySelectorAll('.vp-person')].map((e) => e.textContent),
    ['eu', 'tu', 'ele/ela/você', 'nós', 'vocês/eles/elas']);
  assert.equal(p.$('.vp-trans').textContent, 'to be (permanent)');
  p.$('.verb-popup').click();
  assert.ok(p.$('.verb-popup-overlay'), 'a click inside the box keeps it open');
  p.clock.set(p.clock.now + 1000);
  await answer(p, true);
  assert.ok(p.$('.verb-popup-overlay'), 'the popup stays over the next card');
  assert.equal(state(p).currentWord, 'Só estou a ver.');
  await flip(p);
  p.$$('.verb-highlight')[1].click();
  assert.equal(p.$('.vp-infin').textContent, 'ver');
  assert.equal(p.$$('.verb-popup-overlay').length, 1, 'at most one popup');
  p.$('.vp-close').click();
  assert.equal(p.$('.verb-popup-overlay'), null);
  p.close();
});

test('saving to the custom list from another deck', async () => {
  const p = await fixturePage({ files: { 'user_custom.json': ['Bom dia'] } });
  p.window.Math.random = () => 0;
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  assert.equal(state(p).currentWord, 'Bom dia');
  assert.equal(p.$('.bookmark-btn'), null, 'a saved phrase shows no control on another deck');
  await flip(p);
  await answer(p, true);
  assert.equal(state(p).currentWord, 'Boa noite');
  const star = p.$('.bookmark-btn');
  assert.ok(star && !star.classList.contains('remove-btn'));
  assert.equal(star.title, 'Save to my list');
  star.click();
  await p.settle();
  assert.deepEqual(p.readJSON('user_custom.json'), ['Bom dia', 'Boa noite']);
  assert.equal(p.$('.bookmark-btn'), null, 'the star is gone');
  assert.equal(state(p).isFlipped, false, 'the card is not turned');
  await p.window.addToCustomList({ stopPropagation() {} });
  await p.settle();
  assert.deepEqual(p.readJSON('user_custom.json'), ['Bom dia', 'Boa noite'], 'saved once');
  p.close();
});

test('removing from the custom list takes the card out of the session', async () => {
  const p = await fixturePage({ files: { 'user_custom.json': ['Olá', 'Bom dia'] } });
  await open(p, 'deck=user_custom&limit=10&mode=flash&t=1');
  assert.equal(p.$('.progress-text').textContent, '0 / 2 done');
  const first = state(p).currentWord;
  assert.ok(p.$('.bookmark-btn.remove-btn'));
  p.$('.remove-btn').click();
  await p.settle();
  const other = first === 'Olá' ? 'Bom dia' : 'Olá';
  assert.deepEqual(p.readJSON('user_custom.json'), [other]);
  assert.equal(state(p).currentWord, other);
  assert.equal(p.$('.progress-text').textContent, '0 / 1 done', 'the removed card leaves the total');
  assert.deepEqual(appData(p)[SESSION + ':user_custom:10:flash'].cardIds, [other]);
  p.$('.remove-btn').click();
  await p.settle();
  assert.deepEqual(p.readJSON('user_custom.json'), []);
  assert.ok(p.$('.finished-box'), 'removing the last card finishes the session');
  assert.equal(appData(p)[SESSION + ':user_custom:10:flash'], undefined);
  p.close();
});

test('custom deck: saved phrases take their translations from the first deck that has them', async () => {
  const p = await fixturePage({ files: { 'user_custom.json': ['Olá', 'nowhere', 'Bom dia'] } });
  const items = await p.window.buildCustomItems(['Olá', 'nowhere', 'Bom dia']);
  assert.deepEqual(Object.keys(items), ['Bom dia', 'Olá'], 'deck by deck in index order');
  assert.equal(items['Bom dia'].en, 'Good morning');
  assert.deepEqual(plain(await p.window.buildCustomItems([])), {});
  p.close();
});

test('a failed custom-list write is logged and the star stays', async () => {
  const p = await fixturePage();
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  p.bridge.fail('write_data_file', 'write: disk full');
  const orig = p.window.saveCustomList;
  p.window.saveCustomList = () => Promise.reject(new Error('write: disk full'));
  p.$('.bookmark-btn').click();
  await p.settle();
  p.window.saveCustomList = orig;
  assert.ok(p.$('.bookmark-btn'));
  assert.ok(p.logs.some((l) => l.text.startsWith('addToCustomList failed:')));
  p.close();
});

test('route edge cases', async () => {
  const p = await fixturePage();
  const cases = [
    ['deck=beta', '.setup-box', 'mode screen'],
    ['deck=beta&limit=abc', '.setup-box', 'a limit of abc counts as 0'],
    ['deck=missing&limit=10', '.trainer-error', 'a missing deck file shows the error'],
  ];
  for (const [q, sel, why] of cases) {
    await open(p, q);
    assert.ok(p.$('#trainer-content ' + sel), why);
  }
  await open(p, 'deck=beta');
  p.$$('.session-btn')[0].click();
  assert.match(p.$('.setup-box').textContent, /3 cards available/);
  assert.deepEqual([...p.$$('.session-btn')].map((b) => b.textContent), ['10', '20', '30', 'All (3)'],
    'the three fixed counts whatever the deck\'s size');
  p.$$('.session-btn')[2].click();
  await p.settle();
  assert.deepEqual([...state(p).sessionCards].sort(), BETA_PHRASES.map(([pt]) => pt).sort(), '30 on a deck of 3 gives its 3 cards');
  assert.ok(appData(p)[SESSION + ':beta:30:flash'], 'stored under the count chosen');

  // An empty My Words: 10 goes straight to the finish screen, All (0) back to the mode screen.
  for (const [choice, sel] of [[0, '.finished-box'], [3, '.setup-box']]) {
    await open(p, 'deck=user_custom');
    p.$$('.session-btn')[0].click();
    assert.deepEqual([...p.$$('.session-btn')].map((b) => b.textContent), ['10', '20', '30', 'All (0)']);
    p.$$('.session-btn')[choice].click();
    await p.settle();
    assert.ok(p.$('#trainer-content ' + sel), 'empty My Words, button ' + choice);
  }
  p.close();
});

test('aborting asks first and deletes the record on yes', async () => {
  const p = await fixturePage();
  for (const [yes, kept] of [[false, true], [true, false]]) {
    await open(p, 'deck=beta&limit=10&mode=flash&t=' + (yes ? 2 : 1));
    p.$('.abort-btn').click();
    await p.settle();
    assert.ok(!p.$('#confirm-overlay').classList.contains('hidden'));
    p.$(yes ? '#confirm-yes' : '#confirm-no').click();
    await p.settle();
    assert.equal(appData(p)[SESSION + ':beta:10:flash'] !== undefined, kept);
    assert.equal(state(p) !== null, kept);
  }
  p.close();
});

test('a session left for another page is not turned or answered by the page keys', async () => {
  const p = await fixturePage({ recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  for (const [turned, why] of [[false, 'left before the flip'], [true, 'left after the flip']]) {
    await open(p, 'deck=beta&limit=10&mode=flash&t=' + (turned ? 2 : 1));
    if (turned) await flip(p);
    const played = p.media.played.length;
    const before = JSON.stringify(appData(p));
    await p.go('#decks');
    p.clock.set(p.clock.now + 1000);
    await p.key(' ');
    await p.key('Enter');
    await p.key('1');
    await p.settle();
    assert.equal(p.media.played.length, played, why + ': no recording plays');
    assert.equal(JSON.stringify(appData(p)), before, why + ': nothing is stored');
  }
  p.close();
});

test('interface sounds through the audio graph: one source per sound at half volume', async () => {
  const cases = [
    ['sound on', {}, ['correct', 'correct', 'finish'], 3, 2],
    ['muted', { fv_settings: JSON.stringify({ muted: true }) }, ['correct', 'wrong'], 0, 0],
  ];
  for (const [name, storage, sounds, started, decoded] of cases) {
    const p = await fixturePage({ storage });
    const log = { started: [], decoded: 0 };
    p.window.AudioContext = class {
      constructor() { this.state = 'running'; this.destination = { node: 'out' }; }
      decodeAudioData(bytes) { log.decoded++; return Promise.resolve({ bytes: bytes.byteLength }); }
      createGain() { return { gain: { value: 1 }, connect(n) { this.to = n; } }; }
      createBufferSource() {
        const src = { connect(n) { this.to = n; }, start() { log.started.push(src); } };
        return src;
      }
    };
    for (const s of sounds) await p.window.playSound(s);
    assert.equal(log.started.length, started, name);
    assert.equal(log.decoded, decoded, name + ': each file decoded once');
    for (const src of log.started) {
      assert.equal(src.to.gain.value, 0.5, name);
      assert.deepEqual(src.to.to, { node: 'out' }, name);
    }
    assert.equal(new Set(log.started).size, log.started.length, name + ': a new source each time');
    assert.equal(p.media.played.length, 0, name + ': no media element for interface sounds');
    p.close();
  }
});

test('an answer that cannot be stored changes nothing, says so, and counts once when stored', async () => {
  const cases = [
    // why, how the store fails
    ['the disk is full', (p) => {
      for (const cmd of ['write_data_file', 'change_data_file']) p.bridge.fail(cmd, 'write: No space left on device');
    }],
    ['the store refuses the answer', (p) => {
      p.window.saveAnswer = () => Promise.reject(new Error('write: Read-only file system'));
    }],
  ];
  for (const [why, breakStore] of cases) {
    const p = await fixturePage({ files: { 'app_data.json': { word_progress: { 'Bom dia': { lvl: 2, next: 0 } } } } });
    p.window.Math.random = () => 0;
    await open(p, 'deck=beta&limit=10&mode=flash&t=1');
    const word = state(p).currentWord;
    assert.equal(word, 'Bom dia');
    const saveAnswer = p.window.saveAnswer;
    breakStore(p);
    await flip(p);
    for (let i = 0; i < 3; i++) {
      p.clock.set(p.clock.now + 1000);
      await p.key('Enter');
      assert.equal(state(p).items[word].lvl, 2, `${why}: the level stays (${i})`);
      assert.deepEqual(plain(state(p).history), [], why);
      assert.equal(state(p).currentWord, word, `${why}: the card stays`);
      assert.ok(!p.$('#controls').classList.contains('hidden'), `${why}: the answer buttons stay`);
    }
    assert.equal(p.$('.save-error').textContent, 'Your answer could not be saved. Check that there is free disk space and answer again.', why);
    assert.ok(p.logs.some((l) => l.text.startsWith('submitAnswer failed:')), why);

    for (const cmd of ['write_data_file', 'change_data_file']) p.bridge.fail(cmd, null);
    p.window.saveAnswer = saveAnswer;
    p.clock.set(p.clock.now + 1000);
    await p.key('Enter');
    assert.deepEqual(appData(p).word_progress[word].lvl, 3, `${why}: one step up, once stored`);
    assert.deepEqual(appData(p)[SESSION + ':beta:10:flash'].history, [word], why);
    assert.equal(p.$('.save-error'), null, `${why}: the note goes with the card`);
    p.close();
  }
});

test('keys while the next card is being drawn never turn the old card or strand the new one', async () => {
  const p = await fixturePage({ recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  await open(p, 'deck=beta&limit=10&mode=flash&t=1');
  const first = state(p).currentWord;
  await flip(p);
  const recordings = () => p.media.played.filter((x) => x.el.id === 'tts-player').length;
  const played = recordings();
  // The custom list is read while the next card is drawn; hold that read.
  let release;
  const read = p.window.loadCustomList;
  p.window.loadCustomList = () => new Promise((r) => { release = () => r(read()); });
  p.clock.set(p.clock.now + 1000);
  const answered = p.window.submitAnswer(true);
  await p.flush();
  for (const key of [' ', 'ArrowDown', 'Enter', '1']) await p.key(key);
  assert.equal(recordings(), played, 'the old card plays nothing again');
  p.window.loadCustomList = read;
  release();
  await answered;
  await p.settle();
  const second = state(p).currentWord;
  assert.notEqual(second, first);
  assert.equal(p.$('#flashcard .card-back-text').textContent, second);
  assert.equal(state(p).isFlipped, false, 'the new card is drawn front up');
  await p.key(' ');
  assert.ok(!p.$('#controls').classList.contains('hidden'), 'and it turns');
  p.clock.set(p.clock.now + 1000);
  await p.key('Enter');
  assert.deepEqual(plain(state(p).history), [first, second], 'and takes its answer');
  p.close();
});

test('the recording of a card is stopped and let go when the next card is drawn or the trainer left', async () => {
  const p = await fixturePage({ recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  const revoked = [];
  p.window.URL.revokeObjectURL = (u) => revoked.push(u);
  const leave = [
    ['an answer draws the next card', async () => { p.clock.set(p.clock.now + 1000); await p.key('Enter'); }],
    ['the deck list', async () => p.go('#decks')],
  ];
  for (const [why, go] of leave) {
    await open(p, 'deck=beta&limit=10&mode=flash&t=' + why.length);
    await flip(p);
    const player = p.$('#tts-player');
    const src = player.getAttribute('src');
    assert.match(src, /^blob:/);
    await go();
    assert.equal(player.paused, true, why);
    assert.equal(player.hasAttribute('src'), false, `${why}: the player has no source left`);
    assert.ok(revoked.includes(src), `${why}: the Blob URL is revoked`);
  }
  p.close();
});

test('while a question is open over a turned card the keys are its own; the static one closes by its buttons only', async () => {
  const d = defaultDecks();
  d.files.alpha = deck('Alpha', 2, [['Ele foi embora.', 'He left.'], ['Só estou a ver.', 'Just looking.']]);
  const dialogs = [
    // name, opens it, the button that takes the focus, is it open, does Escape close it
    ['static dialog', () => p.$('.abort-btn').click(), '#confirm-no', () => !p.$('#confirm-overlay').classList.contains('hidden'), false],
    ['popup', () => { p.window.showConfirm('Sure?'); }, '#confirm-cancel', () => !!p.$('body > .confirm-overlay'), true],
  ];
  const p = await fixturePage({ decks: d });
  p.window.Math.random = () => 0;
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  await flip(p);
  const stored = JSON.stringify(appData(p));
  for (const [name, openIt, focused, isOpen, escapeCloses] of dialogs) {
    p.$('.abort-btn').focus();
    openIt();
    await p.settle();
    assert.ok(isOpen(), name);
    assert.equal(p.document.activeElement, p.$(focused), `${name}: the focus moves into it`);
    for (const key of ['Enter', '1', 'ArrowRight', ' ', 'ArrowDown']) {
      p.clock.set(p.clock.now + 1000);
      await p.key(key);
    }
    assert.equal(JSON.stringify(appData(p)), stored, `${name}: no key answers the card behind it`);
    assert.equal(state(p).isFlipped, true, name);
    assert.ok(isOpen(), `${name}: Enter on a button that was not clicked leaves it open`);
    p.document.activeElement.blur();
    const ev = await p.key('Escape');
    assert.ok(ev.defaultPrevented, name);
    assert.equal(!isOpen(), escapeCloses, `${name}: Escape closes it: ${escapeCloses}`);
    if (!escapeCloses) {
      assert.equal(p.document.activeElement, p.$(focused), `${name}: Escape only moves the focus to "Nein"`);
      await p.click(focused);
    }
    assert.equal(p.document.activeElement, p.$('.abort-btn'), `${name}: the focus goes back`);
  }
  assert.equal(p.$('#flashcard .card-back-text').textContent, 'Ele foi embora.', 'the quit question was answered no');
  assert.ok(state(p), 'the session is still on');
  p.close();
});

test('the verb table stays open while the card keys turn and answer the cards beneath it', async () => {
  const d = defaultDecks();
  d.files.alpha = deck('Alpha', 2, [['Ele foi embora.', 'He left.'], ['Só estou a ver.', 'Just looking.']]);
  const p = await fixturePage({ decks: d });
  p.window.Math.random = () => 0;
  await open(p, 'deck=alpha&limit=10&mode=flash&t=1');
  await flip(p);
  p.$('.verb-highlight').click();
  await p.settle();
  const table = p.$('.verb-popup-overlay');
  assert.ok(table);
  assert.equal(p.document.activeElement, p.$('.vp-close'), 'the focus moves into it');
  const progress = () => appData(p).word_progress || {};
  const steps = [
    // key, the card it answers, the level stored, what the next card shows
    ['1', 'Ele foi embora.', 0],
    ['Enter', 'Só estou a ver.', 1],
  ];
  for (const [key, word, lvl] of steps) {
    p.clock.set(p.clock.now + 1000);
    if (!state(p).isFlipped) await p.key(' ', { target: p.document.activeElement });
    assert.equal(state(p).isFlipped, true, key + ': Space turned the card beneath');
    assert.equal(state(p).currentWord, word);
    p.clock.set(p.clock.now + 1000);
    await p.key(key, { target: p.document.activeElement });
    await p.settle();
    assert.equal(progress()[word] && progress()[word].lvl, lvl, key + ' answered the card beneath');
    assert.equal(state(p).isFlipped, false, key + ': the next card is drawn');
    assert.equal(p.$('.verb-popup-overlay'), table, key + ': the table stays open');
  }
  p.clock.set(p.clock.now + 1000);
  await p.key(' ', { target: p.document.activeElement });
  p.clock.set(p.clock.now + 1000);
  await p.key('ArrowRight', { target: p.document.activeElement });
  await p.settle();
  assert.equal(progress()['Ele foi embora.'].lvl, 1, 'ArrowRight answered right');
  assert.equal(p.$('.verb-popup-overlay'), table);

  // Tab brings the focus to its close button, which then takes Enter itself; Escape closes it.
  p.clock.set(p.clock.now + 1000);
  await p.key(' ', { target: p.document.activeElement });
  const stored = JSON.stringify(appData(p));
  p.$('.vp-close').blur();
  p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
  p.$('.vp-close').focus(); // where Tab puts it: the table's one button
  p.clock.set(p.clock.now + 1000);
  const ev = await p.key('Enter', { target: p.$('.vp-close') });
  assert.equal(ev.defaultPrevented, false, 'Enter presses the close button reached with Tab');
  assert.equal(JSON.stringify(appData(p)), stored, 'and answers nothing');
  await p.key('Escape');
  assert.equal(p.$('.verb-popup-overlay'), null, 'Escape closes it');
  p.close();
});

test('the static dialog asked again while open settles the first question and keeps one pair of listeners', async () => {
  const p = await fixturePage();
  const first = p.window.showConfirmDialog('eins');
  const second = p.window.showConfirmDialog('zwei');
  assert.equal(await first, false);
  p.$('#confirm-yes').click();
  assert.equal(await second, true);
  assert.ok(p.$('#confirm-overlay').classList.contains('hidden'));
  const third = p.window.showConfirmDialog('drei');
  p.$('#confirm-no').click();
  assert.equal(await third, false, 'no listener of the earlier questions answers');
  p.close();
});
