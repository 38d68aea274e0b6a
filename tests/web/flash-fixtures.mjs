// Small deck fixtures for the deck list and trainer tests, served in place of
// web/data/flashcards through loadPage's fetch hook. Recordings exist only for
// the phrases named in `recordings`.
import crypto from 'node:crypto';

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

// fetch hook for loadPage: decks from `decks`, recordings for `recordings`.
export function fixtureFetch({ decks = defaultDecks(), recordings = [] } = {}) {
  const audio = new Set(recordings.map((p) => 'data/audio/' + audioName(p) + '.mp3'));
  return (href, init = {}) => {
    const path = decodeURIComponent(new URL(href).pathname).replace(/^\//, '');
    const head = String(init.method || 'GET').toUpperCase() === 'HEAD';
    if (path === 'data/flashcards/index.json') return json(decks.index, head);
    const m = /^data\/flashcards\/(.+)\.json$/.exec(path);
    if (m) return decks.files[m[1]] ? json(decks.files[m[1]], head) : new Response(null, { status: 404 });
    if (path.startsWith('data/audio/')) {
      return audio.has(path) ? new Response(head ? null : 'ID3', { status: 200 }) : new Response(null, { status: 404 });
    }
    if (path.startsWith('sounds/')) return new Response(head ? null : 'RIFF', { status: 200 });
    return undefined;
  };
}

function json(value, head) {
  return new Response(head ? null : JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });
}
