// Speaking it back: pitch by YIN on synthetic voices (tone, glide, silence,
// noise, a low and a high voice on one melody), the stop rule, and the card's
// record button with a fake microphone: asked once in the page's own words,
// refused or missing, a take recorded, compared, played and dropped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { plain } from './helpers/page.mjs';
import { fixturePage, letWritingCardSettle } from './helpers/fixtures.mjs';

const RATE = 44100;

// A voice whose pitch follows hz(t) (seconds), with `harmonics` partials
// falling off as 1/k, at peak amplitude 0.5.
function voice(seconds, hz, harmonics = 1, rate = RATE) {
  const out = new Float32Array(Math.round(seconds * rate));
  let phase = 0;
  let norm = 0;
  for (let k = 1; k <= harmonics; k++) norm += 1 / k;
  for (let i = 0; i < out.length; i++) {
    phase += (2 * Math.PI * hz(i / rate)) / rate;
    let v = 0;
    for (let k = 1; k <= harmonics; k++) v += Math.sin(k * phase) / k;
    out[i] = (0.5 * v) / norm;
  }
  return out;
}

function noise(seconds, amplitude = 0.3) {
  let seed = 12345;
  const out = new Float32Array(Math.round(seconds * RATE));
  for (let i = 0; i < out.length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    out[i] = amplitude * ((seed / 2147483648) * 2 - 1);
  }
  return out;
}

// A melody in semitones over one second: up a fifth, then down below the start.
const contour = (t) => (t < 0.5 ? 7 * (t / 0.5) : 7 - 10 * ((t - 0.5) / 0.5));

test('pitch: a tone, a glide, silence, noise and two voices on one melody', async () => {
  const p = await fixturePage({ runtime: 'browser' });
  const analyse = (samples, rate = RATE) => plain(p.window.analyseVoice(samples, rate));
  const voiced = (a) => a.hz.filter((f) => f > 0);
  const median = (xs) => xs.slice().sort((x, y) => x - y)[xs.length >> 1];

  for (const [hz, rate] of [[200, 44100], [200, 48000], [200, 16000], [110, 44100], [320, 44100]]) {
    const a = analyse(voice(1, () => hz, 1, rate), rate);
    const found = voiced(a);
    assert.ok(found.length >= a.hz.length * 0.9, `${hz} Hz at ${rate}: voiced nearly throughout`);
    for (const f of found) assert.ok(Math.abs(f - hz) / hz < 0.01, `${hz} Hz at ${rate} read as ${f}`);
  }

  const glide = voiced(analyse(voice(1, (t) => 150 + 100 * t)));
  assert.ok(glide.length > 80, 'the glide is voiced');
  glide.slice(1).forEach((f, i) => assert.ok(f > glide[i], `the glide rises at frame ${i + 1}: ${glide[i]} then ${f}`));
  assert.ok(Math.abs(glide[0] - 150) < 5 && Math.abs(glide[glide.length - 1] - 250) < 5, 'from 150 to 250 Hz');

  for (const [name, samples] of [['silence', new Float32Array(RATE)], ['white noise', noise(1)], ['quiet noise', noise(1, 0.005)]]) {
    assert.deepEqual(voiced(analyse(samples)), [], name + ' is unvoiced');
  }

  const low = analyse(voice(1, (t) => 100 * 2 ** (contour(t) / 12), 6));
  const high = analyse(voice(1, (t) => 300 * 2 ** (contour(t) / 12), 6));
  assert.ok(Math.abs(median(voiced(low)) - 100 * 2 ** (1 / 12)) < 20, 'the low voice is read as low');
  const lowLine = plain(p.window.semitoneLine(low.hz));
  const highLine = plain(p.window.semitoneLine(high.hz));
  let compared = 0;
  lowLine.forEach((s, i) => {
    if (s === null || highLine[i] === null) return;
    compared++;
    assert.ok(Math.abs(s - highLine[i]) < 0.3, `frame ${i}: ${s} against ${highLine[i]} semitones`);
  });
  assert.ok(compared > 80, `both voices voiced on ${compared} frames`);
  const span = Math.max(...lowLine.filter((s) => s !== null)) - Math.min(...lowLine.filter((s) => s !== null));
  assert.ok(Math.abs(span - 10) < 1, `the line spans the melody's 10 semitones (${span})`);
  p.close();
});

test('a take stops at the second press, after 8 s, or after 1.2 s of quiet once speech was heard', async () => {
  const p = await fixturePage({ runtime: 'browser' });
  const cases = [
    [[1000, true, 500], null, 'still speaking'],
    [[1000, true, 1200], 'silence', 'quiet after speech'],
    [[5000, false, 5000], null, 'never heard speech: waits'],
    [[7999, false, 0], null, 'just under the limit'],
    [[8000, true, 0], 'max', 'the limit'],
  ];
  for (const [args, want, name] of cases) assert.equal(p.window.shadowStopReason(...args), want, name);
  p.close();
});

// A microphone and an audio graph for jsdom: getUserMedia answers with a
// stream whose track can be stopped; the graph's script processor is driven
// by the test (`feed`), decoding gives the model's voice.
function fakeAudio(p, { gum, model = voice(1.2, () => 220, 4, 16000) } = {}) {
  const w = p.window;
  const fake = { asked: [], tracks: [], nodes: [], played: [], rate: 16000 };
  Object.defineProperty(w.navigator, 'mediaDevices', {
    configurable: true,
    value: {
      getUserMedia: (c) => {
        fake.asked.push(c);
        if (gum) return gum(c);
        const track = { stopped: false, stop() { this.stopped = true; } };
        fake.tracks.push(track);
        return Promise.resolve({ getTracks: () => [track] });
      },
    },
  });
  w.AudioContext = class {
    constructor() { this.sampleRate = fake.rate; this.state = 'running'; this.destination = {}; }
    createMediaStreamSource() { return { connect() {}, disconnect() {} }; }
    createScriptProcessor() {
      const node = { connected: true, connect() {}, disconnect() { node.connected = false; } };
      fake.nodes.push(node);
      return node;
    }
    createGain() { return { gain: {}, connect() {} }; }
    decodeAudioData() { return Promise.resolve({ sampleRate: fake.rate, getChannelData: () => model }); }
    createBuffer(ch, length, rate) { return { length, rate, copyToChannel() {} }; }
    createBufferSource() {
      return { connect() {}, start() { fake.played.push(this.buffer); }, stop() {} };
    }
  };
  // One block of samples from the microphone into the newest capture node.
  fake.feed = (samples) => {
    const node = fake.nodes[fake.nodes.length - 1];
    for (let at = 0; at < samples.length; at += 2048) {
      const block = samples.subarray(at, at + 2048);
      node.onaudioprocess({ inputBuffer: { getChannelData: () => block } });
    }
  };
  return fake;
}

async function turnedCard(p, t = '1') {
  await p.go('#trainer?deck=beta&limit=10&mode=flash&t=' + t);
  p.clock.set(p.clock.now + 1000);
  p.window.flipCard({ target: p.$('#flashcard') });
  await p.settle();
}

async function confirmPopup(p, answer) {
  await p.settle();
  const msg = p.$('.confirm-popup .confirm-message');
  assert.ok(msg, 'the page asks in its confirm popup');
  await p.click(answer ? '#confirm-ok' : '#confirm-cancel');
  await p.settle();
  return msg.textContent;
}

test('the record button asks once; a refusal or a missing microphone disables it with the reason', async () => {
  const texts = (p) => plain(p.global('TRANSLATIONS')).en;

  // Refused in the popup: no microphone opened, the button is off on this card and the next.
  let p = await fixturePage({ runtime: 'browser', recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  let fake = fakeAudio(p);
  await turnedCard(p);
  assert.equal(p.$('.record-btn').title, 'Record yourself (V)');
  assert.match(p.$('.key-hints').textContent, /V: record yourself/);
  await p.key('v');
  assert.match(await confirmPopup(p, false), /microphone/);
  assert.deepEqual(fake.asked, []);
  assert.ok(p.$('.record-btn').disabled);
  assert.equal(p.$('.record-btn').title, texts(p)['page.trainer.mic_refused']);
  await p.key('Enter');
  await p.settle();
  assert.ok(p.$('.record-btn').disabled, 'still off on the next card');
  await p.click('.record-btn');
  await p.key('v');
  await p.settle();
  assert.equal(p.$('.confirm-popup'), null, 'not asked again');
  p.close();

  // Allowed in the popup, then the system says no microphone / not allowed.
  for (const [name, state] of [['NotFoundError', 'mic_absent'], ['NotAllowedError', 'mic_refused']]) {
    p = await fixturePage({ runtime: 'browser', recordings: ['Bom dia', 'Boa noite', 'Olá'] });
    fake = fakeAudio(p, { gum: () => Promise.reject(Object.assign(new Error('no'), { name })) });
    await turnedCard(p);
    await p.click('.record-btn');
    await confirmPopup(p, true);
    assert.deepEqual(plain(fake.asked), [{ audio: true, video: false }], name + ': audio only');
    assert.ok(p.$('.record-btn').disabled, name);
    assert.equal(p.$('.record-btn').title, texts(p)['page.trainer.' + state], name);
    p.close();
  }

  // No media devices at all (the plain browser over an insecure address): off from the start, nothing asked.
  p = await fixturePage({ runtime: 'browser', recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  await turnedCard(p);
  assert.ok(p.$('.record-btn').disabled);
  assert.equal(p.$('.record-btn').title, texts(p)['page.trainer.mic_absent']);
  await p.key('v');
  await p.settle();
  assert.equal(p.$('.confirm-popup'), null);
  p.close();
});

test('a take: meter, stop after quiet, both lines drawn, played, replaced, dropped with its card', async () => {
  const p = await fixturePage({ runtime: 'browser', recordings: ['Bom dia', 'Boa noite', 'Olá'] });
  const fake = fakeAudio(p);
  await turnedCard(p);
  assert.equal(p.$('.shadow-compare'), null);
  assert.ok(!p.$('#tts-player').paused, 'the recording plays after the turn');
  await p.key('v');
  await confirmPopup(p, true);
  assert.ok(p.$('#tts-player').paused, 'a take pauses the recording');
  assert.ok(p.$('.record-btn').classList.contains('recording'));
  assert.ok(!p.$('.shadow-meter').classList.contains('hidden'), 'the meter shows while recording');

  // Half a second of quiet, then a second of a 180 Hz voice: the meter moves.
  fake.feed(new Float32Array(8000));
  const quiet = Number(p.$('.shadow-meter').getAttribute('aria-valuenow'));
  fake.feed(voice(1, () => 180, 4, 16000));
  const loud = Number(p.$('.shadow-meter').getAttribute('aria-valuenow'));
  assert.ok(quiet === 0 && loud > 50, `the meter moved from ${quiet} to ${loud}`);
  // 1.1 s of quiet after speech: still recording; at 1.2 s it stops by itself.
  fake.feed(new Float32Array(17600));
  assert.ok(p.$('.record-btn').classList.contains('recording'), 'not yet');
  fake.feed(new Float32Array(4096));
  await p.settle();
  assert.ok(!p.$('.record-btn').classList.contains('recording'), 'stopped after 1.2 s of quiet');
  assert.ok(fake.tracks[0].stopped && !fake.nodes[0].connected, 'the microphone is let go');
  assert.ok(p.$('.shadow-meter').classList.contains('hidden'));

  const compare = p.$('.shadow-compare');
  assert.ok(compare, 'the comparison shows');
  for (const sel of ['.shadow-line-model', '.shadow-line-mine', '.shadow-loud-model', '.shadow-loud-mine']) {
    assert.match(compare.querySelector(sel).getAttribute('d'), /^M\d/, sel + ' drawn');
  }
  // Aligned on the first voiced sound: both pitch lines start at the left edge.
  assert.match(compare.querySelector('.shadow-line-mine').getAttribute('d'), /^M0\.0 /);
  assert.match(compare.querySelector('.shadow-line-model').getAttribute('d'), /^M0\.0 /);
  assert.deepEqual([...compare.querySelectorAll('.shadow-play')].map((b) => b.textContent.slice(2)),
    ['model', 'mine', 'both in turn']);

  await p.click('.play-mine');
  assert.equal(fake.played.length, 1, 'mine plays the take');
  const heard = fake.played[0].length;
  assert.ok(heard > 8000 + 16000 + 17600 && heard < 8000 + 16000 + 17600 + 4096, `the whole take to its stop: ${heard}`);

  // "both in turn": the model from its start, the take when it has ended.
  const before = p.media.played.length;
  await p.click('.play-both');
  await p.settle();
  assert.equal(p.media.played.length, before + 1, 'the model plays first');
  assert.equal(fake.played.length, 1);
  p.media.end(p.$('#tts-player'));
  await p.settle();
  assert.equal(fake.played.length, 2, 'then the take');

  // A second take replaces the first; the model is analysed once.
  await p.key('v');
  fake.feed(voice(0.5, () => 200, 4, 16000));
  await p.key('v');
  await p.settle();
  assert.equal(p.$$('.shadow-compare').length, 1);
  assert.equal(p.fetchLog.filter((f) => f.url.includes('data/audio/') && f.method === 'GET').length, 2,
    'the recording was fetched for the player and once for its analysis');

  // A take in progress goes with its card: microphone let go, nothing drawn.
  await p.key('v');
  fake.feed(voice(0.3, () => 200, 4, 16000));
  await p.key('Enter');
  await p.settle();
  assert.ok(fake.tracks[2].stopped, 'the microphone is let go with the card');
  assert.equal(p.$('.shadow-compare'), null);
  assert.equal(p.global('_shadowMine'), null);
  p.close();
});

test('writing mode: recording after a right answer holds the card until the next button or Enter', async () => {
  const decks = { files: { beta: { _metadata: { titles: { en: 'Beta' } }, items: {
    'Bom dia': { en: 'Good morning', lvl: 0, next: 0 }, 'Olá': { en: 'Hello', lvl: 0, next: 0 } } } } };
  const p = await fixturePage({ runtime: 'browser', recordings: ['Bom dia', 'Olá'], decks });
  p.window.Math.random = () => 0;
  const fake = fakeAudio(p);
  await p.go('#trainer?deck=beta&limit=10&mode=write&t=1');
  await letWritingCardSettle(p);
  await p.type('#write-input', 'Bom dia', null);
  await p.key('Enter', { target: '#write-input' });
  await p.settle();
  assert.ok(p.$('.audio-container-write .record-btn'), 'the record button comes with the recording');
  p.$('#write-input').blur();
  await p.key('v');
  await confirmPopup(p, true);
  assert.ok(p.$('.write-next'), 'the next button replaces the countdown');
  fake.feed(voice(0.5, () => 200, 4, 16000));
  p.media.end(p.$('#tts-player'));
  await p.settle();
  assert.equal(p.window.eval('trainerState').currentWord, 'Bom dia', 'the recording\'s end no longer moves on');
  await p.key('v');
  await p.settle();
  assert.ok(p.$('.shadow-compare'));
  await p.key('Enter');
  await p.settle();
  assert.equal(p.window.eval('trainerState').currentWord, 'Olá');
  p.close();
});
