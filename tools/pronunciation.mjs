// The reviewed pronunciation table of the phrase recordings: where espeak-ng's
// European Portuguese voice says a word wrong, what it is given instead, either
// its own phoneme input [[...]] (Kirshenbaum letters as `espeak-ng -v pt -x`
// prints them) or a respelling it reads right. spokenForm() turns a deck phrase
// into the text espeak-ng is given; tools/make-recordings speaks it and
// tests/web/recordings.test.mjs checks that every row still changes the voice.
//
// Each row: [words as the decks spell them, what espeak-ng is given, the sound
// it fixes]. Words match whole (a hyphen ends a word), any case; ^ and $ tie a
// row to the start and end of the phrase. Rows are applied in order, never
// inside a [[...]] an earlier row wrote.
//
// The target is careful Lisbon speech: unstressed e is [ɨ] (initial e- before
// a consonant [i]), stressed "ou" is [o], a nasal vowel before a consonant has
// no [ŋ] after it and final -em is [ɐ̃j̃]. Left as the voice has them: final
// unstressed o as [ʊ], "ei" as [ej] and e before a palatal as [e] (the northern
// and older norm, also heard in Lisbon), and its [ɾə] for r before a consonant.
import { spawn } from 'node:child_process';

export const VOICE = 'pt'; // European Portuguese; pt-br is the Brazilian voice

export const PRONUNCIATIONS = [
  // Nasal vowels and diphthongs
  ['muito', "[[m'u~jtU]]", '[mwˈiŋtʊ] → [ˈmũj̃tu]: nasal diphthong, no [w] or [ŋ]'],
  ['muita', "[[m'u~jt&]]", '[mwˈiŋtɐ] → [ˈmũj̃tɐ]'],
  ['bem', "[[b'&~j]]", '[beɪŋ] → [bɐ̃j̃]'],
  ['também', "[[t&~mb'&~j]]", '[tɐ̃mˈbeɪŋ] → [tɐ̃mˈbɐ̃j̃]'],
  ['em', '[[&~j]]', 'the preposition [eɪŋ] → [ɐ̃j̃]'],
  ['tem', "[[t'&~j]]", '[teɪŋ] → [tɐ̃j̃]'],
  ['têm', "[[t'&~j&~j]]", '[teɪŋ], the same as tem → [ˈtɐ̃j̃ɐ̃j̃]'],
  ['tens', "[[t'&~js#]]", '[teɪŋʃ] → [tɐ̃j̃ʃ]'],
  ['vem', "[[v'&~j]]", '[veɪŋ] → [vɐ̃j̃]'],
  ['vêm', "[[v'&~j&~j]]", '[veɪŋ], the same as vem → [ˈvɐ̃j̃ɐ̃j̃]'],
  ['cem', "[[s'&~j]]", '[seɪŋ] → [sɐ̃j̃]'],
  ['ontem', "[['o~t&~j]]", '[ˈoŋteɪŋ] → [ˈõtɐ̃j̃]'],
  ['viagem', "[[vi'aZ&~j]]", '[viˈaʒeɪŋ] → [viˈaʒɐ̃j̃]'],
  ['mensagem', "[[me~s'aZ&~j]]", '[meɪŋˈsaʒeɪŋ] → [mẽˈsaʒɐ̃j̃]'],
  ['paragem', "[[p&*'aZ&~j]]", '[pɐˈɾaʒeɪŋ] → [pɐˈɾaʒɐ̃j̃]'],
  ['tempo', "[[t'e~pU]]", '[ˈteɪmpʊ] → [ˈtẽpu]'],
  ['sempre', "[[s'e~pRy]]", '[ˈseɪmpɾɨ] → [ˈsẽpɾɨ]'],
  ['vento', "[[v'e~tU]]", '[ˈveɪŋtʊ] → [ˈvẽtu]'],
  ['cinzento', "[[si~z'e~tU]]", '[siŋˈzeɪŋtʊ] → [sĩˈzẽtu]'],
  ['quente', "[[k'e~ty]]", '[ˈkentɨ] with an oral e → [ˈkẽtɨ]'],
  ['doente', "[[du'e~ty]]", '[duˈeɪŋtɨ] → [duˈẽtɨ]'],
  ['aprender', "[[&pRe~d'er-]]", '[ɐpɾeɪŋˈdeɾ] → [ɐpɾẽˈdeɾ]'],
  ['sentar-me', "[[se~t'army]]", '[seɪŋˈtaɾmɨ] → [sẽˈtaɾmɨ]'],
  ['entrar', "[[e~tR'ar-]]", '[eɪŋˈtɾaɾ] → [ẽˈtɾaɾ]'],
  ['ementa', "[[im'e~t&]]", '[eˈmeɪŋtɐ] → [iˈmẽtɐ]'],
  ['setembro', "[[syt'e~bRU]]", '[seˈteɪmbɾʊ] → [sɨˈtẽbɾu]'],
  ['novembro', "[[nuv'e~bRU]]", '[nuˈveɪmbɾʊ] → [nuˈvẽbɾu]'],
  ['dezembro', "[[dyz'e~bRU]]", '[dɨˈzeɪmbɾʊ] → [dɨˈzẽbɾu]'],
  ['com', '[[ko~]]', 'the preposition, stressed [kom] → unstressed [kõ]'],
  ['contigo', "[[ko~t'igU]]", '[kuŋˈtiɡʊ] → [kõˈtiɡu]: nasal vowels do not reduce'],
  ['connosco', "[[ko~n'os#kU]]", '[kuŋˈnoʃkʊ] → [kõˈnoʃku]'],
  ['uns', '[[u~s#]]', '[ũŋʒ] before a vowel → [ũz]'],
  ['comboio', "[[ko~b'OIU]]", '[kumˈboɪʊ] → [kõˈbɔju]'],
  ['compras', "[[k'o~pR&s#]]", '[ˈkompɾɐʃ] → [ˈkõpɾɐʃ]'],
  ['Coimbra', "[[ku'i~bR&]]", '[kuˈimbɾɐ] → [kuˈĩbɾɐ]'],
  ['simpático', "[[si~p'atikU]]", '[simˈpatikʊ] → [sĩˈpatiku]'],
  ['simpática', "[[si~p'atik&]]", '[simˈpatikɐ] → [sĩˈpatikɐ]'],
  ['quinta-feira', "[[k'i~t&f'eI*&]]", '[ˈkintɐ] → [ˈkĩtɐ]'],
  // Stressed "ou" is one vowel, [o]
  ['estou', 'estô', '[ɨʃˈtuw] → [ɨʃˈto]'],
  ['sou', 'sô', '[suw] → [so]'],
  ['vou', 'vô', '[vuw] → [vo]'],
  ['pouco', 'pôco', '[ˈpowku] → [ˈpoku]'],
  ['outra', 'ôtra', '[ˈowtɾɐ] → [ˈotɾɐ]'],
  ['ouvi', "[[ov'i]]", '[uwˈvi] → [oˈvi]'],
  ['outubro', "[[ot'ubRU]]", '[uwˈtubɾʊ] → [oˈtubɾu]'],
  ['trouxeste', "[[tRos'Es#ty]]", '[tɾuwˈsɛʃtɨ] → [tɾoˈsɛʃtɨ]'],
  // Open and closed e and o
  ['quero', 'quéro', '[ˈkeɾu] → [ˈkɛɾu]'],
  ['queres', 'quéres', '[ˈkeɾɨʃ] → [ˈkɛɾɨʃ]'],
  ['querem', "[[k'E*&~j]]", '[ˈkeɾeɪŋ] → [ˈkɛɾɐ̃j̃]'],
  ['^olho$', 'ôlho', 'the noun, [ˈɔʎu] → [ˈoʎu]'],
  ['^gosto', 'gósto', 'the verb opening a phrase, [ˈɡoʃtu] → [ˈɡɔʃtu]'],
  ['três horas', 'três hóras', '[ˈoɾɐʃ] after três → [ˈɔɾɐʃ]'],
  ['este', 'êste', 'the demonstrative, [ˈɛʃtɨ] → [ˈeʃtɨ]'],
  ['esse', 'êsse', 'the demonstrative, [ˈɛsɨ] → [ˈesɨ]'],
  ['boleia', "[[bul'eI&]]", '[buˈlɛjɐ] → [buˈlejɐ]'],
  ['receção', "[[xysEs'&U~]]", '[ʁesɨˈsɐ̃w̃] → [ʁɨsɛˈsɐ̃w̃]'],
  // Stress and vowel quality of stressed syllables
  ['fomos', 'fômos', '[fuˈmuʃ], no stress → [ˈfomuʃ]'],
  ['somos', 'sômos', '[suˈmuʃ], no stress → [ˈsomuʃ]'],
  ['faço', 'fáço', '[fɐˈsu], no stress → [ˈfasu]'],
  ['partiu-se', "[[p&*t'iUsy]]", 'the stressed enclitic [pɐɾˈtiwˈsɨ] → [pɐɾˈtiwsɨ]'],
  ['às', '[[as#]]', '[ɐɐʃ] → [aʃ]'],
  // Unstressed e is [ɨ], initial e- [i]
  ['está', "[[ys#t'a]]", '[esˈta] → [ɨʃˈta]'],
  ['estás', "[[ys#t'as#]]", '[esˈtaʃ] → [ɨʃˈtaʃ]'],
  ['pequeno', "[[pyk'enU]]", '[peˈkenʊ] → [pɨˈkenu]'],
  ['pequena', "[[pyk'en&]]", '[peˈkenɐ] → [pɨˈkenɐ]'],
  ['queria', "[[ky*'i&]]", '[keˈɾiɐ] → [kɨˈɾiɐ]'],
  ['queremos', "[[ky*'emUs#]]", '[keˈɾemuʃ] → [kɨˈɾemuʃ]'],
  ['semana', "[[sym'&~n&]]", '[seˈmɐnɐ] → [sɨˈmɐnɐ]'],
  ['segunda-feira', "[[syg'u~Nd&f'eI*&]]", '[seˈɡũdɐ] → [sɨˈɡũdɐ]'],
  ['televisão', "[[tylyviz'&U~]]", '[telɨviˈzɐ̃w̃] → [tɨlɨviˈzɐ̃w̃]'],
  ['fevereiro', "[[fyvy*'eI*U]]", '[fevɨˈɾejɾʊ] → [fɨvɨˈɾejɾu]'],
  ['vermelho', "[[vy*m'el^U]]", '[veɾˈmeʎʊ] → [vɨɾˈmeʎu]'],
  ['cerveja', "[[sy*v'eZ&]]", '[seɾˈveʒɐ] → [sɨɾˈveʒɐ]'],
  ['verdade', "[[vy*d'ady]]", '[veɾˈdadɨ] → [vɨɾˈdadɨ]'],
  ['percebi', "[[py*syb'i]]", '[peɾsɨˈbi] → [pɨɾsɨˈbi]'],
  ['percebo', "[[py*s'ebU]]", '[peɾˈsebʊ] → [pɨɾˈsebu]'],
  ['repetir', "[[xypyt'ir-]]", '[ʁepɨˈtiɾ] → [ʁɨpɨˈtiɾ]'],
  ['levanto-me', "[[lyv'&~NtUmy]]", '[leˈvɐ̃tumɨ] → [lɨˈvɐ̃tumɨ]'],
  ['chegares', "[[Syg'a*ys#]]", '[ʃeˈɡaɾɨʃ] → [ʃɨˈɡaɾɨʃ]'],
  ['elétrico', "[[il'EtRikU]]", '[eˈlɛtɾiku] → [iˈlɛtɾiku]'],
  ['equipa', "[[ik'ip&]]", '[eˈkipɐ] → [iˈkipɐ]'],
  // Final s before a pause is [ʃ]
  ['és', '[[Es#]]', '[ɛs] → [ɛʃ] (and [ɛʒ], [ɛz] before a voiced sound)'],
  ['meses', "[[m'ezys#]]", '[ˈmezɨs] → [ˈmezɨʃ]'],
  // Coda l is velarised [ɫ], never the [w] of Brazil
  ['desculpa', "[[dys#k'ulp&]]", '[dɨʃˈkuwpɐ] → [dɨʃˈkuɫpɐ]'],
  ['desculpe', "[[dys#k'ulpy]]", '[dɨʃˈkuwpɨ] → [dɨʃˈkuɫpɨ]'],
  ['azul', "[[&z'ul]]", '[ɐˈzuw] → [ɐˈzuɫ]'],
];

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

// The phonemes espeak-ng speaks each text with (`espeak-ng -x`), its clauses
// joined by spaces; a few voices at a time. The texts go in on standard input,
// so none can be read as an option.
export async function phonemesOf(texts) {
  const run = (text) => new Promise((resolve, reject) => {
    const voice = spawn('espeak-ng', ['-v', VOICE, '-q', '-x', '--stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let stdout = '';
    voice.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    voice.on('error', reject);
    voice.on('close', (code) => (code === 0 ? resolve(stdout) : reject(new Error(`espeak-ng exited with ${code}`))));
    voice.stdin.end(text);
  });
  const out = [];
  let next = 0;
  async function worker() {
    while (next < texts.length) {
      const i = next++;
      out[i] = (await run(texts[i])).trim().split(/\s*\n\s*/).join(' ');
    }
  }
  await Promise.all([1, 2, 3, 4].map(worker));
  return out;
}
