// speak_phrase and forget_phrase_recording called from the page of the real
// program: the recording arrives as an MP3 the page can play, at the shipped
// recordings' loudness once decoded, is kept under voice/ in the data directory and read from there the second time, goes with
// forget_phrase_recording, and bad phrases and a missing voice give the page
// clear errors. Time from the call to the answer is printed, not judged (the
// benchmark holds the figure).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, launch, programPath } from './harness.mjs';

// Calls a command from the page; the outcome as {ok, ms} or {err, type}.
function invokeTimed(command, args) {
  const start = performance.now();
  return __HOST_BRIDGE__.invoke(command, args).then(
    (ok) => ({ ok, ms: performance.now() - start }),
    (err) => ({ err, type: typeof err }),
  );
}

// Plays the base64 MP3 through an audio element, as the page plays recordings
// (a Blob URL); its duration once it has ended.
function playMp3(base64) {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const audio = new Audio(URL.createObjectURL(new Blob([bytes], { type: 'audio/mpeg' })));
  return new Promise((resolve) => {
    audio.onended = () => resolve({ ended: true, duration: audio.duration });
    audio.onerror = () => resolve({ ended: false, error: audio.error && audio.error.code });
    audio.play().catch((e) => resolve({ ended: false, error: String(e) }));
  });
}

const PHRASE = 'A minha irmã mora em Lisboa';

describe('the learner\'s phrases spoken by the program', { skip: !fs.existsSync(programPath()) && 'no automation build' }, () => {
  let app;
  const call = (command, args) => app.call(invokeTimed, command, args);
  const voiceFiles = () => (fs.existsSync(path.join(app.dataDir, 'voice')) ? fs.readdirSync(path.join(app.dataDir, 'voice')) : []);

  before(async () => { app = await launch(); });
  after(async () => { await app?.close(); });

  it('speaks a phrase into an MP3 the page plays, kept until forgotten', async () => {
    const first = await call('speak_phrase', { text: PHRASE });
    assert.equal(first.ok?.mime, 'audio/mpeg', JSON.stringify(first).slice(0, 200));
    const mp3 = Buffer.from(first.ok.audio, 'base64');
    // MPEG-2 layer III, 64 kbit/s, 22 050 Hz, mono, the encoder's Info tag in the first frame
    assert.deepEqual([...mp3.subarray(0, 2)], [0xff, 0xf3]);
    assert.equal(mp3[2] & 0xfc, 0x80);
    assert.equal(mp3[3] >> 6, 3, 'mono');
    assert.equal(mp3.toString('latin1', 13, 17), 'Info');
    const files = voiceFiles();
    assert.equal(files.length, 1);
    assert.match(files[0], /^[0-9a-f]{64}\.mp3$/);
    assert.deepEqual(fs.readFileSync(path.join(app.dataDir, 'voice', files[0])), mp3);

    // Decoded by another decoder than the program's own, the encoding keeps the levelling.
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-speak-'));
    try {
      fs.writeFileSync(path.join(work, 'phrase.mp3'), mp3);
      execFileSync('sox', [path.join(work, 'phrase.mp3'), '-b', '16', path.join(work, 'phrase.wav')]);
      assert.equal(fs.readFileSync(path.join(work, 'phrase.wav')).readUInt32LE(24), 22050);
      // the program's meter, on the command line: integrated loudness and true peak
      const [lufs, peak] = execFileSync(path.join(buildDir(), 'falavo-voice'), ['--loudness', path.join(work, 'phrase.wav')],
        { encoding: 'utf8' }).trim().split('\t').map(Number);
      assert.ok(Math.abs(lufs + 20) <= 0.5, `${lufs} LUFS`);
      assert.ok(peak < -1, `true peak ${peak} dBTP`);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }

    const again = await call('speak_phrase', { text: PHRASE });
    assert.equal(again.ok.audio, first.ok.audio, 'the second play reads the kept recording');
    const another = await call('speak_phrase', { text: 'Amanhã vamos jantar com os amigos' });
    assert.equal(another.ok?.mime, 'audio/mpeg');
    assert.notEqual(another.ok.audio, first.ok.audio);
    assert.equal(voiceFiles().length, 2);
    await call('forget_phrase_recording', { text: 'Amanhã vamos jantar com os amigos' });
    console.log(`speak_phrase from the page: first after start ${first.ms.toFixed(0)} ms, ` +
      `another new phrase ${another.ms.toFixed(0)} ms, cached ${again.ms.toFixed(0)} ms`);

    const played = await app.call(playMp3, first.ok.audio);
    assert.equal(played.ended, true, JSON.stringify(played));
    assert.ok(played.duration > 1 && played.duration < 6, `duration ${played.duration}`);

    const forgotten = await call('forget_phrase_recording', { text: PHRASE });
    assert.equal(forgotten.ok, null, JSON.stringify(forgotten));
    assert.deepEqual(voiceFiles(), []);
    assert.equal((await call('forget_phrase_recording', { text: PHRASE })).ok, null, 'forgetting twice is fine');
  });

  it('refuses what is not a phrase, and writes nothing for it', async () => {
    const cases = [
      [{}, 'invalid args `text` for command `speak_phrase`: command speak_phrase missing required key text'],
      [{ text: '' }, 'invalid args `text` for command `speak_phrase`: the phrase is empty'],
      [{ text: 'a'.repeat(201) }, 'invalid args `text` for command `speak_phrase`: the phrase has 201 characters, more than 200'],
      [{ text: 'Bom\u0000dia' }, 'invalid args `text` for command `speak_phrase`: the phrase holds a control character'],
      [{ text: '<img src=x onerror=alert(1)>\n' }, 'invalid args `text` for command `speak_phrase`: the phrase holds a control character'],
      [{ text: '\uD800' }, 'invalid message: not a JSON object'],
    ];
    for (const [args, error] of cases) {
      assert.deepEqual(await call('speak_phrase', args), { err: error, type: 'string' }, JSON.stringify(args));
    }
    assert.deepEqual(voiceFiles(), []);
  });
});

describe('a machine without the voice', { skip: !fs.existsSync(programPath()) && 'no automation build' }, () => {
  let app;
  let empty;
  before(async () => {
    // The speech library reads its voices from ESPEAK_DATA_PATH when it is set.
    empty = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-no-voice-'));
    app = await launch({ env: { ESPEAK_DATA_PATH: empty } });
  });
  after(async () => {
    await app?.close();
    if (empty) fs.rmSync(empty, { recursive: true, force: true });
  });

  it('answers speak_phrase with a voice error and keeps no file', async () => {
    const got = await app.call(invokeTimed, 'speak_phrase', { text: PHRASE });
    assert.equal(got.type, 'string', JSON.stringify(got).slice(0, 200));
    assert.match(got.err, /^voice: /);
    assert.ok(!fs.existsSync(path.join(app.dataDir, 'voice')) || fs.readdirSync(path.join(app.dataDir, 'voice')).length === 0);
    assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('get_app_version')), '0.1.0', 'the window goes on');
  });
});
