// Deck and progress fixtures for the page tests: small decks served in place of
// web/data/flashcards through loadPage's fetch hook, recordings for chosen
// phrases only, and the data files that hold stored progress.
import crypto from 'node:crypto';
import { loadPage } from './page.mjs';

const tr = (en) => ({ de: 'DE ' + en, en, fr: 'FR ' + en, it: 'IT ' + en });

export function deck(titleEn, sort, phrases, extra = {}) {
  const items = {};
  for (const [pt, en] of phrases) items[pt] = { ...tr(en), lvl: 0, next: 0 };
  return {
    _metadata: { titles: { en: titleEn, de: 'DE ' + titleEn }, languages: ['de', 'en', 'fr', 'it'], sort, ...extra },
    items,
  };
}

export const ALPHA_PHRASES = [
  ['Bom dia', 'Good morning'], ['Só estou a ver.', 'Just looking.'], ['Ele foi embora.', 'He left.'],
  ['Obrigado', 'Thank you'], ['Até logo', 'See you later'], ['Como está?', 'How are you?'],
  ['Diz-me tudo.', 'Tell me everything.'], ['Água', 'Water'],
];
export const BETA_PHRASES = [['Bom dia', 'Good morning'], ['Boa noite', 'Good night'], ['Olá', 'Hello']];

export function defaultDecks() {
  return {
    index: { decks: [
      { file: 'alpha.json', title: 'Alpha index' },
      { file: 'beta.json', title: 'Beta index' },
      { file: 'user_custom.json', title: 'My Words' },
      { file: 'broken.json', title: 'Broken index' },
    ] },
    files: {
      alpha: deck('Alpha', 2, ALPHA_PHRASES, { info: { en: '<p>About <b>alpha</b></p>', de: 'Über alpha' } }),
      beta: deck('Beta', 1, BETA_PHRASES),
      user_custom: { _metadata: { titles: { en: 'My Words', de: 'Meine Wörter' }, sort: -1 }, items: {} },
    },
  };
}

export function audioName(phrase) {
  // Same rule as the page; only used to decide which fixture recordings exist.
  const lower = phrase.toLowerCase();
  let r = '';
  for (const ch of lower) r += 'abcdefghijklmnopqrstuvwxyz0123456789àáâãçéêíóôõú'.includes(ch) ? ch : '_';
  return r.replace(/^_+|_+$/g, '').slice(0, 30) + '_' + crypto.createHash('md5').update(phrase).digest('hex').slice(0, 10);
}

// fetch hook for loadPage. `decks` is { index, files: { deckId: deck file } }; without
// an index the page's own index is served. `answers` maps a deck identifier to a
// function giving its Response (a broken, failing or slow deck file). Recordings exist
// only for the phrases in `recordings`; a deck file not in the fixture is missing.
export function fixtureFetch({ decks = defaultDecks(), recordings = [], answers = {} } = {}) {
  const audio = new Set(recordings.map((p) => 'data/audio/' + audioName(p) + '.mp3'));
  return (href, init = {}) => {
    const path = decodeURIComponent(new URL(href).pathname).replace(/^\//, '');
    const head = String(init.method || 'GET').toUpperCase() === 'HEAD';
    if (path === 'data/flashcards/index.json') return decks.index ? json(decks.index, head) : undefined;
    const m = /^data\/flashcards\/(.+)\.json$/.exec(path);
    if (m && Object.hasOwn(answers, m[1])) return answers[m[1]]();
    if (m) return decks.files[m[1]] ? json(decks.files[m[1]], head) : new Response(null, { status: 404 });
    if (path.startsWith('data/audio/')) {
      return audio.has(path) ? new Response(head ? null : 'ID3', { status: 200 }) : new Response(null, { status: 404 });
    }
    if (path.startsWith('sounds/')) return new Response(head ? null : 'RIFF', { status: 200 });
    return undefined;
  };
}

// The page in English over the fixture decks (or over `fetch`), with `files` as its
// data files; other options go to loadPage as they are.
export function fixturePage({ files = {}, storage = {}, decks, recordings = [], fetch, ...rest } = {}) {
  return loadPage({ ...rest, files, storage: { fv_lang: 'en', ...storage }, fetch: fetch || fixtureFetch({ decks, recordings }) });
}

// loadPage's `files` for stored progress: flash and writing progress in app_data.json,
// the saved phrases in user_custom.json; what isn't given is left out.
export function dataFiles({ progress, writeProgress, custom } = {}) {
  const appData = {};
  if (progress !== undefined) appData.word_progress = progress;
  if (writeProgress !== undefined) appData.word_progress_write = writeProgress;
  const files = { 'app_data.json': appData };
  if (custom !== undefined) files['user_custom.json'] = custom;
  return files;
}

function json(value, head) {
  return new Response(head ? null : JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });
}

// A new writing card takes no answer in its first half second; lets it pass
// when the card on screen is that new.
export async function letWritingCardSettle(p) {
  if (p.$('.writing-card[data-settling]')) await p.clock.tick(500);
}
