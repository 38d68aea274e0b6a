// Phrases a learner types, spoken by the program's own path (falavo-voice, the
// code behind speak_phrase): digits, times, sums, ordinals and abbreviations
// come out as the words a Lisbon speaker says, and the voice's IPA of each has
// the sounds of careful Lisbon speech. Needs the test build's falavo-voice
// (FALAVO_BUILD_DIR, default build/test) and espeak-ng-data.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const VOICE = path.resolve(ROOT, process.env.FALAVO_BUILD_DIR || 'build/test', 'falavo-voice');

// `falavo-voice --ipa` over the phrases: [text given to the voice, IPA] each.
function spoken(phrases) {
  const out = execFileSync(VOICE, ['--ipa'], { input: phrases.map((p) => p + '\n').join(''), encoding: 'utf8' });
  const lines = out.split('\n').slice(0, -1);
  assert.equal(lines.length, phrases.length, 'one line out for each line in');
  return lines.map((line) => line.split('\t'));
}

// The IPA without its stress marks, for matching the sounds of a stretch of
// words; decomposed, as the voice writes a nasal vowel with a combining tilde.
const sounds = (ipa) => ipa.normalize('NFD').replace(/[ˈˌ]/gu, '');

// [phrase, what the IPA holds (stress marks left out), …]: each fault seen in a
// learner's phrase, where it shows.
const CASES = [
  // times of day
  ['Às 10h30 chego a casa.', 'dɛz i tɾĩtɐ'],
  ['O comboio parte às 9h.', 'nɔvɨ ɔɾɐʃ'],
  ['A reunião é às 14:15.', 'ʁiuniɐ̃', 'kɐtoɾzɨ i kĩzɨ'],
  ['Espero 1 hora.', 'umɐ ɔɾɐ'],
  ['Chego às 21h.', 'vĩtɨ i umɐ ɔɾɐʃ'],
  // numbers, their gender, thousands and percentages
  ['Tenho 2 irmãs e 1 irmão.', 'duɐz iɾmɐ̃z', 'ũ iɾmɐ̃'],
  ['A cidade tem 1.500 habitantes.', 'mil i kiɲẽt'],
  ['Há 20 % de desconto.', 'vĩtɨ puɾ sẽt'],
  ['Comprei 200 laranjas.', 'duzẽtɐ'],
  // ordinals and n.º
  ['Moro no 1.º andar.', 'pɾimɐɪɾ'],
  ['Vire na 2.ª rua à direita.', 'sɨɡũdɐ'],
  ['Moro no n.º 5.', 'numɨɾʊ sĩkʊ'],
  // money
  ['O bilhete custa 2,50 €.', 'doɪz eʊɾʊz i sĩkwẽtɐ'],
  ['São 5 € por pessoa.', 'sĩkw eʊɾʊʃ'],
  ['Custa 0,80 €.', 'oɪtẽtɐ sẽtimʊʃ'],
  // abbreviations
  ['O Sr. Silva chegou.', 'sɨɲoɾ'],
  ['A Sra. Costa é médica.', 'sɨɲɔɾɐ'],
  ['A D. Maria mora aqui.', 'donɐ'],
  ['O Dr. Pereira está no hospital.', 'toɾ pɨɾɐɪɾɐ'],
  ['Moro na Av. da Liberdade.', 'ɐvɨnidɐ'],
  ['A Prof.ª Sousa ensina bem.', 'pɾufɨsoɾɐ'],
  // nasal e: [ɐ̃j] at the end of a word, [ẽ] before a consonant
  ['A garagem é grande.', 'ɡɐɾaʒɐ̃j'],
  ['O engenheiro trabalha muito.', 'ẽʒɨɲɐɪɾ'],
  ['A enfermeira é simpática.', 'ẽfɨɾmɐɪɾɐ'],
  ['Há muita gente aqui.', 'ʒẽtɨ'],
  ['Ela pensa muito.', 'pẽsɐ'],
  ['Aquele homem é alto.', 'ɔmɐ̃j'],
  ['Estou contente.', 'kõtẽtɨ'],
  ['Ninguém sabe.', 'nĩɡ', 'ɐ̃j sabɨ'],
  ['Quem é?', 'kɐ̃j'],
  ['Tenho cinquenta euros.', 'sĩkwẽtɐ'],
  // no nasal consonant between a nasal vowel and a stop
  ['Também quero.', 'tɐ̃bɐ̃j'],
  ['Faço anos no domingo.', 'mĩɡ'],
  ['Cinco cafés, por favor.', 'sĩk'],
  ['Quero comprar pão.', 'kõpɾaɾ'],
  ['A casa está limpa.', 'lĩpɐ'],
  // ex-, sexta
  ['Amanhã é sexta-feira.', 'sɐɪʃtɐ'],
  ['Pode explicar outra vez?', 'ɐɪʃplikaɾ'],
  ['Tenho um exame amanhã.', 'izɐ̃mɨ'],
  ['Este texto é difícil.', 'tɐɪʃt'],
  // the tap before a consonant, unstressed e
  ['Vou ao Porto amanhã.', 'poɾt'],
  ['Falo português.', 'puɾtuɡeʃ'],
  ['Quero dormir.', 'duɾmiɾ'],
  ['A reserva é para dois.', 'ʁɨzɛɾvɐ'],
  ['O Ferreira vai telefonar.', 'fɨʁɐɪɾɐ', 'tɨlɨfunaɾ'],
  // clitics, "ou", questions
  ['Diz-lhe que sim.', 'diʒʎɨ'],
  ['Ele chama-se João.', 'ʃɐ̃mɐsɨ'],
  ['Ele falou comigo.', 'fɐlo'],
  ['Vais ou ficas?', 'vaɪz o fikɐʃ'],
  ['Quantas horas são?', 'ɔɾɐʃ'],
];

// Sounds no phrase may have: [pattern over the IPA with its stress marks, the fault].
const FAULTS = [
  [/ə/u, 'a [ə] (after a tap, or anywhere)'],
  [/ŋ/u, 'a velar nasal [ŋ]'],
  [/\u0303[mnŋ]?[mnŋ][pbtdkɡ]/u, 'a nasal consonant between a nasal vowel and a stop'],
  [/[ɹr]/u, 'an approximant or trilled r'],
  [/e[ɪj]/u, 'ei as [ej]'],
  [/ˌe(?!\u0303)[^ ˈ]*ˈ/u, 'an unstressed e with a secondary stress before the stress'],
  [/ˈɨ/u, 'a stressed [ɨ] (an enclitic stressed)'],
  [/ow/u, 'ou as [ow]'],
];

test('a learner\'s phrases come out in the words and sounds of Lisbon', () => {
  assert.ok(CASES.length >= 40);
  const said = spoken(CASES.map(([phrase]) => phrase));
  const faults = [];
  CASES.forEach(([phrase, ...wanted], i) => {
    const [text, ipa] = said[i];
    if (/\d|[€%ºª]/u.test(text)) faults.push(`${phrase}: the voice is given "${text}"`);
    for (const sound of wanted) {
      if (!sounds(ipa).includes(sounds(sound))) faults.push(`${phrase} [${ipa}]: no [${sound}]`);
    }
    for (const [pattern, fault] of FAULTS) {
      if (pattern.test(ipa)) faults.push(`${phrase} [${ipa}]: ${fault}`);
    }
  });
  assert.deepEqual(faults, []);
});

test('a question keeps its mark however the voice splits the phrase', () => {
  // 1.º, 2,50 and 10:30 hold a dot, a comma and a colon the voice does not
  // break at; spelt out first, each rule still applies to the whole phrase.
  const [[first, firstIpa], [money, moneyIpa], [time]] = spoken(['O 1.º comboio parte às 10:30?',
    'Custa 2,50 € o quilo?', 'São 10:30, certo?']);
  assert.match(first, /\?$/);
  assert.match(money, /\?$/);
  assert.match(time, /, .*\?$/);
  assert.doesNotMatch(firstIpa + moneyIpa, /[ɹŋə]/u);
});
