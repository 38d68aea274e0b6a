// The reviewed pronunciation table of the phrase recordings: where espeak-ng's
// European Portuguese voice says a word wrong, what it is given instead, either
// its own phoneme input [[...]] (Kirshenbaum letters as `espeak-ng -v pt -x`
// prints them) or a respelling it reads right; then the rules that mend the
// sounds it gets wrong in every word, applied to its own phonemes of the
// phrase. speechOf() turns deck phrases into the text espeak-ng is given;
// tools/make-recordings speaks it and tests/web/recordings.test.mjs checks that
// every row still changes the voice and that no recording keeps a mistake.
//
// Each row: [words as the decks spell them, what espeak-ng is given, the sound
// it fixes]. Words match whole (a hyphen ends a word), any case; ^ and $ tie a
// row to the start and end of the phrase. Rows are applied in order, never
// inside a [[...]] an earlier row wrote.
//
// The target is careful Lisbon speech: unstressed e is [ɨ] (initial e- before
// a consonant [i]), stressed "ou" is [o], r after a consonant or at the end of
// a syllable is the tap [ɾ], a nasal vowel is one vowel with no [ŋ] after it
// but before k or g, final -em is [ɐ̃j̃], "ei" is [ɐj] and stressed e before a
// palatal [ɐ], and a final s before a vowel is [z]. Left as the voice has them:
// final unstressed o as [ʊ], and its [ɾə] for r before a consonant.
import fs from 'node:fs';
import { spawn } from 'node:child_process';

// The table itself lives in pronunciation.json beside this file, which the
// program also compiles in to speak the learner's own phrases the same way:
// the voice, its speaking settings, the rows (in groups, each row as above)
// and the phoneme rules below.
const TABLE = JSON.parse(fs.readFileSync(new URL('./pronunciation.json', import.meta.url), 'utf8'));

export const VOICE = TABLE.voice; // European Portuguese; pt-br is the Brazilian voice
// How the recordings are spoken: the voice, 130 words a minute, and an extra
// 30 ms between words.
export const SPEAKING = ['-v', VOICE, '-s', String(TABLE.speaking.rate), '-g', String(TABLE.speaking.gap)];

export const PRONUNCIATIONS = TABLE.rows.flatMap((group) => group.rows);

const WORD_EDGE = '\\p{L}\\p{M}';
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function rowPattern(words) {
  const head = words.startsWith('^') ? '^' : `(?<![${WORD_EDGE}])`;
  const tail = words.endsWith('$') ? '$' : `(?![${WORD_EDGE}])`;
  const body = escapeRegExp(words.replace(/^\^/, '').replace(/\$$/, ''));
  return new RegExp(head + body + tail, 'giu');
}

export const ROWS = PRONUNCIATIONS.map(([words, say, fixes]) => ({ words, say, fixes, pattern: rowPattern(words) }));

// A respelling keeps the capital of the word it replaces.
function sayFor(found, say) {
  if (say.startsWith('[[') || found[0] === found[0].toLowerCase()) return say;
  return say[0].toUpperCase() + say.slice(1);
}

// Replaces text outside the [[...]] parts only.
function replaceOutsidePhonemes(text, pattern, say) {
  return text.split(/(\[\[.*?\]\])/)
    .map((part, i) => (i % 2 ? part : part.replace(pattern, (found) => sayFor(found, say))))
    .join('');
}

// The next word begins with a vowel: a written one (h is silent) or a vowel
// phoneme, after any stress mark, of a [[...]] word.
const BEFORE_VOWEL = /s#\]\](\s+)(?=[aeiouáàâãéêíóôõúh]|\[\[[',]?[aeiouyAEIOU&])/giu;

// The text espeak-ng is given for a phrase, and the table rows that changed it
// (rows: the whole table unless given). A phoneme word ending in s# before a
// vowel is joined to it as [z], as the voice does for the words it reads
// itself (in "és o meu", "compras ao").
export function spokenForm(phrase, rows = ROWS) {
  let text = phrase.normalize('NFC');
  const used = [];
  for (const row of rows) {
    const next = replaceOutsidePhonemes(text, row.pattern, row.say);
    if (next !== text) used.push(row.words);
    text = next;
  }
  text = text.replace(BEFORE_VOWEL, 'z]]$1');
  return { text, used };
}

// The rules over the voice's own phonemes of a phrase (`espeak-ng -x`, clause by
// clause), applied after the rows, for the sounds it gets wrong in every word
// of a kind: [name, pattern, replacement, the sound it fixes]. Each was checked
// on the voice's IPA (`espeak-ng -v pt -q --ipa '[[...]]'`); a word a rule
// would make wrong another way has its row above.
export const PHONEME_RULES = TABLE.rules.map(({ name, pattern, replacement, fixes }) =>
  [name, new RegExp(pattern, 'g'), replacement, fixes]);

// One clause's phonemes with the rules applied; adds the names of the rules
// that changed them to `applied`.
function withRules(phonemes, rules, applied) {
  let out = phonemes;
  for (const [name, pattern, replacement] of rules) {
    const next = out.replace(pattern, replacement);
    if (next !== out) applied.add(name);
    out = next;
  }
  return out;
}

// The clauses of a text espeak-ng reads, each as its words (a [[...]] group of
// several words split into one group per word) and the punctuation that ends it.
function clausesOf(text) {
  const clauses = [];
  let words = [];
  for (const [token, word] of text.matchAll(/((?:\[\[.*?\]\]|[^\s.,?!:;[])+)|[.,?!:;]+/gu)) {
    if (word === undefined) {
      if (words.length) clauses.push({ words, stop: token });
      words = [];
      continue;
    }
    const group = /^\[\[([^\]]*)\]\]$/.exec(word);
    words.push(...(group ? group[1].trim().split(/\s+/).map((w) => `[[${w}]]`) : [word]));
  }
  if (words.length) clauses.push({ words, stop: '' });
  return clauses;
}

const textOf = (clauses) => clauses.map(({ words, stop }) => words.join(' ') + stop).join(' ');

// espeak-ng's phonemes (`espeak-ng -x`) of each text, one string per clause.
// All texts go to one voice on standard input, so none can be read as an
// option, a line each (-l: a line ends a clause); they are told apart by the
// clauses clausesOf finds in each.
function clausesSaidOf(texts) {
  return new Promise((resolve, reject) => {
    const voice = spawn('espeak-ng', ['-v', VOICE, '-q', '-x', '-l', '1000', '--stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let stdout = '';
    voice.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    voice.on('error', reject);
    voice.on('close', (code) => {
      if (code !== 0) return reject(new Error(`espeak-ng exited with ${code}`));
      const lines = stdout.trim().split(/\s*\n\s*/).filter(Boolean);
      const counts = texts.map((text) => clausesOf(text).length);
      const total = counts.reduce((sum, n) => sum + n, 0);
      if (total !== lines.length) {
        return reject(new Error(`espeak-ng reads ${lines.length} clauses in texts that have ${total}`));
      }
      let next = 0;
      resolve(counts.map((n) => lines.slice(next, next += n)));
    });
    voice.stdin.end(texts.map((text) => text.replace(/\s+/g, ' ')).join('\n') + '\n');
  });
}

// The phonemes espeak-ng speaks each text with, its clauses joined by spaces.
export async function phonemesOf(texts) {
  return (await clausesSaidOf(texts)).map((clauses) => clauses.join(' '));
}

const PASSES = 4;

// One phrase's text rewritten so that the voice says `target` (its phonemes
// by clause) where it now says `said`: each word the rules changed is given as
// its mended phonemes, and a clause whose words the voice joins or splits is
// given whole.
function givePhonemes(clauses, said, target) {
  clauses.forEach((clause, i) => {
    if (said[i] === target[i]) return;
    const have = said[i].split(' ');
    const want = target[i].split(' ');
    if (have.length === clause.words.length && want.length === have.length) {
      want.forEach((word, j) => { if (word !== have[j]) clause.words[j] = `[[${word}]]`; });
    } else {
      clause.words = [`[[${target[i]}]]`];
    }
  });
  return textOf(clauses);
}

// What the voice is given for each phrase (text), the phonemes it speaks it
// with (the rows' text as the voice reads it, with the rules applied), and
// the rows and rules that changed it. A neighbour the voice reads otherwise
// once a word is given as phonemes (the s before it) is given as its phonemes
// in the next pass; the result is checked on what the voice makes of it.
export async function speechOf(phrases, rows = ROWS, rules = PHONEME_RULES) {
  const speeches = phrases.map((phrase) => ({ phrase, ...spokenForm(phrase, rows) }));
  const said = await clausesSaidOf(speeches.map(({ text }) => text));
  const targets = speeches.map((speech, i) => {
    speech.rules = new Set();
    return said[i].map((phonemes) => withRules(phonemes, rules, speech.rules));
  });
  const differs = (i) => said[i].some((phonemes, k) => phonemes !== targets[i][k]);
  for (let pass = 0; pass < PASSES; pass++) {
    const pending = speeches.map((_, i) => i).filter(differs);
    if (!pending.length) break;
    for (const i of pending) speeches[i].text = givePhonemes(clausesOf(speeches[i].text), said[i], targets[i]);
    const again = await clausesSaidOf(pending.map((i) => speeches[i].text));
    pending.forEach((i, k) => { said[i] = again[k]; });
  }
  const wrong = speeches.findIndex((_, i) => differs(i));
  if (wrong >= 0) {
    const { phrase, text } = speeches[wrong];
    throw new Error(`"${phrase}": espeak-ng says "${text}" as ${said[wrong].join(' | ')}, not ${targets[wrong].join(' | ')}`);
  }
  return speeches.map(({ text, used, rules: applied }, i) => ({ text, phonemes: targets[i].join(' '), used, rules: [...applied] }));
}
