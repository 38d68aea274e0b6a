// The phrase recordings as a learner hears them: the pronunciation table still
// changes what the voice says, no recording is spoken with the mistakes the
// table mends or with a sound of another accent than Lisbon's (checked on the
// phonemes `tools/make-recordings --phonemes` prints and on the voice's IPA of
// them), every shipped recording is what the voice says for its phrase now,
// with one loudness however a decoder aligns it and peaks below full scale;
// the loudness meter agrees with the standard's reference figures and with
// libebur128, an independent meter.
// Needs espeak-ng, sox, lame, python3 and libebur128.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { integratedLoudness, normalise, peakDbfs, readWav, truePeakDbfs, writeWav } from '../../tools/loudness.mjs';
import { PHONEME_RULES, ROWS, SPEAKING, phonemesOf, speechOf, spokenForm } from '../../tools/pronunciation.mjs';
import { oncePerInputs } from './helpers/once-per-inputs.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const AUDIO = path.join(ROOT, 'web/data/audio');
const RECORDED = ['smalltalk', 'eu_pt_check', 'a1'];
const run = promisify(execFile);

// What the two checks over every recording read: the recordings, the decks, the
// page's file names, the tools, this file, and the programs they run. Under
// scripts/test-all they run once per change of these (helpers/once-per-inputs.mjs).
const EVERY_RECORDING_INPUTS = {
  paths: ['web/data/audio', 'web/data/flashcards', 'web/js/trainer.js', 'tools', 'tests/web/recordings.test.mjs'],
  packages: ['espeak-ng', 'espeak-ng-data', 'libespeak-ng1', 'sox', 'libsox-fmt-mp3', 'lame', 'python3', 'libebur128-1'],
};

const recordedPhrases = () => RECORDED.flatMap((id) =>
  Object.keys(JSON.parse(fs.readFileSync(path.join(ROOT, 'web/data/flashcards', id + '.json'), 'utf8')).items));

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

test('every row of the pronunciation table still changes what the voice says', async (t) => {
  // Each row on the first recorded phrase it changes (or on its own words),
  // spoken with the whole table and with the table less that row.
  const phrases = recordedPhrases();
  const cases = ROWS.map((row) => {
    const sample = phrases.find((p) => spokenForm(p).used.includes(row.words)) ?? row.words.replace(/^\^|\$$/g, '');
    const others = ROWS.filter((r) => r !== row);
    return { row, sample, texts: [spokenForm(sample).text, spokenForm(sample, others).text] };
  });
  const said = await phonemesOf(cases.flatMap((c) => c.texts));
  for (const [i, { row, sample }] of cases.entries()) {
    await t.test(row.words, () => {
      assert.notEqual(said[2 * i], said[2 * i + 1], `"${sample}" sounds the same without the row: ${said[2 * i]}`);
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
];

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
  // The summary counts the recordings each row and rule changes; every rule
  // still mends some.
  assert.equal(rows.length, ROWS.length + PHONEME_RULES.length);
  const counts = new Map(rows.map(([n, words]) => [words, Number(n)]));
  assert.equal(counts.get('muito'), recordings.filter(([, p]) => /\bmuito\b/i.test(p)).length);
  for (const [name] of PHONEME_RULES) assert.ok(counts.get(name) > 0, `the rule ${name} changes no recording`);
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
  [/(?<!\u0303)ŋ|ŋ(?![kɡ])/u, '[ŋ] after an oral vowel, or not before [k] or [ɡ]'],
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

// Integrated loudness of each mono 16-bit WAV file by libebur128, a meter
// written apart from tools/loudness.mjs; -Infinity where it has no block.
const REFERENCE_METER = `
import array, ctypes, sys, wave
lib = ctypes.CDLL('libebur128.so.1')
lib.ebur128_init.restype = ctypes.c_void_p
lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_size_t]
lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
MODE_I = (1 << 2) | 1
for path in sys.argv[1:]:
    with wave.open(path) as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
        rate, data = w.getframerate(), array.array('h', w.readframes(w.getnframes()))
    state = ctypes.c_void_p(lib.ebur128_init(1, rate, MODE_I))
    lib.ebur128_add_frames_short(state, (ctypes.c_short * len(data)).from_buffer(data), len(data))
    out = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(out))
    lib.ebur128_destroy(ctypes.byref(state))
    print(out.value)
`;
async function referenceLoudness(files) {
  const { stdout } = await run('python3', ['-c', REFERENCE_METER, ...files], { maxBuffer: 1 << 24 });
  return stdout.trim().split('\n').map((line) => (/^-inf/.test(line) ? -Infinity : Number(line)));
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
  const reference = await referenceLoudness(files);
  const close = (a, b) => (a === b) || Math.abs(a - b) <= 0.05;
  cases.forEach(([name, rate, parts, expected], i) => {
    const measured = integratedLoudness(signal(rate, parts), rate);
    assert.ok(close(measured, expected), `${name}: ${measured} LUFS, not ${expected}`);
    assert.ok(close(reference[i], expected), `${name}: libebur128 reads ${reference[i]} LUFS, not ${expected}`);
  });
});

test('the true peak finds the peaks between the samples', () => {
  const rate = 22050;
  const fade = (i, n) => Math.sin(Math.PI * i / n) ** 2;
  // [tone, phase, how far the sample peak falls below the true one (dB)]
  for (const [hz, phase, below] of [[rate / 4, Math.PI / 4, 3.01], [997, 0, 0]]) {
    const n = rate;
    const tone = Float64Array.from({ length: n }, (_, i) => 0.5 * fade(i, n) * Math.sin(2 * Math.PI * hz * i / rate + phase));
    const truePeak = truePeakDbfs(tone);
    assert.ok(Math.abs(truePeak - 20 * Math.log10(0.5)) < 0.05, `${hz} Hz: true peak ${truePeak}`);
    assert.ok(Math.abs(truePeak - peakDbfs(tone) - below) < 0.05, `${hz} Hz: sample peak ${peakDbfs(tone)}`);
  }
});

test('normalising brings a quiet tone to the target and holds a loud burst in it below the ceiling', () => {
  const rate = 22050;
  const tone = signal(rate, [[3, -26]]);
  const click = Float64Array.from(tone, (s, i) => (i > rate && i < rate + 200 ? s * 19 : s));
  const out = normalise(click, rate, { targetLufs: -20, ceilingDbfs: -2 });
  assert.ok(Math.abs(integratedLoudness(out, rate) + 20) < 0.1);
  assert.ok(peakDbfs(out) <= -2 + 1e-9, `peak ${peakDbfs(out)}`);
});

test('every recording reads -20 LUFS (within 0.5 LU) however it is decoded and peaks at -1 dBFS at most', async (t) => {
  const once = oncePerInputs(t, 'recordings-loudness', EVERY_RECORDING_INPUTS);
  if (once.unchanged) return;
  // sox keeps the encoder's start delay, lame trims it: the block grid meets
  // the phrase at two different points.
  const files = fs.readdirSync(AUDIO).sort();
  const dir = tempDir(t);
  const decodings = [];
  let next = 0;
  async function worker() {
    while (next < files.length) {
      const i = next++;
      const mp3 = path.join(AUDIO, files[i]);
      const kept = path.join(dir, `${i}-kept.wav`);
      const trimmed = path.join(dir, `${i}-trimmed.wav`);
      await run('sox', [mp3, '-b', '16', kept]);
      await run('lame', ['--quiet', '--decode', mp3, trimmed]);
      decodings.push({ file: files[i], way: 'with the start delay', wav: kept }, { file: files[i], way: 'trimmed', wav: trimmed });
    }
  }
  await Promise.all([1, 2, 3, 4].map(worker));
  assert.equal(files.length, 270);
  const reference = await referenceLoudness(decodings.map((d) => d.wav));
  const loudness = [];
  const peaks = [];
  const faults = [];
  decodings.forEach(({ file, way, wav }, i) => {
    const { rate, samples } = readWav(fs.readFileSync(wav));
    const measured = integratedLoudness(samples, rate);
    // the true peak of one decoding, the sample peak of the other
    const peak = way === 'trimmed' ? truePeakDbfs(samples) : peakDbfs(samples);
    loudness.push(measured);
    peaks.push(peak);
    if (Math.abs(measured + 20) > 0.5) faults.push(`${file}, ${way}: ${measured.toFixed(2)} LUFS`);
    if (Math.abs(measured - reference[i]) > 0.05) faults.push(`${file}, ${way}: libebur128 reads ${reference[i]} LUFS, not ${measured}`);
    if (peak > -1) faults.push(`${file}, ${way}: peak ${peak.toFixed(2)} dB`);
  });
  assert.deepEqual(faults, []);
  t.diagnostic(`loudness ${Math.min(...loudness).toFixed(2)} to ${Math.max(...loudness).toFixed(2)} LUFS, ` +
    `highest peak ${Math.max(...peaks).toFixed(2)} dB`);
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

// espeak-ng's WAV of a text, given on standard input.
function speak(text, wav) {
  return new Promise((resolve, reject) => {
    const voice = spawn('espeak-ng', [...SPEAKING, '-w', wav, '--stdin'], { stdio: ['pipe', 'ignore', 'inherit'] });
    voice.on('error', reject);
    voice.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`espeak-ng exited with ${code}`))));
    voice.stdin.end(text);
  });
}

test('every recording is what the voice says for its phrase now', async (t) => {
  const once = oncePerInputs(t, 'recordings-voice', EVERY_RECORDING_INPUTS);
  if (once.unchanged) return;
  // The generator keeps the length of the voice's speech to the sample, and
  // lame trims the encoder's padding: a recording left from before a change of
  // the table, its rules or the voice has another length.
  const { recordings } = await printedPhonemes();
  const speeches = await speechOf(recordings.map(([, phrase]) => phrase));
  assert.deepEqual(speeches.map((s) => s.phonemes), recordings.map(([, , phonemes]) => phonemes));
  const dir = tempDir(t);
  const lengths = await eachAtOnce(recordings.map(([file], i) => ({ file, i })), async ({ file, i }) => {
    const spoken = path.join(dir, `${i}-spoken.wav`);
    const decoded = path.join(dir, `${i}-decoded.wav`);
    await speak(speeches[i].text, spoken);
    await run('lame', ['--quiet', '--decode', path.join(AUDIO, file), decoded]);
    return [spoken, decoded].map((wav) => readWav(fs.readFileSync(wav)).samples.length);
  });
  const faults = recordings.flatMap(([file], i) => (lengths[i][0] === lengths[i][1] ? []
    : [`${file}: ${lengths[i][1]} samples, where the voice now says it in ${lengths[i][0]}`]));
  assert.deepEqual(faults, []);
  once.passed();
});
