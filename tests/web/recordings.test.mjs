// The phrase recordings as a learner hears them: the pronunciation table still
// changes what the voice says, no recording is spoken with the mistakes the
// table mends or with a sound of another accent than Lisbon's (checked on the
// phonemes `tools/make-recordings --phonemes` prints and on the voice's IPA of
// them), every shipped recording is what the program's speaking path
// (falavo-voice) says for its phrase now, with one loudness however a decoder
// aligns it and peaks below full scale; the program's loudness meter agrees
// with the standard's reference figures.
// Needs falavo-voice (the test build), espeak-ng, sox and lame.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { oncePerInputs } from './helpers/once-per-inputs.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const AUDIO = path.join(ROOT, 'web/data/audio');
const run = promisify(execFile);
const TABLE = JSON.parse(fs.readFileSync(path.join(ROOT, 'tools/pronunciation.json'), 'utf8'));
const ROWS = TABLE.rows.flatMap((group) => group.rows).map(([words, say]) => ({ words, say }));
const NAMED = [...(TABLE.spellings ?? []), ...TABLE.rules].map(({ name }) => name);
const VOICE = path.resolve(ROOT, process.env.FALAVO_BUILD_DIR || 'build/test', 'falavo-voice');

// What the two checks over every recording read: the recordings, the decks, the
// page's file names, the tools, this file, the speaking program and the packages
// they run. Under scripts/test-all they run once per change of these
// (helpers/once-per-inputs.mjs).
const EVERY_RECORDING_INPUTS = {
  paths: ['web/data/audio', 'web/data/flashcards', 'web/js/trainer.js', 'tools', 'tests/web/recordings.test.mjs', VOICE],
  packages: ['espeak-ng', 'espeak-ng-data', 'libespeak-ng1', 'sox', 'libsox-fmt-mp3', 'lame', 'libmp3lame0', 'libebur128-1'],
};

// falavo-voice in one mode over lines of standard input (or over the files
// named after it); its lines of output.
async function voiceProgram(args, lines = []) {
  const stdout = await new Promise((resolve, reject) => {
    const voice = spawn(VOICE, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    voice.stdout.setEncoding('utf8').on('data', (chunk) => { out += chunk; });
    voice.on('error', reject);
    voice.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`falavo-voice exited with ${code}`))));
    voice.stdin.end(lines.map((line) => line + '\n').join(''));
  });
  return stdout.split('\n').slice(0, -1);
}

// espeak-ng's phonemes (`espeak-ng -x`) of each text: one voice, a line each
// (-l: a line ends a clause), the clauses of a text joined by spaces.
async function phonemesOf(texts) {
  const stdout = await new Promise((resolve, reject) => {
    const voice = spawn('espeak-ng', ['-v', 'pt', '-q', '-x', '-l', '1000', '--stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    voice.stdout.setEncoding('utf8').on('data', (chunk) => { out += chunk; });
    voice.on('error', reject);
    voice.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`espeak-ng exited with ${code}`))));
    voice.stdin.end(texts.map((text) => `${text}\n`).join(''));
  });
  const lines = stdout.trim().split(/\s*\n\s*/);
  assert.equal(lines.length, texts.length, 'one line of phonemes for each text');
  return lines;
}

// What tools/make-recordings --phonemes prints: one line per recording, a blank
// line, then one line per table row and rule. Read once for the file's tests.
let printed;
const printedPhonemes = () => (printed ??= readPrintedPhonemes());
async function readPrintedPhonemes() {
  const { stdout } = await run(path.join(ROOT, 'tools/make-recordings'), ['--phonemes'], { maxBuffer: 1 << 24 });
  const [recordings, rows = ''] = stdout.trimEnd().split('\n\n');
  const fields = (lines) => lines.split('\n').filter(Boolean).map((line) => line.split('\t'));
  return { recordings: fields(recordings), rows: fields(rows) };
}

// A row's words as a pattern: whole words, any case; ^ and $ tie it to the
// phrase's ends.
function rowPattern(words) {
  const body = words.replace(/^\^|\$$/g, '').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp((words.startsWith('^') ? '^' : '(?<![\\p{L}\\p{M}])') + body +
    (words.endsWith('$') ? '$' : '(?![\\p{L}\\p{M}])'), 'iu');
}

test('every row of the pronunciation table still changes what the voice says', async (t) => {
  // Each row on the recorded phrases that have its words (or on the words
  // alone), read by the voice as written and with the row's replacement: it
  // changes at least one of them.
  const phrases = (await printedPhonemes()).recordings.map(([, phrase]) => phrase);
  const cases = ROWS.map((row) => {
    const pattern = rowPattern(row.words);
    const samples = phrases.filter((p) => pattern.test(p));
    if (!samples.length) samples.push(row.words.replace(/^\^|\$$/g, ''));
    // one clause each, so the voice reads each text on one line
    const texts = samples.flatMap((sample) => [sample.replace(pattern, row.say), sample])
      .map((text) => text.replace(/[.,?!:;]/g, ''));
    return { row, samples, texts };
  });
  const said = await phonemesOf(cases.flatMap((c) => c.texts));
  let next = 0;
  for (const { row, samples } of cases) {
    const pairs = samples.map(() => [said[next++], said[next++]]);
    await t.test(row.words, () => {
      assert.ok(pairs.some(([withRow, without]) => withRow !== without),
        `"${samples[0]}" and the other phrases with its words sound the same without the row: ${pairs[0][1]}`);
    });
  }
});

test('the voice takes every phoneme the table gives it', async () => {
  const given = [...new Set(ROWS.flatMap((r) => [...r.say.matchAll(/\[\[(.*?)\]\]/g)].map((m) => m[1])))];
  const said = await phonemesOf(given.map((p) => `[[${p}]]`));
  // espeak-ng marks a hiatus with ';' and stresses a word that stands alone on
  // its own; an unknown letter ends the word early
  const plain = (p) => p.replace(/[;',]/g, '');
  given.forEach((p, i) => assert.equal(plain(said[i]), plain(p), `[[${p}]]`));
});

// Mistakes of the voice that no recording may be spoken with: [phonemes that
// show the mistake, the mistake].
const MISTAKES = [
  [/eI[Nm]/, 'nasal e as [eɪŋ] (tempo, bem)'],
  [/mw'iN/, 'muito as [mwĩtu]'],
  [/uw/, 'ou as [uw] (estou, sou), or l after a vowel as [w]'],
  [/k,?e\*/, 'a closed or unreduced e in quero, queres, queria'],
  [/p,?ek'en/, 'an unreduced e in pequeno'],
  [/x,?esys/, 'the vowels of receção'],
  [/est,?a/, 'an unreduced es- in está'],
  [/\*@-/, 'a [ə] after the tap before a consonant (porta, português)'],
  [/eI[Nm]/, 'nasal e as [ɐɪŋ]: [ɐ̃j] at the end of a word, [ẽ] before a consonant (garagem, gente)'],
  [/~N|~m(?=[pb])/, 'a nasal consonant after a nasal vowel (cinco, também)'],
  [/,e(?![I~;aeiouAEIOU&])[^ ]*'/, 'an unstressed e with a secondary stress (senhora, reserva)'],
  [/ow/, 'ou as [ow] (falou, ou)'],
];

// Rules for words no recorded phrase has, which the learner's phrases do
// (tests/web/spoken-phrases.test.mjs).
const LEARNERS_ONLY = new Set(['initial ex- before a consonant', 'initial unstressed e', 'nasal e at the end of a word',
  'nasal e before a consonant', 'unstressed nasal o', 'm after an oral vowel', 'unstressed e before a vowel',
  'stressed enclitic', 'ou', 'unstressed e']);

test('no recording is spoken with the mistakes the table mends', async () => {
  const { recordings, rows } = await printedPhonemes();
  const onDisk = fs.readdirSync(AUDIO).sort();
  assert.deepEqual(recordings.map(([file]) => file).sort(), onDisk);
  const byPhrase = new Map(recordings.map(([, phrase, phonemes]) => [phrase, phonemes]));
  for (const [, phrase, phonemes] of recordings) {
    for (const [pattern, mistake] of MISTAKES) {
      assert.doesNotMatch(phonemes, pattern, `${phrase} (${phonemes}): ${mistake}`);
    }
  }
  // The pairs the voice confused: têm and tem, the noun olho with an open o.
  assert.match(byPhrase.get('Eles têm um cão.'), /t'&~j&~j/);
  assert.match(byPhrase.get('Ela tem vinte anos.'), /t'&~j v/);
  assert.equal(byPhrase.get('Olho'), "'ol^U");
  // sexta is [ˈsɐjʃtɐ] wherever it stands.
  const sexta = recordings.filter(([, phrase]) => /\bsexta\b/iu.test(phrase));
  assert.ok(sexta.length > 0);
  for (const [, phrase, phonemes] of sexta) assert.match(phonemes, /s'&ISt&/, phrase);
  // The summary counts the recordings each row and rule changes; every rule
  // still mends some.
  assert.equal(rows.length, ROWS.length + NAMED.length);
  const counts = new Map(rows.map(([n, words]) => [words, Number(n)]));
  assert.equal(counts.get('muito'), recordings.filter(([, p]) => /\bmuito\b/i.test(p)).length);
  for (const name of NAMED) {
    if (!LEARNERS_ONLY.has(name)) assert.ok(counts.get(name) > 0, `the rule ${name} changes no recording`);
  }
});

// The voice's own IPA of each phoneme string (`espeak-ng --ipa '[[...]]'`):
// one voice, a line each (-l: a line ends a clause).
async function voiceIpa(phonemes) {
  const ipa = await new Promise((resolve, reject) => {
    const voice = spawn('espeak-ng', ['-v', 'pt', '-q', '--ipa', '-l', '1000', '--stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let stdout = '';
    voice.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    voice.on('error', reject);
    voice.on('close', (code) => (code === 0 ? resolve(stdout) : reject(new Error(`espeak-ng exited with ${code}`))));
    voice.stdin.end(phonemes.map((p) => `[[${p}]]\n`).join(''));
  });
  const lines = ipa.trim().split(/\s*\n\s*/);
  assert.equal(lines.length, phonemes.length, 'one line of IPA for each phoneme string');
  return lines;
}

// Sounds of another accent than careful Lisbon speech, in the voice's IPA:
// [pattern, the sound].
const FOREIGN_SOUNDS = [
  [/[ɹr]/u, 'an approximant r [ɹ] (written [r] before a pronoun) where Lisbon has the tap [ɾ]'],
  [/ŋ/u, '[ŋ]: a nasal vowel has no nasal consonant after it'],
  [/\u0303m[pb]/u, '[m] between a nasal vowel and a stop'],
  [/ə/u, '[ə] (after the tap before a consonant)'],
  [/e[jɪ]/u, '"ei" as [ej], not [ɐj]'],
  [/e[ɲʎʒʃ][aeiouɐɛɔɨʊwj]/u, 'e before a palatal as [e], not [ɐ]'],
  [/[ʃʒ] [ˈˌ]?[aeiouɐɛɔɨʊɑ]/u, 'a final s before a vowel as [ʃ] or [ʒ], not [z]'],
];

const wordsOf = (text) => text.toLowerCase().split(/[^\p{L}]+/u);
const countOf = (words, wanted) => words.filter((w) => wanted.includes(w)).length;

test('no recording is spoken with a sound of another accent', async () => {
  const { recordings } = await printedPhonemes();
  const ipa = await voiceIpa(recordings.map(([, , phonemes]) => phonemes));
  const faults = [];
  recordings.forEach(([, phrase], i) => {
    for (const [pattern, sound] of FOREIGN_SOUNDS) {
      if (pattern.test(ipa[i])) faults.push(`${phrase} [${ipa[i]}]: ${sound}`);
    }
    // The verb há is [a], never [ɐ] as the word a: as many words read [a] as
    // there are há and à, no more [ɐ] than there are a.
    const words = wordsOf(phrase);
    if (!words.includes('há')) return;
    const said = ipa[i].split(' ');
    const asA = said.filter((w) => /^[ˈˌ]?aː?$/u.test(w)).length;
    const asSchwa = said.filter((w) => /^[ˈˌ]?ɐ$/u.test(w)).length;
    if (asA < countOf(words, ['há', 'à']) || asSchwa > countOf(words, ['a'])) {
      faults.push(`${phrase} [${ipa[i]}]: há as [ɐ], not [a]`);
    }
  });
  assert.deepEqual(faults, []);
});

// Integrated loudness (LUFS) and true peak (dBTP) of each mono 16-bit WAV
// file, by the program's meter (falavo-voice --loudness); -Infinity where it
// has no block.
async function loudnessOf(files) {
  const lines = await voiceProgram(['--loudness', ...files]);
  return lines.map((line) => line.split('\t').map((x) => (/^-inf/.test(x) ? -Infinity : Number(x))));
}

// A mono 16-bit WAV file of samples in [-1, 1].
function writeWav(samples, rate) {
  const out = Buffer.alloc(44 + 2 * samples.length);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + 2 * samples.length, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(2 * rate, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(2 * samples.length, 40);
  samples.forEach((x, i) => out.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(x * 32768))), 44 + 2 * i));
  return out;
}

// The number of samples in a mono 16-bit WAV file.
function wavLength(bytes) {
  for (let at = 12; at + 8 <= bytes.length; at += 8 + bytes.readUInt32LE(at + 4)) {
    if (bytes.toString('latin1', at, at + 4) === 'data') return Math.floor(bytes.readUInt32LE(at + 4) / 2);
  }
  throw new Error('no data in the WAV file');
}

const tempDir = (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-loudness-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
};

// A 997 Hz tone at a peak level (dBFS), or silence for a null level.
function signal(rate, parts) {
  const out = [];
  for (const [seconds, level] of parts) {
    const amplitude = level === null ? 0 : 10 ** (level / 20);
    for (let i = 0; i < Math.round(seconds * rate); i++) out.push(amplitude * Math.sin(2 * Math.PI * 997 * i / rate));
  }
  return Float64Array.from(out);
}

test('loudness is measured as the broadcast standard defines it', async (t) => {
  // A steady 997 Hz tone reads 3.01 dB below its peak level; blocks are 400 ms
  // long, start every 100 ms from the first sample, and count in whole; the
  // gates drop blocks below -70 LUFS and 10 LU below the mean of the rest.
  // Expected figures worked out by hand from the blocks each signal makes.
  const fraction = (x) => -20 + 10 * Math.log10(x);
  const cases = [
    ['full scale, 10 s', 48000, [[10, 0]], -3.01],
    ['-16.99 dBFS, 1 s: seven blocks', 48000, [[1, -16.99]], -20],
    ['-16.99 dBFS, 1 s at the voice\'s rate', 22050, [[1, -16.99]], -20],
    ['-16.99 dBFS, 10 s at the voice\'s rate', 22050, [[10, -16.99]], -20],
    ['0.5 s then silence: five blocks hold all, all, 3/4, 1/2, 1/4 of it', 48000,
      [[0.5, -16.99], [1.5, null]], fraction((1 + 1 + 0.75 + 0.5 + 0.25) / 5)],
    ['the same 50 ms later: six blocks hold 7/8, all, 7/8, 5/8, 3/8, 1/8', 48000,
      [[0.05, null], [0.5, -16.99], [1.45, null]], fraction((0.875 + 1 + 0.875 + 0.625 + 0.375 + 0.125) / 6)],
    ['2 s at -20 then 2 s at -40 LUFS: the quiet blocks fall below the relative gate', 22050,
      [[2, -16.99], [2, -36.99]], fraction((17 + 0.7525 + 0.505 + 0.2575) / 20)],
    ['-65 LUFS passes the absolute gate', 22050, [[2, -61.99]], -65],
    ['-75 LUFS does not', 22050, [[2, -71.99]], -Infinity],
    ['shorter than one block', 22050, [[0.3, -16.99]], -Infinity],
  ];
  const dir = tempDir(t);
  const files = cases.map(([, rate, parts], i) => {
    const file = path.join(dir, `${i}.wav`);
    fs.writeFileSync(file, writeWav(signal(rate, parts), rate));
    return file;
  });
  const measured = await loudnessOf(files);
  const close = (a, b) => (a === b) || Math.abs(a - b) <= 0.05;
  cases.forEach(([name, , , expected], i) => {
    assert.ok(close(measured[i][0], expected), `${name}: ${measured[i][0]} LUFS, not ${expected}`);
  });
});

test('the true peak finds the peaks between the samples', async (t) => {
  const rate = 22050;
  const fade = (i, n) => Math.sin(Math.PI * i / n) ** 2;
  const dir = tempDir(t);
  // [tone, phase, how far the sample peak falls below the true one (dB)]
  const cases = [[rate / 4, Math.PI / 4, 3.01], [997, 0, 0]];
  const tones = cases.map(([hz, phase]) =>
    Float64Array.from({ length: rate }, (_, i) => 0.5 * fade(i, rate) * Math.sin(2 * Math.PI * hz * i / rate + phase)));
  const files = tones.map((tone, k) => {
    const file = path.join(dir, `${k}.wav`);
    fs.writeFileSync(file, writeWav(tone, rate));
    return file;
  });
  const measured = await loudnessOf(files);
  cases.forEach(([hz, , below], k) => {
    const truePeak = measured[k][1];
    const samplePeak = 20 * Math.log10(Math.max(...tones[k].map(Math.abs)));
    assert.ok(Math.abs(truePeak - 20 * Math.log10(0.5)) < 0.1, `${hz} Hz: true peak ${truePeak}`);
    assert.ok(Math.abs(truePeak - samplePeak - below) < 0.1, `${hz} Hz: sample peak ${samplePeak}`);
  });
});

test('every recording reads -20 LUFS (within 0.5 LU) however it is decoded and peaks at -1 dBTP at most', async (t) => {
  const once = oncePerInputs(t, 'recordings-loudness', EVERY_RECORDING_INPUTS);
  if (once.unchanged) return;
  // sox keeps the encoder's start delay, lame trims it: the block grid meets
  // the phrase at two different points.
  const files = fs.readdirSync(AUDIO).sort();
  const dir = tempDir(t);
  const decodings = (await eachAtOnce(files.map((file, i) => ({ file, i })), async ({ file, i }) => {
    const mp3 = path.join(AUDIO, file);
    const kept = path.join(dir, `${i}-kept.wav`);
    const trimmed = path.join(dir, `${i}-trimmed.wav`);
    await run('sox', [mp3, '-b', '16', kept]);
    await run('lame', ['--quiet', '--decode', mp3, trimmed]);
    return [{ file, way: 'with the start delay', wav: kept }, { file, way: 'trimmed', wav: trimmed }];
  })).flat();
  assert.equal(files.length, 270);
  const measured = await loudnessOf(decodings.map((d) => d.wav));
  const faults = [];
  decodings.forEach(({ file, way }, i) => {
    const [lufs, peak] = measured[i];
    if (Math.abs(lufs + 20) > 0.5) faults.push(`${file}, ${way}: ${lufs.toFixed(2)} LUFS`);
    if (peak > -1) faults.push(`${file}, ${way}: true peak ${peak.toFixed(2)} dBTP`);
  });
  assert.deepEqual(faults, []);
  const loudness = measured.map(([lufs]) => lufs);
  t.diagnostic(`loudness ${Math.min(...loudness).toFixed(2)} to ${Math.max(...loudness).toFixed(2)} LUFS, ` +
    `highest true peak ${Math.max(...measured.map(([, peak]) => peak)).toFixed(2)} dBTP`);
  once.passed();
});

// fn over every item, a few at a time.
async function eachAtOnce(items, fn) {
  const out = [];
  let next = 0;
  async function worker() {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  }
  await Promise.all([1, 2, 3, 4].map(worker));
  return out;
}

test('every recording is what the voice says for its phrase now', async (t) => {
  const once = oncePerInputs(t, 'recordings-voice', EVERY_RECORDING_INPUTS);
  if (once.unchanged) return;
  // The program keeps the length of the voice's speech to the sample, and lame
  // trims the encoder's padding: a recording left from before a change of the
  // table, its rules or the voice has another length.
  const { recordings } = await printedPhonemes();
  const phrases = recordings.map(([, phrase]) => phrase);
  const speeches = (await voiceProgram(['--phonemes'], phrases)).map((line) => JSON.parse(line));
  assert.deepEqual(speeches.map((s) => s.phonemes), recordings.map(([, , phonemes]) => phonemes));
  // One program run per phrase, as tools/make-recordings makes them: the
  // voice's state carries over from one phrase to the next.
  const spoken = (await eachAtOnce(phrases, (phrase) => voiceProgram(['--samples'], [phrase]))).map(Number);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-lengths-'));
  try {
    const decoded = await eachAtOnce(recordings.map(([file], i) => ({ file, i })), async ({ file, i }) => {
      const wav = path.join(dir, `${i}-decoded.wav`);
      await run('lame', ['--quiet', '--decode', path.join(AUDIO, file), wav]);
      return wavLength(fs.readFileSync(wav));
    });
    const faults = recordings.flatMap(([file], i) => (spoken[i] === decoded[i] ? []
      : [`${file}: ${decoded[i]} samples, where the voice now says it in ${spoken[i]}`]));
    assert.deepEqual(faults, []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  once.passed();
});
