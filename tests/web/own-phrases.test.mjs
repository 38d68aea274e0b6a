// The learner's own phrases: addOwnPhrase / listOwnPhrases / removeOwnPhrase and
// user_phrases.json, every refused input, the panel on the deck list (form, list,
// import), the phrases in the personal deck and their recordings from the host.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fixturePage, letWritingCardSettle } from './helpers/fixtures.mjs';
import { plain } from './helpers/page.mjs';

const FILE = 'user_phrases.json';
const own = (p) => p.readJSON(FILE);
const long = 'a'.repeat(201);

// What a call of the page resolves or rejects with, as plain values.
async function outcome(p, call) {
  try {
    return { ok: plain(await call()) };
  } catch (e) {
    return { error: e.message, problem: e.problem, deck: e.deck ? plain(e.deck) : undefined };
  }
}

test('added phrases are stored in order, listed, and removed with their recording', async () => {
  const p = await fixturePage({ storage: { fv_lang: 'de' }, handlers: { forget_phrase_recording: () => null } });
  const first = await p.window.addOwnPhrase('  Queria   um galão ', ' Einen Milchkaffee, bitte ');
  p.clock.set(p.clock.now + 5000);
  const second = await p.window.addOwnPhrase('A conta, por favor', 'Die Rechnung, bitte');
  assert.match(first.id, /^p[0-9a-z]+-[0-9a-z]+$/);
  assert.notEqual(first.id, second.id);
  assert.deepEqual(plain(first), { id: first.id, pt: 'Queria um galão', translation: 'Einen Milchkaffee, bitte',
    lang: 'de', added: Math.floor(Date.parse('2026-03-10T10:00:00Z') / 1000) });
  assert.deepEqual(own(p), [plain(first), plain(second)]);
  assert.deepEqual(await p.value('listOwnPhrases()'), own(p));

  assert.equal(await p.window.removeOwnPhrase(first.id), true);
  assert.deepEqual(own(p), [plain(second)]);
  assert.deepEqual(p.bridge.callsOf('forget_phrase_recording').map((c) => c.args), [{ text: 'Queria um galão' }]);
  assert.equal(await p.window.removeOwnPhrase('no-such-id'), false);
  assert.equal(p.bridge.callsOf('forget_phrase_recording').length, 1);
  p.close();
});

test('bad input is refused with its text and changes nothing', async () => {
  const files = { 'user_custom.json': ['Olá'], [FILE]: [{ id: 'p1', pt: 'Queria um galão', translation: 'A milky coffee', lang: 'en', added: 1 }] };
  const p = await fixturePage({ files });
  const before = p.files.get(FILE);
  const cases = [
    ['empty phrase', '', 'Hello', 'Please enter the Portuguese phrase.'],
    ['spaces only', ' \t \n', 'Hello', 'Please enter the Portuguese phrase.'],
    ['empty translation', 'Tudo bem', '   ', 'Please enter the translation.'],
    ['long phrase', long, 'x', 'The Portuguese phrase is longer than 200 characters.'],
    ['long translation', 'Tudo bem', long, 'The translation is longer than 200 characters.'],
    ['saved deck card', 'olá', 'Hi', 'This phrase is already in My Words.'],
    ['own phrase again', 'queria um galão.', 'Coffee', 'This phrase is already in My Words.'],
    ['shipped deck, first in the index', 'Bom dia', 'Morning', 'This phrase is already in the deck “Alpha”.'],
    ['shipped deck, other spelling', '  BOA NOITE! ', 'Night', 'This phrase is already in the deck “Beta”.'],
  ];
  for (const [name, pt, translation, text] of cases) {
    const got = await outcome(p, () => p.window.addOwnPhrase(pt, translation));
    assert.equal(got.error, text, name);
    assert.equal(p.files.get(FILE), before, name + ': the file is unchanged');
  }
  const inDeck = await outcome(p, () => p.window.addOwnPhrase('bom dia', 'x'));
  assert.deepEqual(inDeck.deck, { deckId: 'alpha', title: 'Alpha', phrase: 'Bom dia' });
  // 200 characters exactly are fine, counted as characters, not code units
  const fits = 'ã'.normalize('NFD').normalize('NFC').repeat(200);
  assert.equal((await outcome(p, () => p.window.addOwnPhrase(fits, 'two hundred'))).ok.pt, fits);
  p.close();
});

test('a broken user_phrases.json is an empty list, kept aside at the next write', async () => {
  for (const broken of ['{"not": json', '[{"pt": 1}]', '{"id": "p1"}']) {
    const p = await fixturePage({ files: { [FILE]: broken } });
    assert.deepEqual(await p.value('listOwnPhrases()'), []);
    await p.window.loadDeckList();
    await p.settle();
    await p.click('.own-add-btn');
    assert.equal(p.$('#own-list').textContent, 'You have not added any phrases yet.');
    await p.window.addOwnPhrase('Tudo bem', 'All good');
    const aside = [...p.files.keys()].filter((n) => n.startsWith(FILE + '.unreadable-'));
    assert.equal(aside.length, 1, broken);
    assert.equal(p.files.get(aside[0]), broken);
    assert.deepEqual(own(p).map((r) => r.pt), ['Tudo bem']);
    assert.deepEqual(p.errors(), []);
    p.close();
  }
});

test('the form: opened from the personal deck, Enter saves, Escape cancels, refusals offer the deck card', async () => {
  const p = await fixturePage();
  await p.window.loadDeckList();
  await p.settle();
  assert.equal(p.$$('.own-add-btn').length, 1);
  assert.equal(p.$('.own-add-btn').closest('.deck-card').dataset.deckId, 'user_custom');
  assert.equal(p.$('.own-add-btn').title, 'Add your own phrase');
  await p.click('.own-add-btn');
  assert.equal(p.document.activeElement.id, 'own-pt');
  assert.equal(p.$('label[for="own-translation"]').textContent, 'Translation (English)');

  // the accent keys write into the phrase field
  p.$('#own-pt').value = 'P';
  p.$('#own-pt').setSelectionRange(1, 1);
  await p.click([...p.$$('#own-phrases .accent-key')].find((b) => b.textContent === 'ã'));
  assert.equal(p.$('#own-pt').value, 'Pã');

  p.$('#own-pt').value = 'Pão de <b>ló</b>';
  p.$('#own-translation').value = '<img src=x onerror="window.__ran = 1">Sponge cake';
  await p.key('Enter', { target: '#own-translation' });
  assert.deepEqual(own(p).map((r) => [r.pt, r.translation]),
    [['Pão de <b>ló</b>', '<img src=x onerror="window.__ran = 1">Sponge cake']]);
  assert.equal(p.$('#own-pt').value, '');
  assert.equal(p.$('#own-note').textContent, 'Added to My Words: Pão de <b>ló</b>');
  // markup stays text in the list
  assert.equal(p.$('.own-item-pt').textContent, 'Pão de <b>ló</b>');
  assert.equal(p.$$('#own-phrases b, #own-phrases img').length, 0);
  assert.equal(p.$('.own-item-translation').value, '<img src=x onerror="window.__ran = 1">Sponge cake');
  assert.equal(p.$('.own-item .own-lang-tag').textContent, 'EN');
  assert.equal(p.window.__ran, undefined);
  // the personal deck counts it at once
  assert.equal(p.$('.deck-card-custom .deck-new').textContent.trim().startsWith('1'), true);

  // a shipped deck's phrase: its text, and the offer saves that card instead
  p.$('#own-pt').value = 'Boa noite';
  p.$('#own-translation').value = 'Good night';
  await p.click('.own-save');
  assert.equal(p.$('#own-error').textContent, 'This phrase is already in the deck “Beta”. Save the card from “Beta” instead');
  assert.equal(p.document.activeElement.id, 'own-pt');
  await p.click('.own-offer');
  assert.deepEqual(p.readJSON('user_custom.json'), ['Boa noite']);
  assert.equal(p.$('#own-note').textContent, 'Saved to My Words: Boa noite');
  assert.equal(own(p).length, 1);

  // an empty translation puts the focus in its field
  p.$('#own-pt').value = 'Até amanhã';
  await p.key('Enter', { target: '#own-pt' });
  assert.equal(p.$('#own-error').textContent, 'Please enter the translation.');
  assert.equal(p.document.activeElement.id, 'own-translation');

  await p.key('Escape', { target: '#own-translation' });
  assert.equal(p.$('#own-phrases'), null);
  assert.equal(p.document.activeElement, p.$('.own-add-btn'));
  assert.equal(own(p).length, 1);
  p.close();
});

test('the list, newest first: a translation is edited in place, a phrase is deleted only after the confirmation', async () => {
  const files = { [FILE]: [
    { id: 'p1', pt: 'Tudo bem', translation: 'All good', lang: 'en', added: 1 },
    { id: 'p2', pt: 'Até já', translation: 'Bis gleich', lang: 'de', added: 2 },
  ] };
  const p = await fixturePage({ files, handlers: { forget_phrase_recording: () => null } });
  await p.window.loadDeckList();
  await p.settle();
  await p.click('.own-add-btn');
  assert.deepEqual([...p.$$('.own-item .own-lang-tag')].map((t) => [t.textContent, t.title]),
    [['DE', 'Translation written in German'], ['EN', 'Translation written in English']]);

  const edit = p.$$('.own-item-translation')[1];
  edit.value = '   ';
  await p.key('Enter', { target: edit });
  assert.equal(p.$('#own-error').textContent, 'Please enter the translation.');
  assert.equal(own(p)[0].translation, 'All good');
  await p.type(edit, 'Everything fine');
  assert.equal(own(p)[0].translation, 'Everything fine');
  assert.equal(p.$('#own-note').textContent, 'Translation saved.');

  await p.click(p.$$('.own-delete')[1]);
  assert.equal(p.$('.confirm-message').textContent, 'Delete “Tudo bem”? It leaves My Words, and its recording is removed.');
  await p.click('#confirm-cancel');
  assert.equal(own(p).length, 2);
  await p.click(p.$$('.own-delete')[1]);
  await p.click('#confirm-ok');
  assert.deepEqual(own(p).map((r) => r.id), ['p2']);
  assert.deepEqual(p.bridge.callsOf('forget_phrase_recording').map((c) => c.args.text), ['Tudo bem']);
  assert.deepEqual([...p.$$('.own-item-pt')].map((e) => e.textContent), ['Até já']);
  assert.equal(p.document.activeElement, p.$('.own-item .own-delete'));
  p.close();
});

test('import: tab or semicolon lines, each refused line with its reason, one write', async () => {
  const p = await fixturePage({ files: { 'user_custom.json': ['Olá'] } });
  await p.window.loadDeckList();
  await p.settle();
  await p.click('.own-add-btn');
  p.$('#own-import-text').value = [
    'Tudo bem\tAll good',
    'Até já; See you soon',
    '',
    'Sem separador',
    'tudo bem;Again',
    'Bom dia;Morning',
    'Olá;Hello',
    ';No phrase',
    'Pastel de nata\t',
    long + ';x',
    'Uma bica;<i>An espresso</i>; strong',
  ].join('\r\n');
  const writesBefore = p.bridge.callsOf('write_data_file').filter((c) => c.args.filename === FILE).length;
  await p.click('.own-import-btn');
  assert.deepEqual(own(p).map((r) => [r.pt, r.translation, r.lang]), [
    ['Tudo bem', 'All good', 'en'], ['Até já', 'See you soon', 'en'], ['Uma bica', '<i>An espresso</i>; strong', 'en'],
  ]);
  assert.equal(p.bridge.callsOf('write_data_file').filter((c) => c.args.filename === FILE).length - writesBefore, 1);
  assert.equal(p.$('.own-import-added').textContent, 'Phrases added: 3');
  assert.equal(p.$('.own-import-refused-title').textContent, 'Lines not imported: 7');
  assert.deepEqual([...p.$$('.own-refused-item')].map((li) => [
    li.querySelector('.own-refused-line').textContent, li.querySelector('.own-refused-reason').textContent]), [
    ['Line 4:', 'There is no tab or semicolon between the phrase and its translation.'],
    ['Line 5:', 'The same phrase is already on line 1.'],
    ['Line 6:', 'This phrase is already in the deck “Alpha”.'],
    ['Line 7:', 'This phrase is already in My Words.'],
    ['Line 8:', 'Please enter the Portuguese phrase.'],
    ['Line 9:', 'Please enter the translation.'],
    ['Line 10:', 'The Portuguese phrase is longer than 200 characters.'],
  ]);
  assert.equal(p.$$('.own-import-result i').length, 0);
  assert.equal(p.$$('.own-item').length, 3);
  assert.ok(p.$('#own-import-progress').classList.contains('hidden'));

  // a write that fails adds nothing at all
  const before = p.files.get(FILE);
  p.bridge.fail('write_data_file', 'write: No space left on device (os error 28)');
  p.$('#own-import-text').value = 'Obrigada\tThanks (f)\nDe nada\tYou are welcome';
  await p.click('.own-import-btn');
  assert.equal(p.files.get(FILE), before);
  assert.equal(p.$('#own-import-result').textContent,
    'The import could not be saved, so nothing was added: write: No space left on device (os error 28)');
  assert.equal(p.$('.own-import-btn').disabled, false);
  p.close();
});

test('a 10 000-line import shows its progress and is stored in one write', async () => {
  const p = await fixturePage({ files: { [FILE]: [] } });
  await p.window.loadDeckList();
  await p.settle();
  await p.click('.own-add-btn');
  const lines = [];
  for (let i = 0; i < 10000; i++) lines.push(`Frase número ${i}\tPhrase number ${i}`);
  p.$('#own-import-text').value = lines.join('\n');
  const seen = [];
  const text = p.$('.own-import-progress-text');
  new p.window.MutationObserver(() => seen.push(text.textContent)).observe(text, { childList: true, characterData: true, subtree: true });
  const writes = p.bridge.callsOf('write_data_file').length;
  await p.click('.own-import-btn');
  assert.equal(own(p).length, 10000);
  assert.equal(p.bridge.callsOf('write_data_file').length - writes, 1);
  assert.equal(p.$('.own-import-added').textContent, 'Phrases added: 10000');
  assert.ok(seen.includes('Checking line 5000 of 10000…'), seen.join(' | '));
  assert.equal(seen.at(-1), 'Checking line 10000 of 10000…');
  // the list draws the newest hundred, and a hundred more at a time
  assert.equal(p.$$('.own-item').length, 100);
  assert.equal(p.$('.own-item-pt').textContent, 'Frase número 9999');
  assert.equal(p.$('.own-more').textContent, 'Show more (100 of 10000 shown)');
  await p.click('.own-more');
  assert.equal(p.$$('.own-item').length, 200);
  assert.equal(p.document.activeElement, p.$$('.own-item-translation')[100]);
  assert.equal(p.$('.own-more').textContent, 'Show more (200 of 10000 shown)');
  p.close();
});

const TWO_OWN = [
  { id: 'p1', pt: 'Queria um galão', translation: 'Einen Milchkaffee, bitte', lang: 'de', added: 1 },
  { id: 'p2', pt: 'Pão de <b>ló</b>', translation: '<img src=x>Biscuit', lang: 'fr', added: 2 },
];

test('own phrases join the personal deck: list figures, statistics items, cards in their own language', async () => {
  const p = await fixturePage({ files: { [FILE]: TWO_OWN, 'user_custom.json': ['Olá'],
    'app_data.json': { word_progress: { 'Queria um galão': { lvl: 5, next: 1 } } } } });
  await p.window.loadDeckList();
  await p.settle();
  const custom = p.$('.deck-card-custom');
  assert.equal(custom.querySelector('.progress-label').textContent, '33%', '1 of 3 mastered');
  const items = await p.value("loadDeckData('user_custom', 'flash').then((d) => d.items)");
  assert.deepEqual(Object.keys(items), ['Olá', 'Queria um galão', 'Pão de <b>ló</b>']);
  assert.deepEqual(items['Pão de <b>ló</b>'], { fr: '<img src=x>Biscuit', lvl: 0, next: 0, own: { id: 'p2', lang: 'fr' } });

  await p.go('#trainer?deck=user_custom&limit=10&mode=flash&t=1');
  await p.settle();
  const seen = {};
  for (let i = 0; i < 3; i++) {
    const word = p.global('trainerState').currentWord;
    seen[word] = { label: p.$('.card-label').textContent, front: p.$('.card-front').textContent,
      bookmark: !!p.$('#flashcard .bookmark-btn'), img: p.$$('#flashcard img, #flashcard b').length };
    p.window.flipCard({ target: p.$('#flashcard') });
    await p.settle();
    p.clock.set(p.clock.now + 1000);
    await p.window.submitAnswer(true);
    await p.settle();
  }
  assert.deepEqual(seen, {
    'Olá': { label: 'English', front: 'Hello', bookmark: true, img: 0 },
    'Queria um galão': { label: 'German DE', front: 'Einen Milchkaffee, bitte', bookmark: false, img: 0 },
    'Pão de <b>ló</b>': { label: 'French FR', front: '<img src=x>Biscuit', bookmark: false, img: 0 },
  });
  const progress = p.readJSON('app_data.json').word_progress;
  assert.equal(progress['Queria um galão'].lvl, 6);
  assert.equal(progress['Pão de <b>ló</b>'].lvl, 1);
  p.close();
});

// An MP3 answer of speak_phrase, as the host gives it (a frame header and its Info tag).
const SPOKEN = { mime: 'audio/mpeg', audio: Buffer.from('\xFF\xF3\x80\xC4\0\0\0\0\0\0\0\0\0Info', 'latin1').toString('base64') };

test('recordings: from speak_phrase at both speeds, or buttons that say they are not available', async () => {
  const cases = [
    ['host with a voice', { runtime: 'nativehost', handlers: { speak_phrase: () => SPOKEN } }, true],
    ['voice missing', { runtime: 'nativehost', handlers: { speak_phrase: () => { throw 'voice: the Portuguese voice is not installed'; } } }, false],
    ['no host', { runtime: 'browser' }, false],
  ];
  for (const [name, opts, plays] of cases) {
    const files = { [FILE]: [TWO_OWN[0]] };
    // without the host the page's files live in local storage
    const storage = opts.runtime === 'browser' ? { ['fv_app_' + FILE]: JSON.stringify(files[FILE]) } : {};
    const p = await fixturePage({ ...opts, files, storage });
    await p.go('#trainer?deck=user_custom&limit=10&mode=flash&t=1');
    await p.settle();
    p.window.flipCard({ target: p.$('#flashcard') });
    await p.settle();
    const speaks = opts.runtime === 'nativehost' ? p.bridge.callsOf('speak_phrase') : [];
    if (plays) {
      assert.deepEqual(speaks.map((c) => c.args), [{ text: 'Queria um galão' }], name);
      assert.match(p.media.played.at(-1).src, /^blob:/, name);
      assert.equal(p.media.played.at(-1).playbackRate, 1, name);
      p.window.toggleAudioSlow({});
      await p.settle();
      p.window.toggleAudioSlow({});
      await p.settle();
      await p.clock.tick(300);
      assert.equal(p.media.played.at(-1).playbackRate, 0.75, name + ': slow over the same recording');
      assert.equal(p.bridge.callsOf('speak_phrase').length, 1, name);
    } else {
      assert.equal(p.media.played.length, 0, name);
      for (const id of ['#play-btn', '#slow-btn']) {
        assert.equal(p.$(id).disabled, true, name + ' ' + id);
        assert.equal(p.$(id).title, 'The recording is not available.', name);
      }
      assert.equal(p.$('.recording-unavailable-text').textContent, 'The recording is not available.', name);
    }
    // the card goes on either way
    await p.window.submitAnswer(true);
    await p.settle();
    assert.ok(p.$('.finished-box'), name);
    p.close();
  }
});

test('recordings: the Blob takes the answer\'s type, MP3 where the host names none', async () => {
  for (const [answer, type] of [[SPOKEN, 'audio/mpeg'], [{ audio: SPOKEN.audio }, 'audio/mpeg'],
    [{ ...SPOKEN, mime: 'audio/ogg' }, 'audio/ogg']]) {
    const p = await fixturePage({ files: { [FILE]: [TWO_OWN[0]] }, handlers: { speak_phrase: () => answer } });
    const types = [];
    const make = p.window.URL.createObjectURL;
    p.window.URL.createObjectURL = (blob) => { types.push(blob.type); return make(blob); };
    await p.go('#trainer?deck=user_custom&limit=10&mode=flash&t=1');
    await p.settle();
    p.window.flipCard({ target: p.$('#flashcard') });
    await p.settle();
    assert.deepEqual(types, [type], JSON.stringify(answer.mime));
    assert.match(p.media.played.at(-1).src, /^blob:/);
    p.close();
  }
});

test('writing mode: the own phrase is typed, stored under its text, and its recording plays after the check', async () => {
  const p = await fixturePage({ files: { [FILE]: [TWO_OWN[0]] }, handlers: { speak_phrase: () => SPOKEN } });
  await p.go('#trainer?deck=user_custom&limit=10&mode=write&t=1');
  await p.settle();
  assert.equal(p.$('.card-label').textContent, 'German DE → PT');
  assert.equal(p.$('.card-front').textContent, 'Einen Milchkaffee, bitte');
  await letWritingCardSettle(p);
  p.$('#write-input').value = 'queria um galão';
  await p.key('Enter', { target: '#write-input' });
  await p.settle();
  assert.equal(p.readJSON('app_data.json').word_progress_write['Queria um galão'].lvl, 1);
  assert.deepEqual(p.bridge.callsOf('speak_phrase').map((c) => c.args.text), ['Queria um galão']);
  assert.ok(p.$('.audio-container-write #tts-player').getAttribute('src').startsWith('blob:'));
  p.close();
});

test('the full reset keeps the own phrases and their recordings, and empties their progress', async () => {
  const progress = Object.fromEntries(TWO_OWN.map((r) => [r.pt, { lvl: 3, next: 1 }]));
  const p = await fixturePage({
    files: { [FILE]: TWO_OWN, 'app_data.json': { word_progress: progress } },
    handlers: { forget_phrase_recording: () => null },
  });
  await p.go('#settings');
  const done = p.window.confirmResetAll();
  await p.settle();
  await p.click('#confirm-ok');
  await done;
  await p.settle();
  assert.deepEqual(own(p), TWO_OWN, 'user_phrases.json is as it was');
  assert.equal(p.bridge.callsOf('forget_phrase_recording').length, 0, 'no recording is forgotten');
  assert.equal(p.readJSON('app_data.json').word_progress, undefined, 'their progress went with the rest');
  const backup = [...p.bridge.backups.values()].at(-1);
  assert.deepEqual(JSON.parse(backup[FILE]), TWO_OWN, 'the copy made first holds them too');
  p.close();
});
