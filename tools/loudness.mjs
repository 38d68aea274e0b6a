// Loudness of a recording as ITU-R BS.1770-4 measures it (the measure EBU R128
// uses): K-weighting, blocks of 400 ms starting every 100 ms from the first
// sample, an absolute gate at -70 LUFS and a relative gate 10 LU below the mean
// of the blocks that pass it; mono, so one channel of weight 1. A phrase of a
// second or two holds only a handful of blocks, so where they fall matters: an
// MP3 decoder that keeps the encoder's start delay and one that trims it can
// read the same file more than 1 LU apart. So the recording generator measures
// each recording at every start a decoder may give it (`loudnessDelayedBy`).
// Also the sample and true peak, and the WAV reading and writing the recording
// generator and its tests need.
// Pure functions over sample arrays and buffers; no files or programs are
// touched here.

// The two K-weighting stages as analogue prototypes, turned into biquads for
// any sample rate (at 48 kHz these give the coefficients the standard lists).
const SHELF = { gainDb: 3.999843853973347, q: 0.7071752369554196, hz: 1681.974450955533 };
const HIGH_PASS = { q: 0.5003270373238773, hz: 38.13547087602444 };

function shelfBiquad(rate) {
  const k = Math.tan(Math.PI * SHELF.hz / rate);
  const vh = 10 ** (SHELF.gainDb / 20);
  const vb = vh ** 0.4996667741545416;
  const a0 = 1 + k / SHELF.q + k * k;
  return {
    b: [(vh + vb * k / SHELF.q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / SHELF.q + k * k) / a0],
    a: [2 * (k * k - 1) / a0, (1 - k / SHELF.q + k * k) / a0],
  };
}

function highPassBiquad(rate) {
  const k = Math.tan(Math.PI * HIGH_PASS.hz / rate);
  const a0 = 1 + k / HIGH_PASS.q + k * k;
  return { b: [1, -2, 1], a: [2 * (k * k - 1) / a0, (1 - k / HIGH_PASS.q + k * k) / a0] };
}

function filter(samples, { b: [b0, b1, b2], a: [a1, a2] }) {
  const out = new Float64Array(samples.length);
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let i = 0; i < samples.length; i++) {
    const x = samples[i];
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y;
    out[i] = y;
  }
  return out;
}

const toLufs = (meanSquare) => -0.691 + 10 * Math.log10(meanSquare);

// Integrated loudness in LUFS of mono samples in [-1, 1]; -Infinity for
// silence or for less than one block of sound.
export function integratedLoudness(samples, rate) {
  const block = Math.round(0.4 * rate);
  const step = Math.round(0.1 * rate);
  const weighted = filter(filter(samples, shelfBiquad(rate)), highPassBiquad(rate));
  const energy = new Float64Array(weighted.length + 1); // running sum of squares
  for (let i = 0; i < weighted.length; i++) energy[i + 1] = energy[i] + weighted[i] * weighted[i];
  const blocks = [];
  for (let start = 0; start + block <= weighted.length; start += step) {
    blocks.push((energy[start + block] - energy[start]) / block);
  }
  const mean = (list) => list.reduce((s, v) => s + v, 0) / list.length;
  const audible = blocks.filter((z) => toLufs(z) > -70);
  if (!audible.length) return -Infinity;
  const relativeGate = toLufs(mean(audible)) - 10;
  const gated = audible.filter((z) => toLufs(z) > relativeGate);
  return toLufs(mean(gated));
}

// The loudness the samples read when a decoder puts each of the given numbers
// of silent samples before them: a short phrase reads differently as the block
// grid meets it at another point.
export function loudnessDelayedBy(samples, rate, delays) {
  return delays.map((delay) => {
    const moved = new Float64Array(samples.length + delay);
    moved.set(samples, delay);
    return integratedLoudness(moved, rate);
  });
}

// The largest sample magnitude in dB relative to full scale.
export function peakDbfs(samples) {
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  return 20 * Math.log10(peak);
}

// The peak between the samples as well as at them (dBTP), as BS.1770's true
// peak meter finds it: the signal four times oversampled, here through a
// Hann-windowed sinc of 16 samples either side.
const OVERSAMPLING = 4;
const REACH = 16;
const sinc = (t) => (t === 0 ? 1 : Math.sin(Math.PI * t) / (Math.PI * t));
const INTERPOLATORS = Array.from({ length: OVERSAMPLING - 1 }, (_, p) => {
  const frac = (p + 1) / OVERSAMPLING;
  // weight of sample n + k for the point n + frac, k = 1 - REACH .. REACH
  return Float64Array.from({ length: 2 * REACH }, (_, j) => {
    const t = frac - (j + 1 - REACH);
    return sinc(t) * 0.5 * (1 + Math.cos(Math.PI * t / REACH));
  });
});

export function truePeakDbfs(samples) {
  const padded = new Float64Array(samples.length + 2 * REACH); // silence either side
  padded.set(samples, REACH);
  const [w1, w2, w3] = INTERPOLATORS;
  let peak = 0;
  for (let n = 0; n < samples.length; n++) {
    let v1 = 0, v2 = 0, v3 = 0;
    for (let j = 0, at = n + 1; j < 2 * REACH; j++, at++) { // padded[n + 1] is sample n + 1 - REACH
      const x = padded[at];
      v1 += w1[j] * x; v2 += w2[j] * x; v3 += w3[j] * x;
    }
    peak = Math.max(peak, Math.abs(samples[n]), Math.abs(v1), Math.abs(v2), Math.abs(v3));
  }
  return 20 * Math.log10(peak);
}

// Mono 16-bit PCM WAV: the samples as floats and the rate. A data chunk whose
// length runs past the end (a WAV written to a pipe) is read to the end.
export function readWav(buffer) {
  if (buffer.toString('latin1', 0, 4) !== 'RIFF' || buffer.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error('not a WAV file');
  }
  let rate = 0, channels = 0, bits = 0;
  for (let at = 12; at + 8 <= buffer.length;) {
    const id = buffer.toString('latin1', at, at + 4);
    const size = buffer.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      channels = buffer.readUInt16LE(at + 10);
      rate = buffer.readUInt32LE(at + 12);
      bits = buffer.readUInt16LE(at + 22);
    } else if (id === 'data') {
      if (channels !== 1 || bits !== 16) throw new Error(`WAV is ${channels} channel(s) of ${bits} bits, not mono 16-bit`);
      const end = Math.min(buffer.length, at + 8 + size);
      const samples = new Float64Array(Math.floor((end - at - 8) / 2));
      const data = new DataView(buffer.buffer, buffer.byteOffset + at + 8, 2 * samples.length);
      for (let i = 0; i < samples.length; i++) samples[i] = data.getInt16(2 * i, true) / 32768;
      return { rate, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error('WAV has no data');
}

// Mono 16-bit PCM WAV of samples in [-1, 1] (beyond that they are clipped).
export function writeWav(samples, rate) {
  const data = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32768))), 2 * i);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// Gain that never lets a sample pass the ceiling: each sample's allowed gain,
// the minimum over a few milliseconds either side, then averaged over the same
// span, so the gain moves smoothly and is at or below what every sample allows.
function limit(samples, rate, ceiling) {
  const half = Math.max(1, Math.round(0.003 * rate));
  const n = samples.length;
  const allowed = Float64Array.from(samples, (s) => Math.min(1, ceiling / Math.max(Math.abs(s), 1e-12)));
  const lowest = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let m = 1;
    for (let j = Math.max(0, i - half); j <= Math.min(n - 1, i + half); j++) m = Math.min(m, allowed[j]);
    lowest[i] = m;
  }
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let sum = 0, count = 0;
    for (let j = Math.max(0, i - half); j <= Math.min(n - 1, i + half); j++) { sum += lowest[j]; count++; }
    out[i] = samples[i] * (sum / count);
  }
  return out;
}

// The samples brought to the target loudness (LUFS) with no sample above the
// ceiling (dBFS): gain, then peak limiting where the gain alone would pass the
// ceiling, repeated until the limited result is within 0.05 LU of the target.
export function normalise(samples, rate, { targetLufs, ceilingDbfs }) {
  const ceiling = 10 ** (ceilingDbfs / 20);
  let gainDb = targetLufs - integratedLoudness(samples, rate);
  if (!Number.isFinite(gainDb)) throw new Error('the recording is silent');
  let out = samples;
  for (let round = 0; round < 8; round++) {
    const gain = 10 ** (gainDb / 20);
    out = limit(Float64Array.from(samples, (s) => s * gain), rate, ceiling);
    const miss = targetLufs - integratedLoudness(out, rate);
    if (Math.abs(miss) < 0.05) break;
    gainDb += miss;
  }
  return out;
}
