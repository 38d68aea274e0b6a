// The phrase recordings as a learner hears them: the pronunciation table still
// changes what the voice says, no recording is spoken with the mistakes the
// table mends (checked on the phonemes `tools/make-recordings --phonemes`
// prints), and every shipped recording has one loudness and peaks below full
// scale. Needs espeak-ng and sox.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { integratedLoudness, normalise, peakDbfs, readWav } from '../../tools/loudness.mjs';
import { ROWS, phonemesOf, spokenForm } from '../../tools/pronunciation.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const AUDIO = path.join(ROOT, 'web/data/audio');
const RECORDED = ['smalltalk', 'eu_pt_check', 'a1'];
const run = promisify(execFile);

const recordedPhrases = () => RECORDED.flatMap((id) =>
  Object.keys(JSON.parse(fs.readFileSync(path.join(ROOT, 'web/data/flashcards', id + '.json'), 'utf8')).items));

// What tools/make-recordings --phonemes prints: one line per recording, a blank
// line, then one line per table row.
async function printedPhonemes() {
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
  // The summary counts the recordings each row changes.
  assert.equal(rows.length, ROWS.length);
  const counts = new Map(rows.map(([n, words]) => [words, Number(n)]));
  assert.equal(counts.get('muito'), recordings.filter(([, p]) => /\bmuito\b/i.test(p)).length);
});

test('loudness is measured as the broadcast standard defines it, whatever silence surrounds it', () => {
  const rate = 22050;
  const tone = (seconds, amplitude, hz = 1000) =>
    Float64Array.from({ length: Math.round(seconds * rate) }, (_, i) => amplitude * Math.sin(2 * Math.PI * hz * i / rate));
  const silence = (seconds) => new Float64Array(Math.round(seconds * rate));
  // A steady 1 kHz sine reads 3 dB below its peak level.
  for (const amplitude of [1, 0.1, 0.01]) {
    const expected = 20 * Math.log10(amplitude) - 3.01;
    const steady = integratedLoudness(tone(10, amplitude), rate);
    assert.ok(Math.abs(steady - expected) < 0.15, `sine at ${amplitude}: ${steady}`);
  }
  // A short phrase-like burst measures the same with any silence before and after it.
  const burst = tone(1.2, 0.1, 440);
  const bare = integratedLoudness(burst, rate);
  for (const [before, after] of [[0.05, 0], [0.3, 1], [2, 0.07]]) {
    const placed = Float64Array.from([...silence(before), ...burst, ...silence(after)]);
    assert.ok(Math.abs(integratedLoudness(placed, rate) - bare) < 0.05, `${before} s before, ${after} s after`);
  }
  // Normalising brings a quiet tone up to the target and holds a loud burst in it below the ceiling.
  const click = Float64Array.from(tone(3, 0.05), (s, i) => (i > rate && i < rate + 200 ? s * 19 : s));
  const out = normalise(click, rate, { targetLufs: -20, ceilingDbfs: -2 });
  assert.ok(Math.abs(integratedLoudness(out, rate) + 20) < 0.1);
  assert.ok(peakDbfs(out) <= -2 + 1e-9, `peak ${peakDbfs(out)}`);
});

test('every recording plays at one loudness and peaks at -1 dBFS at most', async (t) => {
  const files = fs.readdirSync(AUDIO);
  const measured = [];
  let next = 0;
  async function worker() {
    while (next < files.length) {
      const file = files[next++];
      const { stdout } = await run('sox', [path.join(AUDIO, file), '-t', 'wav', '-b', '16', '-'],
        { encoding: 'buffer', maxBuffer: 1 << 26 });
      const { rate, samples } = readWav(stdout);
      measured.push({ file, loudness: integratedLoudness(samples, rate), peak: peakDbfs(samples) });
    }
  }
  await Promise.all([1, 2, 3, 4].map(worker));
  assert.equal(measured.length, 270);
  for (const { file, loudness, peak } of measured) {
    assert.ok(Math.abs(loudness + 20) <= 1, `${file}: ${loudness.toFixed(2)} LUFS`);
    assert.ok(peak <= -1, `${file}: peak ${peak.toFixed(2)} dBFS`);
  }
  const loudness = measured.map((m) => m.loudness);
  t.diagnostic(`loudness ${Math.min(...loudness).toFixed(2)} to ${Math.max(...loudness).toFixed(2)} LUFS, ` +
    `highest peak ${Math.max(...measured.map((m) => m.peak)).toFixed(2)} dBFS`);
});
