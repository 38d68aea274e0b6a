// Trainer: the review scheduler, training sessions and the flashcard view
// (card, recordings, interface sounds, verb hints, custom-list controls).
// The recording name helpers come first and touch nothing at load time: the
// recordings generator loads this file in a bare script context to name files.

'use strict';

// ---- Recording names ------------------------------------------------------

// UTF-8 bytes of a string; a surrogate pair becomes one 4-byte sequence and a
// lone surrogate the replacement character, as the encoder of the page does.
function utf8Bytes(s) {
  const out = [];
  for (let i = 0; i < s.length; i++) {
    let c = s.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        i++;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xC0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return out;
}

const MD5_SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const MD5_K = (function () {
  const k = [];
  for (let i = 0; i < 64; i++) k.push(Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000) >>> 0);
  return k;
})();

// The MD5 digest of the UTF-8 bytes of s, as 32 lower-case hex digits.
function md5(s) {
  const bytes = utf8Bytes(String(s));
  const bitLen = bytes.length * 8;
  bytes.push(0x80);
  while (bytes.length % 64 !== 56) bytes.push(0);
  for (let i = 0; i < 8; i++) bytes.push(Math.floor(bitLen / Math.pow(2, 8 * i)) & 0xFF);

  let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  const m = new Array(16);
  for (let off = 0; off < bytes.length; off += 64) {
    for (let j = 0; j < 16; j++) {
      const p = off + j * 4;
      m[j] = (bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16) | (bytes[p + 3] << 24)) >>> 0;
    }
    let a = a0, b = b0, c = c0, d = d0;
    for (let i = 0; i < 64; i++) {
      let f, g;
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (b | ~d); g = (7 * i) % 16; }
      const sum = (a + f + MD5_K[i] + m[g]) >>> 0;
      const sh = MD5_SHIFTS[(i >> 4) * 4 + (i % 4)];
      a = d; d = c; c = b;
      b = (b + ((sum << sh) | (sum >>> (32 - sh)))) >>> 0;
    }
    a0 = (a0 + a) >>> 0; b0 = (b0 + b) >>> 0; c0 = (c0 + c) >>> 0; d0 = (d0 + d) >>> 0;
  }
  let hex = '';
  for (const w of [a0, b0, c0, d0]) {
    for (let i = 0; i < 4; i++) hex += ((w >>> (8 * i)) & 0xFF).toString(16).padStart(2, '0');
  }
  return hex;
}

const CLEAN_NAME_LETTERS = 'abcdefghijklmnopqrstuvwxyz0123456789àáâãçéêíóôõú';

// The recording's file name (no directory, no extension) for a phrase. Works
// on 16-bit code units with no normalisation, so an astral character gives
// two underscores and a combining accent one.
function generateCleanFileName(text) {
  const phrase = String(text);
  const lower = phrase.toLowerCase();
  let readable = '';
  for (let i = 0; i < lower.length; i++) {
    const ch = lower[i];
    readable += CLEAN_NAME_LETTERS.indexOf(ch) >= 0 ? ch : '_';
  }
  readable = readable.replace(/^_+|_+$/g, '').slice(0, 30);
  return readable + '_' + md5(phrase).slice(0, 10);
}

// ---- Scheduler constants and session state --------------------------------

// Waiting time in seconds before a phrase is due again, by level; levels
// above 5 wait as long as level 5.
const INTERVALS = [0, 60, 600, 86400, 345600, 1209600];
const IGNORE_MAX = 3;
const SUBMIT_WINDOW_MS = 500;
const PLAY_SYMBOL = '\u25B6';
const PAUSE_SYMBOL = '\u23F8';
const SLOW_SYMBOL = '\uD83D\uDC22';
const SLOW_RATE = 0.75;
const REPLAY_SETTLE_MS = 200;
const SESSION_COUNTS = [10, 20, 30];
const VERB_PERSONS = [
  ['eu', 'eu'], ['tu', 'tu'], ['ele_ela_voce', 'ele/ela/você'],
  ['nos', 'nós'], ['voces_eles_elas', 'vocês/eles/elas'],
];
const VERB_TENSES = [['present', 'Presente'], ['preterito', 'Pretérito Perfeito']];
const VERB_PUNCTUATION = '.,!?;:';

// The session on screen, or null.
let trainerState = null;
let _submitting = false;
let _lastSubmit = 0;
// Each opening of the trainer takes a number; an older opening still loading
// draws nothing over a newer one.
let _trainerLoadSeq = 0;
// Verb table and form lookup, built once per run.
let verbData = null;
let verbLookup = null;
// Blob URL of the recording on the current card, and of the interface sounds.
let _recordingUrl = null;
const _soundUrls = {};

// ---- Pure helpers ---------------------------------------------------------

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function intervalFor(level) {
  return INTERVALS[Math.min(Math.max(level, 0), INTERVALS.length - 1)];
}

// The card count from the route: its leading decimal digits, else 0.
function parseLimit(value) {
  const m = /^\d+/.exec(value || '');
  return m ? parseInt(m[0], 10) : 0;
}

function parseMode(value) {
  return value === 'write' ? 'write' : 'flash';
}

// All phrase keys by due time, earliest first; the sort is stable, so equal
// due times keep the deck's order and never-practised phrases lead.
function sortByDue(items) {
  return Object.keys(items)
    .map((key, i) => ({ key, i, next: Number((items[key] || {}).next) || 0 }))
    .sort((a, b) => (a.next - b.next) || (a.i - b.i))
    .map((e) => e.key);
}

// The session's cards and record fields: the stored record when it has a
// card list (pruned to phrases the deck still holds), else the first
// `limit` phrases by due time.
function chooseSessionCards(wordKeys, items, limit, record) {
  if (record && Array.isArray(record.cardIds)) {
    return {
      sessionCards: record.cardIds.filter((k) => hasOwn(items, k)),
      history: Array.isArray(record.history) ? record.history.slice() : [],
      ignore: Array.isArray(record.ignore) ? record.ignore.slice() : [],
    };
  }
  return { sessionCards: wordKeys.slice(0, limit), history: [], ignore: [] };
}

function remainingCards(state) {
  return state.sessionCards.filter((k) => !state.history.includes(k));
}

// One remaining card, at random among those not held back in `ignore`; when
// every remaining card is held back, the first one in card-list order.
function drawCard(state, random) {
  const remaining = remainingCards(state);
  if (remaining.length === 0) return null;
  const open = remaining.filter((k) => !state.ignore.includes(k));
  if (open.length === 0) return remaining[0];
  const r = (random || Math.random)();
  return open[Math.min(open.length - 1, Math.floor(r * open.length))];
}

// Progress of the session: done counts only cards of the current card list
// that were answered right, so the line can't reach the total while a card
// remains, even after a card left the session.
function sessionProgress(state) {
  const total = state.sessionCards.length;
  const done = state.sessionCards.filter((k) => state.history.includes(k)).length;
  return { done, total, pct: total ? (done / total) * 100 : 0 };
}

// The answer rule of both modes: a right answer raises the phrase's level by one, a
// wrong one sets it to 0, and the phrase is due again after its new level's waiting
// time. The level and due time go into the phrase's item and are returned.
function scoreAnswer(items, word, correct, now) {
  const item = items[word] || (items[word] = {});
  const level = correct ? (Number(item.lvl) || 0) + 1 : 0;
  const next = now + intervalFor(level);
  item.lvl = level;
  item.next = next;
  return { level, next };
}

// A flash card's answer: its level and due time, and the new history and ignore lists.
function applyAnswer(state, word, correct, now) {
  const scored = scoreAnswer(state.items, word, correct, now);
  if (correct) {
    if (!state.history.includes(word)) state.history.push(word);
    state.ignore = state.ignore.filter((k) => k !== word);
  } else {
    state.ignore.push(word);
    while (state.ignore.length > IGNORE_MAX) state.ignore.shift();
  }
  return scored;
}

// The translation on a card: in the interface language, else German; an own
// phrase's always in the language it was written in.
function frontTextFor(item, lang) {
  if (!item) return '';
  if (item.own) return item[item.own.lang] || '';
  return item[lang] || item.de || '';
}

// The card's language label: the interface language's name, or for an own
// phrase the language its translation was written in with the small tag.
function cardLabelMarkup(item, lang) {
  if (item && item.own) return escapeHtml(ownLangName(item.own.lang)) + ' ' + ownLangTagMarkup(item.own.lang);
  return escapeHtml(__('card.label.' + lang));
}

// ---- Verb hints (pure once the table is loaded) ----------------------------

function normaliseForm(text) {
  return String(text).toLowerCase().normalize('NFC');
}

function buildVerbLookup(verbs) {
  const lookup = new Map();
  verbs.forEach((verb, vi) => {
    const forms = [verb.infinitiv];
    for (const [tense] of VERB_TENSES) {
      const t = verb[tense];
      if (!t) continue;
      for (const [person] of VERB_PERSONS) if (t[person] !== undefined) forms.push(t[person]);
    }
    for (const form of forms) {
      if (typeof form !== 'string') continue;
      const key = normaliseForm(form);
      if (!lookup.has(key)) lookup.set(key, []);
      lookup.get(key).push(vi);
    }
  });
  return lookup;
}

// Whitespace runs are tokens of their own; a token also starts right before
// each punctuation mark, so a mark never sticks to the form before it.
function tokenizePhrase(text) {
  const tokens = [];
  let cur = '';
  let curSpace = false;
  for (const ch of String(text)) {
    const space = /\s/.test(ch);
    if (cur && (space !== curSpace || (!space && VERB_PUNCTUATION.includes(ch)))) {
      tokens.push(cur);
      cur = '';
    }
    cur += ch;
    curSpace = space;
  }
  if (cur) tokens.push(cur);
  return tokens;
}

function highlightVerbs(text) {
  const lookup = verbLookup || new Map();
  return tokenizePhrase(text).map((tok) => {
    let word = '';
    for (const ch of tok) if (!VERB_PUNCTUATION.includes(ch)) word += ch;
    word = normaliseForm(word);
    if (word && !/^\s+$/.test(tok) && lookup.has(word)) {
      const vi = lookup.get(word)[0];
      return '<span class="verb-highlight" data-verb-idx="' + vi +
        '" onclick="showVerbPopup(' + vi + ', event)" tabindex="0" role="button"' +
        ' onkeydown="onVerbMarkKey(event, ' + vi + ')">' + escapeHtml(tok) + '</span>';
    }
    return escapeHtml(tok);
  }).join('');
}

async function loadVerbs() {
  if (verbLookup) return;
  try {
    const res = await fetch('data/verbs.json');
    if (!res.ok) throw new Error('status ' + res.status);
    const data = await res.json();
    verbData = data.irregular_verbs;
    verbLookup = buildVerbLookup(verbData);
  } catch (e) {
    verbData = [];
    verbLookup = new Map();
  }
}

// ---- Media ----------------------------------------------------------------

// The page's media elements play a Blob URL of the fetched file: the desktop
// webview's media pipeline can't load the page's own private scheme.
async function mediaUrl(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error('status ' + res.status + ' for ' + path);
  return URL.createObjectURL(await res.blob());
}

function base64Bytes(text) {
  const binary = atob(String(text || ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// An own phrase's recording, spoken on this machine by the host: a Blob URL of
// the MP3 file it answers (MP3 like the shipped recordings, which the media
// element plays safely). Rejects where there is no host or no voice.
async function ownPhraseRecordingUrl(phrase) {
  if (getRuntime() !== 'nativehost') throw new Error('no recording without the desktop host');
  let answer = await window.__HOST_BRIDGE__.invoke('speak_phrase', { text: String(phrase).trim() });
  if (typeof answer === 'string') answer = JSON.parse(answer);
  if (!answer || typeof answer.audio !== 'string') throw new Error('speak_phrase gave no recording');
  return URL.createObjectURL(new Blob([base64Bytes(answer.audio)], { type: answer.mime || 'audio/mpeg' }));
}

// The host's copy of an own phrase's recording goes with the phrase.
function forgetOwnPhraseRecording(phrase) {
  if (getRuntime() !== 'nativehost') return;
  Promise.resolve(window.__HOST_BRIDGE__.invoke('forget_phrase_recording', { text: String(phrase).trim() }))
    .catch((e) => console.error('forgetOwnPhraseRecording failed:', e));
}

// The recording a player plays: a file of the program, or an own phrase's.
function recordingSourceUrl(player) {
  if (player.dataset.phrase !== undefined) return ownPhraseRecordingUrl(player.dataset.phrase);
  return mediaUrl(player.dataset.src);
}

// An own phrase whose recording can't be made: both buttons are disabled and
// say so, and the card goes on without sound.
function markRecordingUnavailable(player) {
  const block = player && player.closest ? player.closest('.audio-container-back, .audio-container-write') : null;
  if (!block) return;
  const text = __('page.own.recording_unavailable');
  block.classList.add('recording-unavailable');
  block.querySelectorAll('.play-btn').forEach((btn) => {
    btn.disabled = true;
    btn.title = text;
    btn.setAttribute('aria-label', text);
  });
  if (!block.querySelector('.recording-unavailable-text')) {
    block.insertAdjacentHTML('beforeend', '<div class="recording-unavailable-text">' + escapeHtml(text) + '</div>');
  }
}

function startPlayback(player) {
  try {
    const p = player.play();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (e) { /* a refused start is ignored */ }
}

// Starts the player at `rate` (from the start when `fromStart`), loading its
// recording first on the first start. A recording that can't be fetched or a
// refused start is ignored.
async function playRecording(player, rate, fromStart) {
  if (!player) return;
  if (!player.getAttribute('src')) {
    if (!player.dataset.src && player.dataset.phrase === undefined) return;
    try {
      if (!player._loading) player._loading = recordingSourceUrl(player);
      const url = await player._loading;
      // A card that left the page meanwhile gets no source: a detached
      // player with one would keep its media pipeline alive.
      if (!player.isConnected) {
        if (url !== _recordingUrl) URL.revokeObjectURL(url);
        return;
      }
      if (_recordingUrl && _recordingUrl !== url) URL.revokeObjectURL(_recordingUrl);
      _recordingUrl = url;
      if (!player.getAttribute('src')) setPlayerSource(player, url, rate);
    } catch (e) {
      if (player.dataset.phrase !== undefined) markRecordingUnavailable(player);
      return;
    }
  }
  if (player.playbackRate !== rate) {
    const position = fromStart || player.ended ? 0 : player.currentTime;
    if (!(await setPlayerSource(player, player.getAttribute('src'), rate, position))) return;
  } else if (fromStart) {
    try {
      player.currentTime = 0;
    } catch (e) { /* a player with nothing loaded yet starts from the beginning anyway */ }
  }
  startPlayback(player);
}

// Gives the player its source with the rate in place before the source loads;
// a player that had one gets a fresh media pipeline. A player that has played
// takes a new rate this way only: changing the rate of the desktop webview's
// pipeline once it has run damages the web process's heap, and the web
// process crashes at one of the next pauses or starts (within a few dozen
// presses of R, S and the two buttons). A pipeline whose rate is set before it
// loads plays at that rate safely. With a source that was there before,
// resolves once the new pipeline knows the recording, at `position` seconds:
// true, or false when a later change has taken the player over. The same Blob
// URL serves again.
function setPlayerSource(player, url, rate, position) {
  const again = player.hasAttribute('src');
  const turn = (player._sourceTurn || 0) + 1;
  player._sourceTurn = turn;
  try {
    if (again) {
      player.pause();
      player.removeAttribute('src');
      player.load();
    }
    // Loading a source sets the rate back to the default one: both are set.
    player.defaultPlaybackRate = rate;
    player.playbackRate = rate;
    player.setAttribute('src', url);
  } catch (e) { /* playback failures are ignored */ }
  if (!again) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = () => {
      player.removeEventListener('loadedmetadata', done);
      player.removeEventListener('error', done);
      const current = player._sourceTurn === turn && player.isConnected && player.readyState >= 1;
      // Seeking a pipeline that knows its recording, and isn't playing, is safe.
      if (current && position > 0) {
        try {
          player.currentTime = position;
        } catch (e) { /* it starts from the beginning */ }
      }
      resolve(current);
    };
    if (player.readyState >= 1) {
      done();
      return;
    }
    player.addEventListener('loadedmetadata', done);
    player.addEventListener('error', done);
  });
}

// Stops the recording player on screen and lets go of its source before its
// card is replaced. A player dropped with its source still set keeps its media
// pipeline, with its threads and buffers, until the element is collected, so
// each turned card would leave one behind.
function releaseRecordingPlayer() {
  dropShadowTake();
  const player = document.getElementById('tts-player');
  if (player) {
    try {
      player.pause();
      if (player.hasAttribute('src')) {
        player.removeAttribute('src');
        player.load();
      }
    } catch (e) { /* playback failures are ignored */ }
  }
  if (_recordingUrl) {
    URL.revokeObjectURL(_recordingUrl);
    _recordingUrl = null;
  }
}

// Interface sounds go through the page's audio graph where there is one: a
// WAV file in a media element of the desktop webview can deadlock its web
// process (the parser's streaming thread waits on the main thread while the
// main thread changes the element's pipeline state). Each call still starts
// a sound of its own, at half volume, so sounds may overlap.
let _soundContext = null;
const _soundBuffers = {};

function soundContext() {
  const Ctx = typeof window !== 'undefined' && (window.AudioContext || window.webkitAudioContext);
  if (!Ctx) return null;
  if (!_soundContext) _soundContext = new Ctx();
  return _soundContext;
}

async function playSoundBuffer(ctx, path) {
  if (!_soundBuffers[path]) {
    _soundBuffers[path] = fetch(path)
      .then((res) => {
        if (!res.ok) throw new Error('status ' + res.status + ' for ' + path);
        return res.arrayBuffer();
      })
      .then((bytes) => ctx.decodeAudioData(bytes));
  }
  const buffer = await _soundBuffers[path];
  const source = ctx.createBufferSource();
  const gain = ctx.createGain();
  gain.gain.value = 0.5;
  source.buffer = buffer;
  source.connect(gain);
  gain.connect(ctx.destination);
  if (ctx.state === 'suspended' && ctx.resume) ctx.resume().catch(() => {});
  source.start();
}

function playSound(name) {
  if (typeof isMuted === 'function' && isMuted()) return Promise.resolve();
  const path = 'sounds/' + name + '.wav';
  return (async () => {
    try {
      const ctx = soundContext();
      if (ctx) {
        await playSoundBuffer(ctx, path);
        return;
      }
      if (!_soundUrls[path]) _soundUrls[path] = mediaUrl(path);
      const audio = new Audio(await _soundUrls[path]);
      audio.volume = 0.5;
      startPlayback(audio);
    } catch (e) {
      delete _soundUrls[path];
      delete _soundBuffers[path];
    }
  })();
}

// path -> the answer of its check: the recordings are part of the program, so
// whether one exists does not change while it runs.
const _recordingChecks = new Map();

function audioFileExists(path) {
  if (!_recordingChecks.has(path)) {
    _recordingChecks.set(path, fetch(path, { method: 'HEAD' }).then(
      (res) => res.status >= 200 && res.status <= 299,
      () => {
        _recordingChecks.delete(path); // a failed request says nothing; ask again next time
        return false;
      }));
  }
  return _recordingChecks.get(path);
}

// Asks about the recordings of a session's cards still to come while the learner
// looks at the card on screen, so drawing the next one waits for none of them.
function checkRecordingsAhead(state) {
  setTimeout(() => {
    if (trainerState !== state) return;
    const done = new Set(state.history);
    for (const word of state.sessionCards) {
      if (!done.has(word)) audioFileExists(recordingPath(word));
    }
  }, 250);
}

function recordingPath(phrase) {
  return 'data/audio/' + generateCleanFileName(phrase) + '.mp3';
}

// The player and its two buttons; shared with the writing view. An own
// phrase's player names the phrase (`phrase`) instead of a file; without the
// desktop host it has no recording, and its buttons say so.
function recordingBlockMarkup(path, className, playSymbol, preload, phrase) {
  const source = phrase !== undefined ? ' data-phrase="' + escapeAttr(phrase) + '"' : ' data-src="' + escapeAttr(path) + '"';
  const unavailable = phrase !== undefined && getRuntime() !== 'nativehost';
  const off = unavailable ? ' disabled' + explainedAttrs(__('page.own.recording_unavailable')) : '';
  return '<div class="' + className + (unavailable ? ' recording-unavailable' : '') + '">' +
    '<audio id="tts-player" preload="' + (preload || 'none') + '"' + source + '></audio>' +
    '<div class="audio-buttons">' +
      '<button id="play-btn" class="play-btn" onclick="toggleAudio(event)"' + off + '>' + (playSymbol || PLAY_SYMBOL) + '</button>' +
      '<button id="slow-btn" class="play-btn slow-btn" onclick="toggleAudioSlow(event)"' + off + '>' + SLOW_SYMBOL + '</button>' +
    '</div>' +
    (unavailable ? '<div class="recording-unavailable-text">' + escapeHtml(__('page.own.recording_unavailable')) + '</div>' : '') +
    // Speaking it back compares with a shipped recording.
    (phrase === undefined ? shadowAreaMarkup(className === 'audio-container-write') : '') +
  '</div>';
}

function toggleAudio(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const player = document.getElementById('tts-player');
  if (!player) return;
  const btn = document.getElementById('play-btn');
  if (player.paused) {
    playRecording(player, 1);
    if (btn) btn.textContent = PAUSE_SYMBOL;
  } else {
    player.pause();
    if (btn) btn.textContent = PLAY_SYMBOL;
  }
}

// A playing recording is paused, at whatever speed it plays; a paused one goes
// on slowly from where it stopped (one that has played to its end starts
// again). Slowly from the start is the S key's.
function toggleAudioSlow(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const player = document.getElementById('tts-player');
  if (!player) return;
  if (player.paused || player.ended) playRecording(player, SLOW_RATE);
  else player.pause();
}

// Which button shows the playing state: the play button while the recording
// plays at normal speed, the slow button while it plays slowly, none while
// it is paused or has ended.
function playingButton(playing, rate) {
  if (!playing) return null;
  return rate === SLOW_RATE ? 'slow' : 'play';
}

// The two buttons follow the player, whoever started it (turning the card
// starts it, and so do the keys R and S): the one playing shows ⏸.
function showPlayerState(player) {
  if (document.getElementById('tts-player') !== player) return;
  const playBtn = document.getElementById('play-btn');
  const slowBtn = document.getElementById('slow-btn');
  const which = playingButton(!player.paused && !player.ended, player.playbackRate);
  if (playBtn) playBtn.textContent = which === 'play' ? PAUSE_SYMBOL : PLAY_SYMBOL;
  if (slowBtn) {
    slowBtn.textContent = which === 'slow' ? PAUSE_SYMBOL : SLOW_SYMBOL;
    slowBtn.classList.toggle('playing', which === 'slow');
  }
}

function bindPlayButton(player) {
  const show = () => showPlayerState(player);
  for (const name of ['play', 'playing', 'pause', 'ended', 'ratechange']) player.addEventListener(name, show);
}

// R and S on a recording on screen, outside a text field: the recording again
// from its start, at normal or slow speed. In flash mode only once the card
// is turned; in writing mode the recording shows only after the check.
function onReplayKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
  const key = String(event.key).toLowerCase();
  if (key !== 'r' && key !== 's') return;
  const el = document.activeElement;
  if (el && !el.disabled && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
  if (openDialog()) return;
  const s = trainerState;
  if (!s || !trainerOnScreen()) return;
  const player = document.querySelector('#trainer-content #tts-player');
  if (!player || (s.mode !== 'write' && !s.isFlipped)) return;
  event.preventDefault();
  replayRecording(player, key === 's' ? SLOW_RATE : 1);
}

// The recording from its start at `rate`. A playing recording is paused
// first and restarted a moment later: seeking while it plays hangs the desktop
// webview's media pipeline, and its web process with it.
function replayRecording(player, rate) {
  const restart = () => {
    if (player.isConnected) playRecording(player, rate, true);
  };
  if (player.paused || player.ended) {
    restart();
    return;
  }
  player.pause();
  setTimeout(restart, REPLAY_SETTLE_MS);
}

// ---- Trainer pages --------------------------------------------------------

function trainerContainer() {
  return document.getElementById('trainer-content');
}

// The card of a session that was left stays in the hidden trainer page; the
// page-wide keys must not turn or answer it from another page.
function trainerOnScreen() {
  const page = document.getElementById('page-trainer');
  return !!page && !page.classList.contains('hidden');
}

async function showTrainer() {
  const load = ++_trainerLoadSeq;
  showPage('page-trainer');
  const params = routeParams();
  const deckId = params.get('deck');
  if (!deckId) {
    navigate('');
    return;
  }
  const limit = parseLimit(params.get('limit'));
  const mode = parseMode(params.get('mode'));
  const container = trainerContainer();
  releaseRecordingPlayer();
  container.innerHTML = '<div class="trainer-loading">' + escapeHtml(__('page.trainer.loading')) + '</div>';
  try {
    const deckData = await loadDeckData(deckId, mode);
    if (load !== _trainerLoadSeq) return;
    if (limit === 0) {
      trainerState = null;
      const waiting = await loadWaitingSessions(deckId, deckData);
      if (load !== _trainerLoadSeq) return;
      showSetupScreen(container, deckId, deckData, waiting);
      return;
    }
    await startTraining(container, deckId, deckData, limit, mode, load);
  } catch (e) {
    if (load !== _trainerLoadSeq) return;
    console.error('showTrainer failed:', e);
    trainerState = null;
    container.innerHTML =
      '<div class="trainer-error">' + escapeHtml(__('page.trainer.error')) + '</div>' +
      '<button class="session-btn back-btn">' + escapeHtml(__('common.back')) + '</button>';
    container.querySelector('.back-btn').addEventListener('click', () => navigate(''));
  }
}

function setupBoxMarkup(title, lines, buttons) {
  return '<div class="setup-box">' +
    '<button type="button" class="setup-back" onclick="setupScreenBack()">\u2039 ' +
      escapeHtml(__('common.back')) + '</button>' +
    '<h2>' + escapeHtml(title) + '</h2>' +
    lines.map((l) => '<p>' + escapeHtml(l) + '</p>').join('') +
    buttons.map((b, i) => '<button class="session-btn" data-choice="' + i + '">' + escapeHtml(b) + '</button>').join('') +
  '</div>';
}

function showSetupScreen(container, deckId, deckData, waiting) {
  const total = Object.keys(deckData.items).length;
  container.innerHTML = setupBoxMarkup(deckData.title, [__('page.trainer.choose_mode')],
    [__('page.trainer.mode_flash'), __('page.trainer.mode_write')]);
  const buttons = container.querySelectorAll('.session-btn');
  buttons[0].addEventListener('click', () => showCardCountScreen(deckId, 'flash', deckData.title, total));
  buttons[1].addEventListener('click', () => showCardCountScreen(deckId, 'write', deckData.title, total));
  if (waiting && waiting.length) addResumeButtons(container.querySelector('.setup-box'), deckId, waiting);
}

function showCardCountScreen(deckId, mode, title, totalCards) {
  const container = trainerContainer();
  const modeName = mode === 'write' ? __('page.trainer.mode_write') : __('page.trainer.mode_flash');
  // The fixed counts stand on every deck, however small: a session takes
  // what the deck has.
  const counts = SESSION_COUNTS.concat(totalCards);
  const labels = SESSION_COUNTS.map((c) => String(c));
  labels.push(__('page.trainer.all') + ' (' + totalCards + ')');
  container.innerHTML = setupBoxMarkup(title,
    [modeName, totalCards + ' ' + __('page.trainer.cards_available')], labels);
  container.querySelector('.setup-box').dataset.step = 'count';
  container.querySelectorAll('.session-btn').forEach((btn, i) => {
    btn.addEventListener('click', () => startSession(deckId, counts[i], mode));
  });
}

// One step back from the mode or card-count screen: the count screen goes
// back to the mode screen (drawn again from the route), the mode screen to
// the deck list.
function setupScreenBack() {
  const box = document.querySelector('#trainer-content .setup-box');
  if (!box) return;
  if (box.dataset.step === 'count') showTrainer();
  else navigate('');
}

// Alt+Left is the back control while a mode or count screen is on screen and
// no dialog is open over it. Escape stays free: it closes boxes, never pages.
function onSetupBackKey(event) {
  const altLeft = event.key === 'ArrowLeft' && event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
  if (!altLeft) return;
  if (!trainerOnScreen() || !document.querySelector('#trainer-content .setup-box .setup-back')) return;
  if (openDialog()) return;
  event.preventDefault();
  setupScreenBack();
}

function startSession(deckId, limit, mode) {
  navigate(routePath('trainer', { deck: deckId, limit: limit, mode: mode || 'flash', t: Date.now() }));
}

async function startTraining(container, deckId, deckData, limit, mode, load) {
  mode = parseMode(mode);
  const items = deckData.items;
  const wordKeys = sortByDue(items);
  const record = await loadSession(deckId, limit, mode);
  if (load !== undefined && load !== _trainerLoadSeq) return;
  const chosen = chooseSessionCards(wordKeys, items, limit, record);
  trainerState = {
    deckId, deckData, limit, mode, items, wordKeys,
    sessionCards: chosen.sessionCards,
    history: chosen.history,
    ignore: chosen.ignore,
    isFlipped: false,
    currentWord: null,
    // Practice aids: stored records as last written, the answers that can
    // be taken back, the phrases missed in this run and a card to show
    // next instead of a draw (the one an undo brought back).
    stored: Object.assign({}, deckData.stored || {}),
    undo: [],
    missed: resumedMisses(deckId, limit, mode, record),
    pendingCard: null,
  };
  await saveSessionState();
  await showNextCard(container);
}

// The session record as the store keeps it, made from the session's lists, and
// the lists set back from such a record; neither shares an array with the other.
function sessionRecord(state) {
  return {
    cardIds: state.sessionCards.slice(),
    history: state.history.slice(),
    ignore: state.ignore.slice(),
  };
}

function setSessionLists(state, record) {
  state.sessionCards = record.cardIds.slice();
  state.history = record.history.slice();
  state.ignore = record.ignore.slice();
}

async function saveSessionState() {
  const s = trainerState;
  if (!s) return;
  await saveSession(s.deckId, s.limit, sessionRecord(s), s.mode);
}

// The answer's word progress, the session record after it and its line in the review
// history, stored in one call: none of them without the others.
function storeAnswer(state, word, level, next, mode, correct) {
  const review = { t: nowSeconds(), deck: state.deckId, phrase: word, mode: mode, right: !!correct, lvl: level };
  return saveAnswer({ word: word, lvl: level, next: next }, state.deckId, state.limit, sessionRecord(state), mode, review);
}

// The history line of an answer that is no longer stored.
function takeBackReview(review) {
  return appendReviewUndo(Object.assign({}, review, { t: nowSeconds() })).catch((e) => {
    console.error('appendReviewUndo failed:', e);
  });
}

// The next card of either mode, or the finish screen; `prepared` is what
// prepareNextCard chose for a flash card.
async function showNextCard(container, prepared) {
  container = container || trainerContainer();
  if (trainerState && trainerState.mode === 'write') {
    return renderWritingView(container);
  }
  return renderTrainerView(container, prepared);
}

// Progress bar, progress line and the header with the abort button, as both
// modes draw them above the card.
function progressMarkup(state) {
  const p = sessionProgress(state);
  return '<div class="progress-bar"><div class="progress-fill" style="width: ' + p.pct + '%"></div></div>' +
    '<div class="progress-text">' + p.done + ' / ' + p.total + ' ' + escapeHtml(__('page.trainer.done')) + '</div>' +
    '<div class="trainer-header">' +
      '<button class="abort-btn" onclick="quitSession()">' + escapeHtml(__('page.trainer.abort')) + '</button>' +
    '</div>';
}

async function showFinishScreen(container) {
  container = container || trainerContainer();
  const s = trainerState;
  s.currentWord = null;
  s.isFlipped = false;
  s.undo = [];
  playSound('finish');
  // Every answer is stored by now; a record that could not be removed only
  // means the next opening of this session finishes it again. The learner
  // is told and can go on either way.
  let cleared = true;
  try {
    await clearSession(s.deckId, s.limit, s.mode);
  } catch (e) {
    cleared = false;
    console.error('showFinishScreen failed:', e);
  }
  if (trainerState !== s) return;
  const summary = await finishSummaryMarkup(s);
  if (trainerState !== s) return;
  releaseRecordingPlayer();
  container.innerHTML =
    '<div class="finished-box">' +
      '<h2>' + escapeHtml(__('page.trainer.session_finished')) + '</h2>' +
      '<p>' + escapeHtml(__('page.trainer.session_done_msg')) + '</p>' +
      summary +
      '<button class="session-btn finish-back">' + escapeHtml(__('page.trainer.back_to_overview')) + '</button>' +
      '<button class="session-btn finish-again">' + escapeHtml(__('page.trainer.again')) + '</button>' +
    '</div>';
  container.querySelector('.finish-back').addEventListener('click', () => navigate(''));
  container.querySelector('.finish-again').addEventListener('click', async () => {
    // A fresh session needs the finished record gone; try once more.
    if (!cleared) {
      try {
        await clearSession(s.deckId, s.limit, s.mode);
        cleared = true;
      } catch (e) {
        showSaveError('page.trainer.finish_save_failed');
        return;
      }
    }
    startSession(s.deckId, s.limit, s.mode);
  });
  if (!cleared) showSaveError('page.trainer.finish_save_failed');
}

// ---- The flashcard --------------------------------------------------------

function bookmarkMarkup(kind) {
  if (kind === 'save') {
    return '<button class="bookmark-btn" title="' + escapeAttr(__('page.trainer.save_to_list')) +
      '" onclick="addToCustomList(event)">\u2B50</button>';
  }
  if (kind === 'remove') {
    return '<button class="bookmark-btn remove-btn" title="' + escapeAttr(__('page.trainer.remove_from_list')) +
      '" onclick="removeFromCustomList(event)">\uD83D\uDDD1</button>';
  }
  return '';
}

function flashcardMarkup(state, view) {
  return progressMarkup(state) +
    '<div class="card-container">' +
      '<div id="flashcard" class="flashcard" onclick="flipCard(event)" tabindex="0" onkeydown="onCardKey(event)">' +
        undoButtonMarkup(state) +
        bookmarkMarkup(view.bookmark) +
        '<div class="card-label">' + view.labelHtml + '</div>' +
        '<div class="card-front">' + escapeHtml(view.front) + '</div>' +
        '<div class="card-back hidden" translate="no">' +
          (view.audioPath ? recordingBlockMarkup(view.audioPath, 'audio-container-back', null, null, view.ownPhrase) : '') +
          '<div class="card-back-text">' + view.backHtml + '</div>' +
          (view.audioPath ? '<div class="shadow-slot"></div>' : '') +
        '</div>' +
      '</div>' +
    '</div>' +
    '<div id="controls" class="controls hidden">' +
      '<button class="control-btn wrong" onclick="submitAnswer(false)">' + escapeHtml(__('page.trainer.wrong_btn')) + '</button>' +
      '<button class="control-btn right" onclick="submitAnswer(true)">' + escapeHtml(__('page.trainer.right_btn')) + '</button>' +
    '</div>' +
    keyHintsMarkup('page.trainer.keys_flash');
}

function bookmarkKind(deckId, phrase, customList) {
  const inList = customList.includes(phrase);
  if (!inList) return 'save';
  return deckId === CUSTOM_DECK_ID ? 'remove' : null;
}

// What a card needs before it can be drawn, fetched side by side: the verb
// table, whether its recording exists, and the custom list. An own phrase's
// recording comes from the host when it is played.
function cardNeeds(word, item) {
  const own = !!(item && item.own);
  return Promise.all([loadVerbs(), own || audioFileExists(recordingPath(word)), loadCustomList()]);
}

// The next flash card chosen and its needs on their way, so they can be
// fetched while the answer before it is being stored; null in writing mode.
function prepareNextCard(state) {
  if (state.mode === 'write') return null;
  const word = takePendingCard(state) || drawCard(state);
  return { state: state, word: word, needs: word === null ? null : cardNeeds(word, state.items[word]) };
}

async function renderTrainerView(container, prepared) {
  container = container || trainerContainer();
  const s = trainerState;
  if (!s) return;
  const ready = prepared && prepared.state === s ? prepared : null;
  const word = ready ? ready.word : (takePendingCard(s) || drawCard(s));
  if (word === null) return showFinishScreen(container);
  // Until the new card is drawn no card counts as current, so a key or
  // click in the meantime can't turn or answer the one still on screen;
  // the newest draw wins over one still loading.
  const draw = s.draw = (s.draw || 0) + 1;
  s.currentWord = null;
  s.isFlipped = false;

  const lang = getLang();
  const audioPath = recordingPath(word);
  const item = s.items[word];
  const own = !!(item && item.own);
  const [, hasAudio, list] = await (ready ? ready.needs : cardNeeds(word, item));
  if (trainerState !== s || s.draw !== draw) return;
  s.currentWord = word;
  s.isFlipped = false;
  releaseRecordingPlayer();
  container.innerHTML = flashcardMarkup(s, {
    labelHtml: cardLabelMarkup(item, lang),
    front: frontTextFor(item, lang),
    backHtml: highlightVerbs(word),
    audioPath: hasAudio ? audioPath : null,
    ownPhrase: own ? word : undefined,
    // An own phrase leaves the personal deck from the list of own phrases.
    bookmark: own ? null : bookmarkKind(s.deckId, word, Array.isArray(list) ? list : []),
  });
  const player = document.getElementById('tts-player');
  if (player) bindPlayButton(player);
  if (player && own) prepareOwnRecording(player);
  checkRecordingsAhead(s);
}

// An own phrase's recording is asked for while its card shows its front, so
// turning the card plays it at once; one that can't be made is marked so.
function prepareOwnRecording(player) {
  if (getRuntime() !== 'nativehost' || player._loading) return;
  player._loading = recordingSourceUrl(player);
  player._loading.catch(() => markRecordingUnavailable(player));
}

function flipCard(event) {
  const target = event && event.target;
  if (target && target.closest &&
    target.closest('.audio-container-back, .play-btn, .verb-highlight, .bookmark-btn')) return;
  const s = trainerState;
  if (!s || s.isFlipped || !s.currentWord || !trainerOnScreen()) return;
  if (!document.querySelector('#trainer-content #flashcard')) return;
  s.isFlipped = true;
  const back = document.querySelector('#flashcard .card-back');
  const controls = document.getElementById('controls');
  if (back) back.classList.remove('hidden');
  if (controls) controls.classList.remove('hidden');
  const player = document.getElementById('tts-player');
  if (player) playRecording(player, 1);
}

// ---- Answers and leaving --------------------------------------------------

// An answer that could not be stored is put back from its undo entry.
function putAnswerBack(state, entry) {
  state.items[entry.word] = Object.assign({}, entry.item);
  setSessionLists(state, entry.session);
}

// A visible note that the answer on screen wasn't stored; the card stays.
// `key` names another text for another failed save.
function showSaveError(key) {
  const container = trainerContainer();
  if (!container || !trainerOnScreen()) return;
  let note = container.querySelector('.save-error');
  if (!note) {
    note = document.createElement('div');
    note.className = 'save-error';
    note.setAttribute('role', 'alert');
    container.appendChild(note);
  }
  note.textContent = __(key || 'page.trainer.save_failed');
}

async function submitAnswer(correct) {
  const now = Date.now();
  if (_submitting || now - _lastSubmit < SUBMIT_WINDOW_MS) return;
  _submitting = true;
  _lastSubmit = now;
  try {
    const s = trainerState;
    if (!s || !s.isFlipped || !s.currentWord || !trainerOnScreen()) return;
    const word = s.currentWord;
    const undo = undoEntry(s, word);
    const { level, next } = applyAnswer(s, word, !!correct, Math.floor(now / 1000));
    playSound(correct ? 'correct' : 'wrong');
    const prepared = prepareNextCard(s);
    try {
      await storeAnswer(s, word, level, next, s.mode, !!correct);
    } catch (e) {
      // Nothing moves on an answer that wasn't stored: the card keeps
      // its level and the session its lists, so pressing again after
      // the disk has space stores the same answer, not one step more.
      putAnswerBack(s, undo);
      showSaveError();
      throw e;
    }
    recordAnswer(s, undo, { lvl: level, next }, !!correct);
    // The answer is stored; the next card comes before the streak badge.
    const drawn = trainerState === s ? showNextCard(trainerContainer(), prepared) : null;
    if (typeof updateStreak === 'function') updateStreak();
    await drawn;
  } catch (e) {
    console.error('submitAnswer failed:', e);
  } finally {
    _submitting = false;
  }
}

async function quitSession() {
  const ok = await showConfirmDialog(__('page.trainer.abort_confirm'));
  if (!ok) return;
  const s = trainerState;
  if (s) {
    Promise.resolve(clearSession(s.deckId, s.limit, s.mode)).catch(() => {});
  }
  trainerState = null;
  navigate('');
}

// ---- Verb popup -----------------------------------------------------------

function verbPopupMarkup(verb, lang) {
  const trans = (verb.translations && (verb.translations[lang] || verb.translations.en)) || '';
  let html = '<div class="vp-header">' +
    '<div class="vp-infin">' + escapeHtml(verb.infinitiv) + '</div>' +
    '<div class="vp-trans">' + escapeHtml(trans) + '</div>' +
  '</div>';
  for (const [tense, caption] of VERB_TENSES) {
    const forms = verb[tense];
    if (!forms) continue;
    html += '<table class="vp-table"><caption>' + escapeHtml(caption) + '</caption>';
    for (const [key, label] of VERB_PERSONS) {
      if (forms[key] === undefined || forms[key] === null) continue;
      html += '<tr><td class="vp-person">' + escapeHtml(label) + '</td>' +
        '<td class="vp-form">' + escapeHtml(forms[key]) + '</td></tr>';
    }
    html += '</table>';
  }
  return html + '<button class="vp-close" onclick="closeVerbPopup(event)" onkeydown="keepKeyOnButton(event)">\u00D7</button>';
}

function showVerbPopup(vi, event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const verb = verbData && verbData[vi];
  if (!verb) return;
  const overlay = document.createElement('div');
  overlay.className = 'verb-popup-overlay';
  overlay.setAttribute('onclick', 'closeVerbPopup(event)');
  overlay.innerHTML = '<div class="verb-popup" onclick="event.stopPropagation()">' +
    verbPopupMarkup(verb, getLang()) + '</div>';
  closeVerbPopup();
  document.body.appendChild(overlay);
  // The close button holds the focus as a click leaves it: Enter stays the
  // card's "right" until Tab brings the focus to the button.
  focusIntoDialog(overlay, null);
  focusAs(overlay.querySelector('.vp-close'), false);
}

function closeVerbPopup(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const open = document.querySelector('.verb-popup-overlay');
  if (!open) return;
  open.remove();
  focusOutOfDialog(open);
}

// ---- Custom list controls -------------------------------------------------

async function addToCustomList(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const s = trainerState;
  if (!s || !s.currentWord) return;
  const word = s.currentWord;
  try {
    const list = await loadCustomList();
    const arr = Array.isArray(list) ? list : [];
    if (arr.includes(word)) return;
    arr.push(word);
    await saveCustomList(arr);
    const btn = document.querySelector('#flashcard .bookmark-btn');
    if (btn && trainerState === s && s.currentWord === word) {
      // The star goes; the focus it held stays on the card, as it came.
      const card = document.getElementById('flashcard');
      if (document.activeElement === btn && card) {
        focusAs(card, reachedByKeyboard(btn));
      }
      btn.remove();
    }
  } catch (e) {
    console.error('addToCustomList failed:', e);
  }
}

// Takes the phrase off the list and out of the running session. It leaves
// the card list rather than joining the answered ones, so the progress line
// shrinks its total and never reads done == total while a card remains.
async function removeFromCustomList(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const s = trainerState;
  if (!s || !s.currentWord) return;
  const word = s.currentWord;
  try {
    const list = await loadCustomList();
    const arr = Array.isArray(list) ? list : [];
    const at = arr.indexOf(word);
    if (at < 0) return;
    arr.splice(at, 1);
    await saveCustomList(arr);
    s.sessionCards = s.sessionCards.filter((k) => k !== word);
    s.ignore = s.ignore.filter((k) => k !== word);
    delete s.items[word];
    // Earlier answers would bring the phrase back into the card list.
    s.undo = [];
    await saveSessionState();
    await showNextCard(trainerContainer());
  } catch (e) {
    console.error('removeFromCustomList failed:', e);
  }
}

// ============================================================================
// ---- Writing mode ---------------------------------------------------------
// The learner types the Portuguese phrase for the translation on the card.
// Each card is judged once. A right answer goes on by itself when its
// recording has played (half a second later when there is none); a wrong
// answer shows the phrase and waits for the next button or Enter. Progress
// goes to the writing-mode store only, and a missed card moves to the end of
// the card list, to be typed right later in the session.

// The eighteen marks that never count in a typed answer.
const WRITING_IGNORED_MARKS = /[.,!?;:()[\]{}"'«»\-_]/g;
const WRITING_COUNTDOWN_STEPS = 5;
const WRITING_COUNTDOWN_STEP_MS = 100;
const WRITING_START_REFUSED_MS = 500;
const WRITING_FOCUS_DELAY_MS = 50;
// A new writing card takes no answer this long: an Enter meant for the card
// before, pressed as this one came, must not judge a card nobody has read.
const WRITING_SETTLE_MS = SUBMIT_WINDOW_MS;

// The judged card on screen and what hangs on it: timers, the countdown's
// frame loop, the player and the page-wide Enter binding. All of it ends when
// the next card shows or the trainer is left (any route change).
let _writingCard = null;

// ---- Writing mode: pure helpers -------------------------------------------

// The comparison form of a text: NFC, lower case, the ignored marks removed,
// then outer whitespace trimmed. Inner whitespace, accents and the cedilla
// stay, so "Pequeno-almoço" matches "pequenoalmoço" but not "pequeno almoço".
function writingComparisonForm(text) {
  return String(text === null || text === undefined ? '' : text)
    .normalize('NFC')
    .toLowerCase()
    .replace(WRITING_IGNORED_MARKS, '')
    .trim();
}

function writingAnswerMatches(answer, phrase) {
  return writingComparisonForm(answer) === writingComparisonForm(phrase);
}

// "⏳ 1.3s": seconds left, one decimal, never below zero.
function writingCountdownText(seconds) {
  return '\u23F3 ' + Math.max(0, seconds).toFixed(1) + 's';
}

// The card list with the missed phrase taken from its place to the end.
function moveCardToEnd(cards, phrase) {
  return cards.filter((k) => k !== phrase).concat([phrase]);
}

// One remaining card, each with the same chance; `ignore` plays no part, so
// a card just missed may come again at once.
function drawWritingCard(state, random) {
  const remaining = remainingCards(state);
  if (remaining.length === 0) return null;
  const r = (random || Math.random)();
  return remaining[Math.min(remaining.length - 1, Math.floor(r * remaining.length))];
}

// ---- Writing mode: drawing ------------------------------------------------

function writingCardMarkup(state, word) {
  const lang = getLang();
  const placeholder = escapeAttr(__('page.trainer.write_placeholder'));
  return progressMarkup(state) +
    '<div class="card-container">' +
      '<div class="flashcard writing-card" data-settling onclick="focusWritingInput()">' +
        undoButtonMarkup(state) +
        '<div class="card-label">' + cardLabelMarkup(state.items[word], lang) + ' \u2192 PT</div>' +
        '<div class="card-front">' + escapeHtml(frontTextFor(state.items[word], lang)) + '</div>' +
        '<div class="write-area">' +
          '<input type="text" id="write-input" class="write-input" autocomplete="off" autocorrect="off"' +
            ' autocapitalize="off" spellcheck="false" placeholder="' + placeholder + '"' +
            ' onkeydown="if (event.key === \'Enter\') checkWritingAnswer(event)">' +
          '<button class="session-btn write-submit" onclick="checkWritingAnswer(event)">' +
            escapeHtml(__('page.trainer.check_btn')) + '</button>' +
        '</div>' +
        accentKeysMarkup() +
        '<div id="write-result" class="write-result"></div>' +
      '</div>' +
    '</div>' +
    keyHintsMarkup('page.trainer.keys_write');
}

function focusWritingInput() {
  const input = document.getElementById('write-input');
  if (input && !input.disabled) input.focus();
}

async function renderWritingView(container) {
  endWritingCard();
  container = container || trainerContainer();
  const s = trainerState;
  if (!s) return;
  const word = takePendingCard(s) || drawWritingCard(s);
  if (word === null) return showFinishScreen(container);
  s.currentWord = word;
  s.isFlipped = false;
  releaseRecordingPlayer();
  container.innerHTML = writingCardMarkup(s, word);
  const cardEl = container.querySelector('.writing-card');
  setTimeout(() => cardEl.removeAttribute('data-settling'), WRITING_SETTLE_MS);
  setTimeout(focusWritingInput, WRITING_FOCUS_DELAY_MS);
}

// ---- Writing mode: what hangs on a judged card -----------------------------

function beginWritingCard(state, word, result) {
  endWritingCard();
  _writingCard = { state, word, result, timers: [], frame: 0, player: null, onEnter: null, judgedBy: null };
  return _writingCard;
}

function endWritingCard() {
  const card = _writingCard;
  if (!card) return;
  _writingCard = null;
  card.timers.forEach((id) => clearTimeout(id));
  if (card.frame) cancelAnimationFrame(card.frame);
  if (card.onEnter) document.removeEventListener('keydown', card.onEnter);
  if (card.player) {
    try { card.player.pause(); } catch (e) { /* playback failures are ignored */ }
  }
}

// Leaving the trainer silences and releases the recording of the card left behind.
function leaveTrainerCard() {
  endWritingCard();
  releaseRecordingPlayer();
}

// A judged card stays current while it is the one on screen: same session,
// same phrase, its result area still in the page.
function isCurrentWritingCard(card) {
  return !!card && _writingCard === card && trainerState === card.state &&
    card.state.currentWord === card.word && !!card.result && card.result.isConnected;
}

function writingCardTimeout(card, fn, ms) {
  card.timers.push(setTimeout(fn, ms));
}

// Goes on to the next card, once, and only while the judged card is the one
// on screen.
function nextWritingCard(card) {
  if (!isCurrentWritingCard(card)) return;
  renderWritingView(trainerContainer());
}

// The next button.
function goToNextWritingCard() {
  nextWritingCard(_writingCard);
}

// Guarded: the recordings generator loads this file without a window.
if (typeof window !== 'undefined') window.addEventListener('hashchange', () => leaveTrainerCard());

// ---- Writing mode: recording and countdown ---------------------------------

// Puts the recording block right before the result area, with its source
// fetched in advance. Resolves to the player, or null when the phrase has no
// recording, it can't be fetched, or the card has gone meanwhile.
async function addWritingRecording(card, result) {
  const item = card.state.items[card.word];
  const ownPhrase = item && item.own ? card.word : undefined;
  const path = recordingPath(card.word);
  if (ownPhrase === undefined && !(await audioFileExists(path))) return null;
  let url;
  try {
    url = ownPhrase === undefined ? await mediaUrl(path) : await ownPhraseRecordingUrl(ownPhrase);
  } catch (e) {
    // An own phrase without a recording says so where its buttons would be.
    if (ownPhrase !== undefined && isCurrentWritingCard(card)) {
      result.insertAdjacentHTML('beforebegin', recordingBlockMarkup(path, 'audio-container-write', null, null, ownPhrase));
      markRecordingUnavailable(document.getElementById('tts-player'));
    }
    return null;
  }
  if (!isCurrentWritingCard(card)) {
    URL.revokeObjectURL(url);
    return null;
  }
  if (_recordingUrl && _recordingUrl !== url) URL.revokeObjectURL(_recordingUrl);
  _recordingUrl = url;
  result.insertAdjacentHTML('beforebegin',
    recordingBlockMarkup(path, 'audio-container-write', PAUSE_SYMBOL, 'auto', ownPhrase));
  const player = document.getElementById('tts-player');
  player.setAttribute('src', url);
  bindPlayButton(player);
  card.player = player;
  return player;
}

// Resolves to true when playback started, false when the player refused.
function startWritingPlayer(player) {
  player.playbackRate = 1;
  try {
    return Promise.resolve(player.play()).then(() => true, () => false);
  } catch (e) {
    return Promise.resolve(false);
  }
}

// From the start of playback, the time left to the end of the recording,
// redrawn with every display frame while it plays; at its end, the next card.
function runRecordingCountdown(card, player, countdown) {
  let started = false;
  // Until the recording's length is known there is nothing to count down;
  // the loop keeps looking while the player plays.
  const frame = () => {
    card.frame = 0;
    if (!isCurrentWritingCard(card)) return;
    const length = player.duration;
    let left = Infinity;
    if (Number.isFinite(length)) {
      left = Math.max(0, length - (player.currentTime || 0));
      countdown.textContent = writingCountdownText(left);
      started = true;
    }
    if (player.paused || player.ended || left <= 0) return;
    card.frame = requestAnimationFrame(frame);
  };
  // A card held for recording waits for the next button instead.
  const begin = () => {
    if (!isCurrentWritingCard(card) || player.paused || card.held) return;
    if (!started && Number.isFinite(player.duration)) {
      countdown.textContent = writingCountdownText(player.duration);
      started = true;
    }
    if (!card.frame) card.frame = requestAnimationFrame(frame);
  };
  player.addEventListener('play', begin);
  player.addEventListener('playing', begin);
  player.addEventListener('ended', () => {
    if (!isCurrentWritingCard(card) || card.held) return;
    countdown.textContent = '';
    nextWritingCard(card);
  });
  return begin;
}

// Without a recording: 0.5 s in five steps of 0.1 s, then the next card.
function runHalfSecondCountdown(card, countdown) {
  let step = 0;
  const tick = () => {
    if (!isCurrentWritingCard(card)) return;
    step++;
    if (step < WRITING_COUNTDOWN_STEPS) {
      countdown.textContent = writingCountdownText((WRITING_COUNTDOWN_STEPS - step) / 10);
      writingCardTimeout(card, tick, WRITING_COUNTDOWN_STEP_MS);
      return;
    }
    countdown.textContent = '';
    nextWritingCard(card);
  };
  writingCardTimeout(card, tick, WRITING_COUNTDOWN_STEP_MS);
}

// ---- Writing mode: judging ------------------------------------------------

// Level and due time by the answer rule into the item and the writing-mode
// store, then the session record, then the streak.
// When the store fails the session is put back as it was before the check
// (`undo`) and the learner is told; the card stays as it is.
async function storeWritingAnswer(state, word, correct, undo) {
  const { level, next } = scoreAnswer(state.items, word, correct, nowSeconds());
  try {
    await storeAnswer(state, word, level, next, 'write', correct);
  } catch (e) {
    if (undo) putAnswerBack(state, undo);
    showSaveError();
    throw e;
  }
  if (undo) {
    recordAnswer(state, undo, { lvl: level, next }, correct);
    showUndoButton(state);
  }
  if (typeof updateStreak === 'function') await updateStreak();
}

async function checkWritingAnswer(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  if (event && event.preventDefault) event.preventDefault();
  const s = trainerState;
  const input = document.getElementById('write-input');
  const result = document.getElementById('write-result');
  if (!s || !s.currentWord || !input || !result) return;
  if (result.childElementCount > 0) return;
  // A held key's repeats never answer, nor does anything in the card's first moment.
  if (event && event.repeat) return;
  if (input.closest('[data-settling]')) return;

  const card = beginWritingCard(s, s.currentWord, result);
  card.judgedBy = event || null;
  card.undo = undoEntry(s, card.word);
  card.storing = true;
  disableAccentKeys();
  try {
    if (writingAnswerMatches(input.value, card.word)) await acceptWritingAnswer(card, input, result);
    else await rejectWritingAnswer(card, input, result);
  } catch (e) {
    console.error('checkWritingAnswer failed:', e);
  } finally {
    card.storing = false;
  }
}

async function acceptWritingAnswer(card, input, result) {
  const s = card.state;
  result.innerHTML = '<div class="write-correct">' + escapeHtml(__('page.trainer.write_correct')) + '</div>';
  playSound('correct');
  input.disabled = true;
  input.classList.add('write-input-disabled', 'write-input-correct');
  s.history.push(card.word);
  await storeWritingAnswer(s, card.word, true, card.undo);
  if (!isCurrentWritingCard(card)) return;

  result.insertAdjacentHTML('afterend', '<div class="write-countdown"></div>');
  const countdown = result.nextElementSibling;
  const player = await addWritingRecording(card, result);
  if (!isCurrentWritingCard(card)) return;
  if (!player) {
    runHalfSecondCountdown(card, countdown);
    return;
  }
  const begin = runRecordingCountdown(card, player, countdown);
  if (await startWritingPlayer(player)) begin();
  else writingCardTimeout(card, () => nextWritingCard(card), WRITING_START_REFUSED_MS);
}

async function rejectWritingAnswer(card, input, result) {
  const s = card.state;
  result.innerHTML = '<div class="write-wrong">' + escapeHtml(__('page.trainer.write_wrong')) +
    ' <b>' + escapeHtml(card.word) + '</b></div>' + answerDiffMarkup(input.value, card.word);
  playSound('wrong');
  playRecordingAfterMiss(card, result);
  input.disabled = true;
  input.classList.add('write-input-disabled');
  const submit = document.querySelector('.writing-card .write-submit');
  if (submit) submit.remove();
  s.sessionCards = moveCardToEnd(s.sessionCards, card.word);
  await storeWritingAnswer(s, card.word, false, card.undo);
  if (!isCurrentWritingCard(card)) return;

  showWritingNextButton(card);
}

// The next button after the result, with Enter bound to it.
function showWritingNextButton(card) {
  card.result.insertAdjacentHTML('afterend', '<button class="session-btn write-next" onclick="goToNextWritingCard()">' +
    escapeHtml(__('page.trainer.write_next')) + '</button>');
  bindWritingEnter(card);
}

// The missed phrase's recording plays without holding anything up; its play
// button turns back to ▶ when it has played.
async function playRecordingAfterMiss(card, result) {
  const player = await addWritingRecording(card, result);
  if (!player) return;
  player.addEventListener('ended', () => {
    const btn = document.getElementById('play-btn');
    if (btn) btn.textContent = PLAY_SYMBOL;
  });
  await startWritingPlayer(player);
}

// While a wrong answer shows, Enter anywhere acts as the next button. The
// key press that gave the answer and a held key's repeats don't count.
function bindWritingEnter(card) {
  card.onEnter = (event) => {
    if (event.key !== 'Enter' || event.repeat || event === card.judgedBy) return;
    event.preventDefault();
    nextWritingCard(card);
  };
  document.addEventListener('keydown', card.onEnter);
}

// ============================================================================
// ---- Practice aids ---------------------------------------------------------
// What a session gives back beyond the answer itself: the typed answer set
// letter by letter against the phrase, the accent keys under the writing
// field, taking answers back one by one, the finish summary, the stored
// sessions offered on the mode screen, and the key line under the card.

const ACCENT_LETTERS = ['ã', 'á', 'à', 'â', 'ç', 'é', 'ê', 'í', 'ó', 'ô', 'õ', 'ú'];
// The marks of the answer comparison, as its legend names them.
const DIFF_KINDS = ['wrong', 'extra', 'missing'];
const WRITING_IGNORED_MARK = /^[.,!?;:()[\]{}"'«»\-_]$/;

// ---- Practice aids: pure helpers --------------------------------------------

// The text's characters (NFC), each with the key it has in the comparison
// form, or null where the comparison drops it (an ignored mark, outer
// whitespace). The keys joined are writingComparisonForm(text); should they
// ever not be, the comparison form itself stands in, letter for letter.
function comparisonUnits(text) {
  const units = Array.from(String(text === null || text === undefined ? '' : text).normalize('NFC'))
    .map((ch) => {
      const key = ch.toLowerCase();
      return { ch, key: WRITING_IGNORED_MARK.test(key) ? null : key };
    });
  for (const side of [units, units.slice().reverse()]) {
    for (const u of side) {
      if (u.key === null) continue;
      if (u.key.trim() !== '') break;
      u.key = null;
    }
  }
  const form = writingComparisonForm(text);
  if (units.filter((u) => u.key !== null).map((u) => u.key).join('') === form) return units;
  return Array.from(form).map((ch) => ({ ch, key: ch }));
}

// The cheapest edit from `typed` to `right` (arrays of keys), as one step per
// position: 'same', 'wrong' (a letter in place of another), 'extra' (typed,
// not in the phrase) or 'missing' (in the phrase, not typed).
function alignKeys(typed, right) {
  const n = typed.length, m = right.length;
  const cost = [];
  for (let i = 0; i <= n; i++) {
    cost.push(new Array(m + 1).fill(0));
    cost[i][0] = i;
  }
  for (let j = 0; j <= m; j++) cost[0][j] = j;
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const sub = cost[i - 1][j - 1] + (typed[i - 1] === right[j - 1] ? 0 : 1);
      cost[i][j] = Math.min(sub, cost[i - 1][j] + 1, cost[i][j - 1] + 1);
    }
  }
  const steps = [];
  let i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && cost[i][j] === cost[i - 1][j - 1] + (typed[i - 1] === right[j - 1] ? 0 : 1)) {
      steps.push(typed[i - 1] === right[j - 1] ? 'same' : 'wrong');
      i--; j--;
    } else if (i > 0 && cost[i][j] === cost[i - 1][j] + 1) {
      steps.push('extra');
      i--;
    } else {
      steps.push('missing');
      j--;
    }
  }
  return steps.reverse();
}

function withoutAccents(text) {
  return text.normalize('NFD').replace(/\p{M}/gu, '').normalize('NFC');
}

// Words of a text's comparison units: the runs between whitespace, each with
// the positions of its units and of those that count (a run of ignored marks
// alone is no word). Whitespace itself belongs to no word and is never marked.
function comparisonWords(units) {
  const words = [];
  let cur = null;
  units.forEach((u, i) => {
    if (/\s/.test(u.ch)) {
      cur = null;
      return;
    }
    if (!cur) {
      cur = { units: [], keyed: [] };
      words.push(cur);
    }
    cur.units.push(i);
    if (u.key !== null) cur.keyed.push(i);
  });
  return words.filter((w) => w.keyed.length > 0);
}

// Letters to change, add or drop to turn one word into the other, two
// neighbours typed the wrong way round counting as one.
function letterDistance(a, b) {
  const d = [];
  for (let i = 0; i <= a.length; i++) {
    d.push(new Array(b.length + 1).fill(0));
    d[i][0] = i;
  }
  for (let j = 0; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

// What setting typed letters against the phrase's costs when they are taken
// as the same word: 0 when equal, below 1 when nearly the same (only the
// accents differ, or one letter in three at most and never more than two),
// else null: such words are marked whole.
function nearWordCost(typed, right) {
  const a = typed.join(''), b = right.join('');
  if (a === b) return 0;
  const distance = letterDistance(typed, right);
  const longest = Math.max(typed.length, right.length);
  const near = withoutAccents(a) === withoutAccents(b) || (distance <= 2 && distance * 3 <= longest);
  return near ? distance / (longest + 1) : null;
}

const WORD_EXTRA_COST = 1;
const WORD_OTHER_COST = 1.25; // below an extra and a missing word together
const WORD_JOIN_COST = 0.4; // two words typed as one, or one typed as two

// The cheapest way to set the typed words against the phrase's (each word an
// array of letter keys): steps of
// 'pair' (the same or nearly the same word; two words may pair with one when
// only the space between differs), 'other' (a wholly different word in its
// place), 'extra' and 'missing', each with the word positions it covers.
function alignWords(typedWords, rightWords) {
  const n = typedWords.length, m = rightWords.length;
  const cost = [], back = [];
  for (let i = 0; i <= n; i++) {
    cost.push(new Array(m + 1).fill(Infinity));
    back.push(new Array(m + 1).fill(null));
  }
  cost[0][0] = 0;
  const joined = (words, from, to) => words.slice(from, to).flat();
  // On a tie a word left over counts as extra or missing at the end rather
  // than at the start, so the words are paired from the left.
  const offer = (i, j, di, dj, kind, c) => {
    if (i - di < 0 || j - dj < 0 || c === null) return;
    const total = cost[i - di][j - dj] + c;
    const leftOver = kind === 'extra' || kind === 'missing';
    if (total < cost[i][j] || (leftOver && total === cost[i][j])) {
      cost[i][j] = total;
      back[i][j] = { di, dj, kind };
    }
  };
  for (let i = 0; i <= n; i++) {
    for (let j = 0; j <= m; j++) {
      if (i === 0 && j === 0) continue;
      if (i > 0 && j > 0) {
        const c = nearWordCost(typedWords[i - 1], rightWords[j - 1]);
        offer(i, j, 1, 1, c === null ? 'other' : 'pair', c === null ? WORD_OTHER_COST : c);
      }
      if (i > 1 && j > 0) {
        const c = nearWordCost(joined(typedWords, i - 2, i), rightWords[j - 1]);
        offer(i, j, 2, 1, 'pair', c === null ? null : c + WORD_JOIN_COST);
      }
      if (i > 0 && j > 1) {
        const c = nearWordCost(typedWords[i - 1], joined(rightWords, j - 2, j));
        offer(i, j, 1, 2, 'pair', c === null ? null : c + WORD_JOIN_COST);
      }
      offer(i, j, 1, 0, 'extra', WORD_EXTRA_COST);
      offer(i, j, 0, 1, 'missing', WORD_EXTRA_COST);
    }
  }
  const steps = [];
  for (let i = n, j = m; i > 0 || j > 0;) {
    const b = back[i][j];
    steps.push({ kind: b.kind, typed: range(i - b.di, i), right: range(j - b.dj, j) });
    i -= b.di;
    j -= b.dj;
  }
  return steps.reverse();
}

function range(from, to) {
  const out = [];
  for (let k = from; k < to; k++) out.push(k);
  return out;
}

// Marks a whole word: from its first to its last counted character, so one
// mark covers it, ignored marks inside included.
function markWholeWord(units, word, op) {
  const first = word.keyed[0], last = word.keyed[word.keyed.length - 1];
  for (const i of word.units) if (i >= first && i <= last) units[i].op = op;
}

// Letter by letter inside words taken as the same: positions into the units.
function markLetters(typedUnits, rightUnits, typedAt, rightAt) {
  let i = 0, j = 0;
  const steps = alignKeys(typedAt.map((k) => typedUnits[k].key), rightAt.map((k) => rightUnits[k].key));
  for (const step of steps) {
    if (step === 'missing') rightUnits[rightAt[j++]].op = step;
    else if (step === 'extra') typedUnits[typedAt[i++]].op = step;
    else {
      typedUnits[typedAt[i++]].op = step;
      rightUnits[rightAt[j++]].op = step;
    }
  }
}

// The typed answer against the phrase, word by word first: a word missing,
// typed too many or wholly different is marked whole; inside a word that is
// nearly right the letters are marked. Each side's characters come with how
// they compare ('same', 'wrong', 'extra', 'missing', or null where nothing is
// marked: ignored characters, spaces), and whether only the accents or only
// the spaces differ.
function answerDiff(answer, phrase) {
  const typed = comparisonUnits(answer);
  const right = comparisonUnits(phrase);
  const typedWords = comparisonWords(typed);
  const rightWords = comparisonWords(right);
  const keysOf = (units) => (word) => word.keyed.map((i) => units[i].key);
  const steps = alignWords(typedWords.map(keysOf(typed)), rightWords.map(keysOf(right)));
  for (const step of steps) {
    const tw = step.typed.map((k) => typedWords[k]);
    const rw = step.right.map((k) => rightWords[k]);
    if (step.kind === 'pair') {
      markLetters(typed, right, tw.flatMap((w) => w.keyed), rw.flatMap((w) => w.keyed));
    } else {
      const op = step.kind === 'other' ? 'wrong' : step.kind;
      tw.forEach((w) => markWholeWord(typed, w, op));
      rw.forEach((w) => markWholeWord(right, w, op));
    }
  }
  const at = (units) => units.map((u) => ({ ch: u.ch, op: u.op || null }));
  const formA = writingComparisonForm(answer), formB = writingComparisonForm(phrase);
  const noSpaces = (text) => text.replace(/\s+/g, '');
  return {
    typed: at(typed),
    right: at(right),
    accentsOnly: formA !== formB && withoutAccents(formA) === withoutAccents(formB),
    spacesOnly: formA !== formB && noSpaces(formA) === noSpaces(formB),
  };
}

// Marked characters as markup: a run of one kind of difference in one <mark>.
function diffRowMarkup(units) {
  let html = '';
  let open = null;
  for (const u of units) {
    const kind = u.op && u.op !== 'same' ? u.op : null;
    if (kind !== open) {
      if (open) html += '</mark>';
      if (kind) html += '<mark class="diff-' + kind + '">';
      open = kind;
    }
    html += escapeHtml(u.ch);
  }
  return open ? html + '</mark>' : html;
}

// The session's score for the finish box: cards right at the first try (of
// the answers given since the session was opened) and the phrases missed.
function sessionSummary(state) {
  const missed = (state.missed || []).filter((k) => hasOwn(state.items, k));
  const firstTry = state.sessionCards.filter((k) => state.history.includes(k) && !missed.includes(k)).length;
  return { firstTry, total: state.sessionCards.length, missed };
}

// Stored records of one deck that can be continued, from the app data file's
// keys fv_session:<deck>:<count>:<mode>; progress as the trainer would show it.
function waitingSessionsFrom(sessions, deckData) {
  const items = deckData.items || {};
  return sessions
    .filter((w) => w.limit > 0 && w.record && Array.isArray(w.record.cardIds))
    .map((w) => {
      const chosen = chooseSessionCards([], items, w.limit, w.record);
      const p = sessionProgress(chosen);
      return { limit: w.limit, mode: w.mode, done: p.done, total: p.total };
    })
    .sort((x, y) => (x.mode === y.mode ? x.limit - y.limit : (x.mode === 'flash' ? -1 : 1)));
}


// ---- Practice aids: drawing -------------------------------------------------

function answerDiffMarkup(answer, phrase) {
  const d = answerDiff(answer, phrase);
  return '<div class="answer-diff">' +
    '<div class="answer-diff-row answer-diff-typed"><span class="answer-diff-label">' +
      escapeHtml(__('page.trainer.diff_typed')) + '</span><span class="answer-diff-text">' +
      diffRowMarkup(d.typed) + '</span></div>' +
    '<div class="answer-diff-row answer-diff-right"><span class="answer-diff-label">' +
      escapeHtml(__('page.trainer.diff_right')) + '</span><span class="answer-diff-text">' +
      diffRowMarkup(d.right) + '</span></div>' +
    (d.accentsOnly ? '<div class="answer-diff-accents">' + escapeHtml(__('page.trainer.accents_only')) + '</div>' : '') +
    (d.spacesOnly ? '<div class="answer-diff-accents">' + escapeHtml(__('page.trainer.spaces_only')) + '</div>' : '') +
    '<div class="answer-diff-legend">' + DIFF_KINDS.map((kind) =>
    '<mark class="diff-' + kind + '">' + escapeHtml(__('page.trainer.diff_legend_' + kind)) + '</mark>').join(' ') +
    '</div>' +
  '</div>';
}

// Enter and Space on these buttons, reached with the keyboard, press them;
// the page-wide card keys stay out. After a click the keys are the card's.
function keepKeyOnButton(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const el = event.currentTarget || event.target;
  if (reachedByKeyboard(el)) event.stopPropagation();
  else event.preventDefault();
}

// The accent keys under a text field: the writing card's answer, or `target`.
function accentKeysMarkup(target) {
  const field = target ? ', \'' + target + '\'' : '';
  return '<div class="accent-keys">' + ACCENT_LETTERS.map((l) =>
    '<button type="button" class="accent-key" onmousedown="event.preventDefault()"' +
    ' onkeydown="keepKeyOnButton(event)" onclick="insertAccent(event, \'' + l + '\'' + field + ')">' + l + '</button>'
  ).join('') + '</div>';
}

function undoButtonMarkup(state) {
  if (!state || !state.undo || state.undo.length === 0) return '';
  return '<button type="button" class="undo-btn" title="' + escapeAttr(__('page.trainer.undo_hint')) +
    '" onclick="undoLastAnswer(event)" onkeydown="keepKeyOnButton(event)">\u21B6 ' +
    escapeHtml(__('page.trainer.undo')) + '</button>';
}

function keyHintsMarkup(key) {
  return '<div class="key-hints">' + escapeHtml(__(key)) + '</div>';
}

async function finishSummaryMarkup(state) {
  const sum = sessionSummary(state);
  const lang = getLang();
  _summaryRecordings = [];
  let rows = '';
  for (const phrase of sum.missed) {
    const path = recordingPath(phrase);
    let play = '';
    if (await audioFileExists(path)) {
      _summaryRecordings.push(path);
      play = '<button type="button" class="play-btn summary-play" onkeydown="keepKeyOnButton(event)"' +
        ' onclick="playSummaryRecording(event, ' + (_summaryRecordings.length - 1) + ')">' + PLAY_SYMBOL + '</button>';
    }
    rows += '<li class="finish-missed-item">' +
      '<span class="finish-missed-text"><span class="finish-missed-phrase" translate="no">' + escapeHtml(phrase) + '</span>' +
      '<span class="finish-missed-translation">' + escapeHtml(frontTextFor(state.items[phrase], lang)) + '</span></span>' +
      play + '</li>';
  }
  return '<div class="finish-summary">' +
    '<p class="finish-first-try">' + escapeHtml(fillText(__('page.trainer.summary_first_try'),
    { count: sum.firstTry, total: sum.total })) + '</p>' +
    (rows ? '<p class="finish-missed-title">' + escapeHtml(__('page.trainer.summary_missed')) + '</p>' +
      '<ul class="finish-missed">' + rows + '</ul>' +
      (_summaryRecordings.length ? '<audio id="summary-player" preload="none"></audio>' : '') : '') +
  '</div>';
}

function addResumeButtons(box, deckId, waiting) {
  if (!box) return;
  const wrap = document.createElement('div');
  wrap.className = 'resume-list';
  wrap.innerHTML = waiting.map((w, i) =>
    '<button type="button" class="resume-btn" data-resume="' + i + '">' +
      '<span class="resume-title">' + escapeHtml(__('page.trainer.resume')) + '</span>' +
      '<span class="resume-detail">' +
        escapeHtml(w.mode === 'write' ? __('page.trainer.mode_write') : __('page.trainer.mode_flash')) +
        ' \u00B7 ' + w.done + ' / ' + w.total + '</span>' +
    '</button>').join('');
  box.appendChild(wrap);
  wrap.querySelectorAll('.resume-btn').forEach((btn, i) => {
    btn.addEventListener('click', () => startSession(deckId, waiting[i].limit, waiting[i].mode));
  });
}

// ---- Practice aids: handlers ------------------------------------------------

// Paths of the recordings on the finish box's play buttons.
let _summaryRecordings = [];

function playSummaryRecording(event, index) {
  if (event && event.stopPropagation) event.stopPropagation();
  const player = document.getElementById('summary-player');
  const path = _summaryRecordings[index];
  if (!player || !path) return;
  const buttons = document.querySelectorAll('.summary-play');
  if (player.dataset.src === path && !player.paused) {
    player.pause();
    buttons.forEach((b) => { b.textContent = PLAY_SYMBOL; });
    return;
  }
  if (player.dataset.src !== path) {
    player.pause();
    player.removeAttribute('src');
    player._loading = null;
    player.dataset.src = path;
  }
  buttons.forEach((b, i) => { b.textContent = i === index ? PAUSE_SYMBOL : PLAY_SYMBOL; });
  player.onended = () => buttons.forEach((b) => { b.textContent = PLAY_SYMBOL; });
  playRecording(player, 1);
}

async function loadWaitingSessions(deckId, deckData) {
  try {
    return waitingSessionsFrom(await loadDeckSessions(deckId), deckData);
  } catch (e) {
    return [];
  }
}

function insertAccent(event, letter, target) {
  if (event && event.stopPropagation) event.stopPropagation();
  const input = document.getElementById(target || 'write-input');
  if (!input || input.disabled) return;
  const start = input.selectionStart === null ? input.value.length : input.selectionStart;
  const end = input.selectionEnd === null ? start : input.selectionEnd;
  input.setRangeText(letter, start, end, 'end');
  input.focus();
}

function disableAccentKeys() {
  document.querySelectorAll('#trainer-content .accent-key').forEach((b) => { b.disabled = true; });
}

function onVerbMarkKey(event, vi) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  // A mark that kept the focus after a click leaves the keys to the card.
  if (!reachedByKeyboard(event.currentTarget || event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  showVerbPopup(vi, event);
}

// What an answer changes, as it was before: the stored record (null when
// there was none), the phrase's item, the session record and the missed list.
function undoEntry(state, word) {
  return {
    word,
    record: hasOwn(state.stored, word) ? Object.assign({}, state.stored[word]) : null,
    item: Object.assign({}, state.items[word]),
    session: sessionRecord(state),
    missed: (state.missed || []).slice(),
  };
}

// An answer that reached the store: its record is what is stored now, and it
// can be taken back.
function recordAnswer(state, entry, record, correct) {
  if (!state.stored) state.stored = {};
  state.stored[entry.word] = Object.assign({}, record);
  if (!correct && !state.missed.includes(entry.word)) state.missed.push(entry.word);
  rememberMisses(state);
  state.undo.push(entry);
}

// The phrases missed in each session of this run, by session key, so the
// finish summary still knows them after the session was left and continued.
// The session record has no place for them; a continued session also counts
// the misses its `ignore` list still holds.
const _sessionMisses = new Map();

function rememberMisses(state) {
  _sessionMisses.set(getSessionKey(state.deckId, state.limit, state.mode), state.missed.slice());
}

function resumedMisses(deckId, limit, mode, record) {
  const key = getSessionKey(deckId, limit, mode);
  if (!record || !Array.isArray(record.cardIds)) {
    _sessionMisses.delete(key);
    return [];
  }
  const missed = (_sessionMisses.get(key) || []).slice();
  for (const k of Array.isArray(record.ignore) ? record.ignore : []) if (!missed.includes(k)) missed.push(k);
  return missed;
}

function takePendingCard(state) {
  const word = state.pendingCard;
  state.pendingCard = null;
  return word && remainingCards(state).includes(word) ? word : null;
}

function showUndoButton(state) {
  const card = document.querySelector('#trainer-content .flashcard');
  if (!card || trainerState !== state || card.querySelector('.undo-btn')) return;
  card.insertAdjacentHTML('afterbegin', undoButtonMarkup(state));
}

let _undoing = false;

// Takes the session's last answer back: the stored record and the session
// record return to what they were (one queued store operation), and the card
// comes back front up. The streak stays as it is.
async function undoLastAnswer(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  const s = trainerState;
  if (!s || !s.undo || s.undo.length === 0 || _undoing || _submitting || !trainerOnScreen()) return false;
  if (_writingCard && _writingCard.storing) return false;
  _undoing = true;
  _submitting = true;
  const entry = s.undo.pop();
  try {
    await restoreAnswer(entry.word, entry.record, s.mode, s.deckId, s.limit, entry.session);
    await takeBackReview({ deck: s.deckId, phrase: entry.word, mode: s.mode });
    if (trainerState !== s) return false;
    setSessionLists(s, entry.session);
    s.missed = entry.missed.slice();
    rememberMisses(s);
    s.items[entry.word] = Object.assign({}, entry.item);
    if (entry.record) s.stored[entry.word] = Object.assign({}, entry.record);
    else delete s.stored[entry.word];
    s.pendingCard = entry.word;
    endWritingCard();
    await showNextCard(trainerContainer());
    return true;
  } catch (e) {
    s.undo.push(entry);
    console.error('undoLastAnswer failed:', e);
    return false;
  } finally {
    _submitting = false;
    _undoing = false;
  }
}

// Ctrl+Z takes an answer back, except while typing in a field or while a
// dialog or popup is open over the card.
function onUndoKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
  if (event.key !== 'z' && event.key !== 'Z') return;
  const el = document.activeElement;
  const typing = el && !el.disabled && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
  if (typing) return;
  if (!trainerState || !trainerOnScreen()) return;
  if (document.querySelector('.confirm-overlay:not(.hidden), .verb-popup-overlay, .deck-info-overlay')) return;
  event.preventDefault();
  undoLastAnswer();
}

// Enter on the card reached with Tab turns it; once it is turned, Enter is
// the page-wide "right" again.
function onCardKey(event) {
  if (event.key !== 'Enter' || event.target !== event.currentTarget) return;
  const s = trainerState;
  if (!s || s.isFlipped) return;
  event.preventDefault();
  event.stopPropagation();
  flipCard({ target: event.currentTarget, currentTarget: event.currentTarget });
}

// True when the focused control was reached with the keyboard; a control
// that holds the focus after a pointer click does not count.
function reachedByKeyboard(el) {
  return focusCameByKeyboard(el);
}

// A trainer button reached with Tab takes Enter and Space itself, so "Wrong"
// answers wrong and "Abort" aborts. A button that only kept the focus after
// a click takes neither: the keys go on to the card (turn, answer right), and
// the button is not pressed again.
function keepKeysOnFocusedControl(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const el = event.target;
  if (!el || !el.matches || !el.closest('#page-trainer') || !el.matches('button, [role="button"]')) return;
  if (reachedByKeyboard(el)) event.stopPropagation();
  else event.preventDefault();
}

// ============================================================================
// ---- Speaking it back -------------------------------------------------------
// On a card whose recording shows, the learner records their own try from the
// microphone and sees it beside the recording: both pitch lines (semitones
// around each speaker's own median, voiced parts only) and both loudness
// envelopes, lined up on the first voiced sound. The take lives in memory
// only, for as long as its card is on screen. Pitch is found by YIN in a
// worker made from this script's own functions, so drawing never waits on it.

const SHADOW_MAX_MS = 8000;
const SHADOW_SILENCE_MS = 1200;
// A level (dB of full scale) above which the microphone hears speech.
const SHADOW_SPEECH_DB = -40;
const SHADOW_METER_FLOOR_DB = -60;
const SHADOW_ANALYSIS = {
  rate: 8000,      // analysis rate the signal is brought down to (about)
  frameMs: 40,     // two periods of the lowest pitch looked for
  hopMs: 10,
  minHz: 70,
  maxHz: 500,
  threshold: 0.25, // YIN's absolute threshold on the normalised difference
  minRms: 0.01,    // quieter frames are unvoiced whatever their shape
};
const SHADOW_VIEW = { width: 440, pitchHeight: 120, loudHeight: 44, minSpan: 6 };
// Farther than this from the speaker's median a reading is taken for an
// octave error or a squeak, not for intonation.
const SHADOW_MAX_SEMITONES = 12;
const RECORD_SYMBOL = '\uD83C\uDF99';
const STOP_SYMBOL = '\u25A0';

// The microphone as far as this run knows: 'unasked', 'granted', 'refused'
// or 'absent'. Asked once a run, in the page's own words.
let _micState = 'unasked';
// The take being recorded, the finished take of the card on screen, the
// model's analyses by recording path and the source playing the take.
let _shadowTake = null;
let _shadowMine = null;
const _modelAnalyses = new Map();
let _mineSource = null;
let _shadowWorker = null;
let _shadowJobs = 0;
const _shadowPending = new Map();
let _captureModuleUrl = null;

// ---- Speaking it back: pure helpers ----------------------------------------

// The fundamental frequency of one frame by YIN (cumulative mean normalised
// difference, absolute threshold, parabolic refinement), or 0 when the frame
// is unvoiced: too quiet, or no period clear enough.
function yinPitch(frame, sampleRate, opts) {
  const o = opts || SHADOW_ANALYSIS;
  const n = frame.length;
  let energy = 0;
  for (let i = 0; i < n; i++) energy += frame[i] * frame[i];
  if (Math.sqrt(energy / n) < o.minRms) return 0;
  const maxLag = Math.min(Math.floor(sampleRate / o.minHz), Math.floor(n / 2));
  const minLag = Math.max(2, Math.floor(sampleRate / o.maxHz));
  const width = n - maxLag;
  const norm = new Float64Array(maxLag + 1);
  norm[0] = 1;
  let running = 0;
  for (let lag = 1; lag <= maxLag; lag++) {
    let sum = 0;
    for (let i = 0; i < width; i++) {
      const d = frame[i] - frame[i + lag];
      sum += d * d;
    }
    running += sum;
    norm[lag] = running > 0 ? sum * lag / running : 1;
  }
  let lag = -1;
  for (let t = minLag; t <= maxLag; t++) {
    if (norm[t] < o.threshold) {
      while (t + 1 <= maxLag && norm[t + 1] < norm[t]) t++;
      lag = t;
      break;
    }
  }
  if (lag < 0) return 0;
  if (lag >= maxLag) return sampleRate / lag;
  const a = norm[lag - 1], b = norm[lag], c = norm[lag + 1];
  const bend = a + c - 2 * b;
  const exact = bend > 0 ? lag + (a - c) / (2 * bend) : lag;
  return sampleRate / exact;
}

// A voice analysed as it arrives: push() takes blocks of samples at any
// size, result() gives pitch (Hz, 0 where unvoiced) and loudness (dB of full
// scale) every hop so far. The signal is first averaged down by a whole
// factor to about the analysis rate: pitch lies far below the new Nyquist
// frequency, and YIN's cost falls with the square of the rate.
function voiceAnalyser(sampleRate, opts) {
  const o = opts || SHADOW_ANALYSIS;
  const factor = Math.max(1, Math.floor(sampleRate / o.rate));
  const rate = sampleRate / factor;
  const frameLen = Math.round(rate * o.frameMs / 1000);
  const hop = Math.max(1, Math.round(rate * o.hopMs / 1000));
  let low = new Float32Array(16384);
  let lowLen = 0;
  let sum = 0;
  let summed = 0;
  let next = 0;
  const hz = [];
  const db = [];
  const analyseReady = () => {
    for (; next + frameLen <= lowLen; next += hop) {
      const frame = low.subarray(next, next + frameLen);
      let energy = 0;
      for (let i = 0; i < frame.length; i++) energy += frame[i] * frame[i];
      db.push(Math.max(-90, 10 * Math.log10(energy / frame.length + 1e-12)));
      hz.push(yinPitch(frame, rate, o));
    }
  };
  return {
    push(samples) {
      for (let i = 0; i < samples.length; i++) {
        sum += samples[i];
        if (++summed < factor) continue;
        if (lowLen === low.length) {
          const grown = new Float32Array(low.length * 2);
          grown.set(low);
          low = grown;
        }
        low[lowLen++] = sum / factor;
        sum = 0;
        summed = 0;
      }
      analyseReady();
    },
    result() {
      return { hopMs: o.hopMs, hz: hz.slice(), db: db.slice() };
    },
  };
}

// A whole voice at once (the tests' synthetic voices).
/* exported analyseVoice */
function analyseVoice(samples, sampleRate, opts) {
  const analyser = voiceAnalyser(sampleRate, opts);
  analyser.push(samples);
  return analyser.result();
}

function medianOf(values) {
  if (values.length === 0) return 0;
  const sorted = values.slice().sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Each voiced frame in semitones above (or below) the speaker's median pitch,
// null where unvoiced: a low and a high voice saying the same melody draw
// the same line. A frame whose neighbours are both unvoiced is left out.
function semitoneLine(hz) {
  const median = medianOf(hz.filter((f) => f > 0));
  return hz.map((f, i) => {
    if (!(f > 0) || median <= 0 || (!(hz[i - 1] > 0) && !(hz[i + 1] > 0))) return null;
    const st = 12 * Math.log2(f / median);
    return Math.abs(st) > SHADOW_MAX_SEMITONES ? null : st;
  });
}

// Stop the take? 'max' at the length limit, 'silence' once speech was heard
// and the microphone has been quiet long enough since, else null.
function shadowStopReason(elapsedMs, heardSpeech, quietMs) {
  if (elapsedMs >= SHADOW_MAX_MS) return 'max';
  if (heardSpeech && quietMs >= SHADOW_SILENCE_MS) return 'silence';
  return null;
}

// The level meter's fill (0 to 100) for a level in dB of full scale.
function meterPercent(db) {
  const span = -SHADOW_METER_FLOOR_DB;
  return Math.round(Math.min(1, Math.max(0, (db - SHADOW_METER_FLOOR_DB) / span)) * 100);
}

// SVG path data of a line broken where its values are null.
function brokenPath(values, x, y) {
  let d = '';
  let open = false;
  values.forEach((v, i) => {
    if (v === null || v === undefined) {
      open = false;
      return;
    }
    d += (open ? 'L' : 'M') + x(i).toFixed(1) + ' ' + y(v).toFixed(1);
    open = true;
  });
  return d;
}

// The comparison's four lines as SVG path data, both voices shifted so that
// their first voiced frames fall at the left edge. Pitch spans at least
// ±SHADOW_VIEW.minSpan semitones; loudness runs from the meter's floor to 0 dB.
function shadowPaths(model, mine, view) {
  const v = view || SHADOW_VIEW;
  const voices = [model, mine].map((a) => {
    const line = semitoneLine(a.hz);
    const start = Math.max(0, line.findIndex((s) => s !== null));
    return { pitch: line.slice(start), loud: a.db.slice(start) };
  });
  const frames = Math.max(2, ...voices.map((w) => w.pitch.length));
  const reach = Math.max(v.minSpan, ...voices.flatMap((w) => w.pitch.filter((s) => s !== null).map(Math.abs)));
  const x = (i) => (i / (frames - 1)) * v.width;
  const pitchY = (s) => v.pitchHeight / 2 - (s / reach) * (v.pitchHeight / 2 - 4);
  const loudY = (db) => v.pitchHeight + v.loudHeight -
    ((Math.max(SHADOW_METER_FLOOR_DB, db) - SHADOW_METER_FLOOR_DB) / -SHADOW_METER_FLOOR_DB) * (v.loudHeight - 4);
  return {
    modelPitch: brokenPath(voices[0].pitch, x, pitchY),
    minePitch: brokenPath(voices[1].pitch, x, pitchY),
    modelLoud: brokenPath(voices[0].loud, x, loudY),
    mineLoud: brokenPath(voices[1].loud, x, loudY),
    seconds: ((frames - 1) * model.hopMs) / 1000,
  };
}

// ---- Speaking it back: the analysis worker ---------------------------------

// The worker's whole source: the analysis functions above, as written here.
// Messages {id, sampleRate, samples?, done?, cancel?} feed the analysis `id`;
// `done` answers {id, analysis}.
function shadowWorkerSource() {
  return 'const SHADOW_ANALYSIS = ' + JSON.stringify(SHADOW_ANALYSIS) + ';\n' +
    [yinPitch, voiceAnalyser].map((f) => f.toString()).join('\n') + '\n' +
    'const jobs = new Map();\n' +
    'self.onmessage = function (e) {\n' +
    '  const m = e.data;\n' +
    '  if (m.cancel) { jobs.delete(m.id); return; }\n' +
    '  if (!jobs.has(m.id)) jobs.set(m.id, voiceAnalyser(m.sampleRate));\n' +
    '  const analyser = jobs.get(m.id);\n' +
    '  if (m.samples) analyser.push(m.samples);\n' +
    '  if (!m.done) return;\n' +
    '  jobs.delete(m.id);\n' +
    '  self.postMessage({ id: m.id, analysis: analyser.result() });\n' +
    '};\n';
}

function shadowWorker() {
  if (_shadowWorker || typeof Worker === 'undefined') return _shadowWorker;
  try {
    const url = URL.createObjectURL(new Blob([shadowWorkerSource()], { type: 'text/javascript' }));
    // The URL stays: the worker loads it after this call returns.
    _shadowWorker = new Worker(url);
    _shadowWorker.onmessage = (e) => {
      const done = _shadowPending.get(e.data.id);
      _shadowPending.delete(e.data.id);
      if (done) done.resolve(e.data.analysis);
    };
    _shadowWorker.onerror = (e) => {
      for (const job of _shadowPending.values()) job.reject(new Error(e.message || 'analysis failed'));
      _shadowPending.clear();
    };
  } catch (e) {
    _shadowWorker = null;
  }
  return _shadowWorker;
}

// An analysis fed while the voice comes in, off the page's thread where a
// worker can be made: push(samples), then finish() resolves to the analysis,
// or cancel(). A take is thus analysed while it is recorded, and its end
// leaves only the last blocks to do.
function backgroundAnalysis(sampleRate) {
  const worker = shadowWorker();
  if (!worker) {
    const analyser = voiceAnalyser(sampleRate);
    return {
      push: (samples) => analyser.push(samples),
      finish: () => Promise.resolve(analyser.result()),
      cancel: () => {},
    };
  }
  const id = ++_shadowJobs;
  return {
    push: (samples) => worker.postMessage({ id, sampleRate, samples }),
    finish: () => new Promise((resolve, reject) => {
      _shadowPending.set(id, { resolve, reject });
      worker.postMessage({ id, sampleRate, done: true });
    }),
    cancel: () => worker.postMessage({ id, cancel: true }),
  };
}

// The model's analysis, made once per recording for the whole run.
function modelAnalysis(path) {
  if (!_modelAnalyses.has(path)) {
    const job = (async () => {
      const ctx = soundContext();
      if (!ctx) throw new Error('no audio graph');
      const res = await fetch(path);
      if (!res.ok) throw new Error('status ' + res.status + ' for ' + path);
      const buffer = await ctx.decodeAudioData(await res.arrayBuffer());
      const analysis = backgroundAnalysis(buffer.sampleRate);
      analysis.push(buffer.getChannelData(0));
      return analysis.finish();
    })();
    job.catch(() => _modelAnalyses.delete(path));
    _modelAnalyses.set(path, job);
  }
  return _modelAnalyses.get(path);
}

// ---- Speaking it back: capture ---------------------------------------------

// The audio worklet's processor, as source: it hands the input on in blocks
// of 2048 samples and passes nothing to its output.
function captureProcessorSource() {
  return 'class ShadowCapture extends AudioWorkletProcessor {\n' +
    '  constructor() { super(); this.block = new Float32Array(2048); this.fill = 0; }\n' +
    '  process(inputs) {\n' +
    '    const input = inputs[0] && inputs[0][0];\n' +
    '    if (!input) return true;\n' +
    '    for (let i = 0; i < input.length; i++) {\n' +
    '      this.block[this.fill++] = input[i];\n' +
    '      if (this.fill === this.block.length) {\n' +
    '        this.port.postMessage(this.block, [this.block.buffer]);\n' +
    '        this.block = new Float32Array(2048);\n' +
    '        this.fill = 0;\n' +
    '      }\n' +
    '    }\n' +
    '    return true;\n' +
    '  }\n' +
    '}\n' +
    'registerProcessor(\'shadow-capture\', ShadowCapture);\n';
}

// Connects the microphone's stream to a node that hands every block of
// samples to `onBlock`; resolves to the function that disconnects it.
async function connectCapture(ctx, stream, onBlock) {
  const source = ctx.createMediaStreamSource(stream);
  let node = null;
  if (ctx.audioWorklet && typeof AudioWorkletNode !== 'undefined') {
    try {
      if (!_captureModuleUrl) {
        _captureModuleUrl = URL.createObjectURL(new Blob([captureProcessorSource()], { type: 'text/javascript' }));
        await ctx.audioWorklet.addModule(_captureModuleUrl);
      }
      node = new AudioWorkletNode(ctx, 'shadow-capture');
      node.port.onmessage = (e) => onBlock(e.data);
    } catch (e) {
      node = null;
    }
  }
  if (!node) {
    node = ctx.createScriptProcessor(2048, 1, 1);
    node.onaudioprocess = (e) => onBlock(Float32Array.from(e.inputBuffer.getChannelData(0)));
  }
  source.connect(node);
  // Nothing reaches the speakers: the node's output is silence, connected
  // only so the graph keeps pulling it.
  node.connect(ctx.destination);
  return () => {
    try {
      source.disconnect();
      node.disconnect();
      if (node.port) node.port.onmessage = null;
    } catch (e) { /* already disconnected */ }
  };
}

function micErrorState(error) {
  const name = error && error.name;
  return name === 'NotAllowedError' || name === 'SecurityError' ? 'refused' : 'absent';
}

function micAvailable() {
  return typeof navigator !== 'undefined' && !!navigator.mediaDevices &&
    typeof navigator.mediaDevices.getUserMedia === 'function';
}

// ---- Speaking it back: drawing ----------------------------------------------

function recordButtonState() {
  if (!micAvailable() && _micState === 'unasked') _micState = 'absent';
  if (_micState === 'refused') return { disabled: true, title: __('page.trainer.mic_refused') };
  if (_micState === 'absent') return { disabled: true, title: __('page.trainer.mic_absent') };
  return { disabled: false, title: __('page.trainer.record') };
}

// The comparison's place comes with the record button in writing mode; on a
// flash card it is under the phrase (flashcardMarkup).
function shadowAreaMarkup(withSlot) {
  const state = recordButtonState();
  return '<div class="shadow-area">' +
    '<div class="shadow-row">' +
      '<button type="button" class="record-btn" title="' + escapeAttr(state.title) + '"' +
        ' aria-label="' + escapeAttr(state.title) + '"' + (state.disabled ? ' disabled' : '') +
        ' onclick="toggleShadowRecording(event)" onkeydown="keepKeyOnButton(event)">' + RECORD_SYMBOL + '</button>' +
      '<div class="shadow-meter hidden" role="meter" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"' +
        ' aria-label="' + escapeAttr(__('page.trainer.recording')) + '"><div class="shadow-meter-fill"></div></div>' +
    '</div>' +
    (withSlot ? '<div class="shadow-slot"></div>' : '') +
  '</div>';
}

function shadowCompareMarkup(paths, mineVoiced) {
  const v = SHADOW_VIEW;
  const height = v.pitchHeight + v.loudHeight;
  const button = (kind, key) => '<button type="button" class="shadow-play play-' + kind + '"' +
    ' onclick="playShadow(event, \'' + kind + '\')" onkeydown="keepKeyOnButton(event)">' +
    PLAY_SYMBOL + ' ' + escapeHtml(__(key)) + '</button>';
  return '<div class="shadow-compare">' +
    '<div class="shadow-legend">' +
      '<span class="shadow-key shadow-key-model">' + escapeHtml(__('page.trainer.shadow_model')) + '</span>' +
      '<span class="shadow-key shadow-key-mine">' + escapeHtml(__('page.trainer.shadow_mine')) + '</span>' +
    '</div>' +
    '<svg class="shadow-graph" viewBox="0 0 ' + v.width + ' ' + height + '" preserveAspectRatio="none"' +
      ' role="img" aria-label="' + escapeAttr(__('page.trainer.shadow_graph')) + '">' +
      '<line class="shadow-axis" x1="0" y1="' + v.pitchHeight / 2 + '" x2="' + v.width + '" y2="' + v.pitchHeight / 2 + '"/>' +
      '<line class="shadow-axis" x1="0" y1="' + v.pitchHeight + '" x2="' + v.width + '" y2="' + v.pitchHeight + '"/>' +
      '<path class="shadow-loud shadow-loud-model" d="' + paths.modelLoud + '"/>' +
      '<path class="shadow-loud shadow-loud-mine" d="' + paths.mineLoud + '"/>' +
      '<path class="shadow-line shadow-line-model" d="' + paths.modelPitch + '"/>' +
      '<path class="shadow-line shadow-line-mine" d="' + paths.minePitch + '"/>' +
    '</svg>' +
    '<div class="shadow-captions"><span>' + escapeHtml(__('page.trainer.shadow_pitch')) + '</span>' +
      '<span>' + escapeHtml(__('page.trainer.shadow_loudness')) + '</span></div>' +
    (mineVoiced ? '' : '<div class="shadow-note">' + escapeHtml(__('page.trainer.shadow_no_voice')) + '</div>') +
    '<div class="shadow-buttons">' + button('model', 'page.trainer.shadow_model') +
      button('mine', 'page.trainer.shadow_mine') + button('both', 'page.trainer.shadow_both') + '</div>' +
  '</div>';
}

function showRecordButton(recording) {
  const btn = document.querySelector('#trainer-content .record-btn');
  if (!btn) return;
  const state = recordButtonState();
  const title = recording ? __('page.trainer.record_stop') : state.title;
  btn.textContent = recording ? STOP_SYMBOL : RECORD_SYMBOL;
  btn.classList.toggle('recording', !!recording);
  btn.disabled = !recording && state.disabled;
  btn.title = title;
  btn.setAttribute('aria-label', title);
  const meter = document.querySelector('#trainer-content .shadow-meter');
  if (meter) meter.classList.toggle('hidden', !recording);
  if (meter && !recording) showMeterLevel(SHADOW_METER_FLOOR_DB);
}

function showMeterLevel(db) {
  const meter = document.querySelector('#trainer-content .shadow-meter');
  if (!meter) return;
  const pct = meterPercent(db);
  meter.setAttribute('aria-valuenow', String(pct));
  meter.firstElementChild.style.width = pct + '%';
}

// ---- Speaking it back: handlers ---------------------------------------------

// The phrase whose recording block is on screen, or null.
function shadowPhrase() {
  const s = trainerState;
  if (!s || !s.currentWord || !trainerOnScreen()) return null;
  if (!document.querySelector('#trainer-content #tts-player')) return null;
  if (s.mode !== 'write' && !s.isFlipped) return null;
  return s.currentWord;
}

function toggleShadowRecording(event) {
  if (event && event.stopPropagation) event.stopPropagation();
  if (_shadowTake) {
    stopShadowRecording();
    return Promise.resolve();
  }
  return startShadowRecording();
}

async function startShadowRecording() {
  const word = shadowPhrase();
  if (!word || _shadowTake || recordButtonState().disabled) return;
  if (_micState === 'unasked') {
    const yes = await showConfirm(__('page.trainer.mic_ask'));
    _micState = yes ? 'granted' : 'refused';
    if (!yes) {
      showRecordButton(false);
      return;
    }
  }
  if (shadowPhrase() !== word) return;
  const take = _shadowTake = { word, blocks: [], length: 0, heard: false, quietFrom: 0, release: null };
  showRecordButton(true);
  holdWritingCard();
  stopShadowPlayback();
  // The microphone should hear the learner, not the recording.
  const player = document.getElementById('tts-player');
  if (player && !player.paused) player.pause();
  const path = recordingPath(word);
  modelAnalysis(path).catch(() => {});
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    take.stream = stream;
    if (_shadowTake !== take) {
      stream.getTracks().forEach((t) => t.stop());
      return;
    }
    const ctx = soundContext();
    if (ctx.state === 'suspended' && ctx.resume) await ctx.resume();
    take.sampleRate = ctx.sampleRate;
    take.analysis = backgroundAnalysis(ctx.sampleRate);
    const disconnect = await connectCapture(ctx, stream, (block) => onShadowBlock(take, block));
    take.release = () => {
      disconnect();
      stream.getTracks().forEach((t) => t.stop());
    };
    if (_shadowTake !== take) take.release();
  } catch (e) {
    if (_shadowTake === take) _shadowTake = null;
    if (take.release) take.release();
    else if (take.stream) take.stream.getTracks().forEach((t) => t.stop());
    _micState = micErrorState(e);
    showRecordButton(false);
    console.error('startShadowRecording failed:', e);
  }
}

function onShadowBlock(take, block) {
  if (_shadowTake !== take) return;
  take.blocks.push(block);
  take.length += block.length;
  take.analysis.push(block);
  let energy = 0;
  for (let i = 0; i < block.length; i++) energy += block[i] * block[i];
  const db = 10 * Math.log10(energy / block.length + 1e-12);
  // Time goes by the samples heard, whatever the page's thread was doing.
  const elapsed = (take.length / take.sampleRate) * 1000;
  if (db >= SHADOW_SPEECH_DB) {
    take.heard = true;
    take.quietFrom = elapsed;
  }
  showMeterLevel(db);
  if (shadowStopReason(elapsed, take.heard, elapsed - take.quietFrom)) stopShadowRecording();
}

// Ends the take on screen and draws its comparison with the model.
async function stopShadowRecording() {
  const take = _shadowTake;
  if (!take) return;
  _shadowTake = null;
  if (take.release) take.release();
  showRecordButton(false);
  if (!take.length) {
    if (take.analysis) take.analysis.cancel();
    return;
  }
  const stoppedAt = performance.now();
  const samples = new Float32Array(take.length);
  let at = 0;
  for (const block of take.blocks) {
    samples.set(block, at);
    at += block.length;
  }
  take.blocks = [];
  const mineBuffer = makeTakeBuffer(samples, take.sampleRate);
  try {
    const [model, mine] = await Promise.all([
      modelAnalysis(recordingPath(take.word)),
      take.analysis.finish(),
    ]);
    if (shadowPhrase() !== take.word || _shadowTake) return;
    const slot = document.querySelector('#trainer-content .shadow-slot');
    if (!slot) return;
    _shadowMine = { word: take.word, buffer: mineBuffer };
    slot.innerHTML = shadowCompareMarkup(shadowPaths(model, mine), semitoneLine(mine.hz).some((s) => s !== null));
    markComparisonDrawn(stoppedAt);
  } catch (e) {
    console.error('stopShadowRecording failed:', e);
  }
}

// How long the comparison took from the end of the take to its next frame,
// for the benchmark, as the measure "shadow-compare".
function markComparisonDrawn(stoppedAt) {
  requestAnimationFrame(() => {
    try {
      performance.measure('shadow-compare', { start: stoppedAt, end: performance.now() });
    } catch (e) { /* measures are a nicety */ }
  });
}

function makeTakeBuffer(samples, sampleRate) {
  const ctx = soundContext();
  if (!ctx) return null;
  const buffer = ctx.createBuffer(1, samples.length, sampleRate);
  buffer.copyToChannel(samples, 0);
  return buffer;
}

// A right written answer moves on by itself once its recording has played;
// recording holds the card, which then waits for the next button or Enter.
function holdWritingCard() {
  const card = _writingCard;
  if (!isCurrentWritingCard(card) || card.held || card.storing) return;
  if (document.querySelector('#trainer-content .write-next')) return;
  card.held = true;
  card.timers.forEach((id) => clearTimeout(id));
  card.timers = [];
  if (card.frame) cancelAnimationFrame(card.frame);
  card.frame = 0;
  const countdown = document.querySelector('#trainer-content .write-countdown');
  if (countdown) countdown.textContent = '';
  showWritingNextButton(card);
}

function stopShadowPlayback() {
  if (_mineSource) {
    const source = _mineSource;
    _mineSource = null;
    source.onended = null;
    try { source.stop(); } catch (e) { /* already ended */ }
  }
  const player = document.getElementById('tts-player');
  if (player && player._afterModel) {
    player.removeEventListener('ended', player._afterModel);
    player._afterModel = null;
  }
}

function playMine() {
  const ctx = soundContext();
  if (!ctx || !_shadowMine || !_shadowMine.buffer) return;
  const source = ctx.createBufferSource();
  source.buffer = _shadowMine.buffer;
  source.connect(ctx.destination);
  source.onended = () => {
    if (_mineSource === source) _mineSource = null;
  };
  _mineSource = source;
  if (ctx.state === 'suspended' && ctx.resume) ctx.resume().catch(() => {});
  source.start();
}

// "model" replays the recording, "mine" the take, "both" the recording and,
// when it has ended, the take. The recording restarts the way R does, so a
// playing one is paused and left to settle first.
function playShadow(event, kind) {
  if (event && event.stopPropagation) event.stopPropagation();
  if (_shadowTake || !_shadowMine || shadowPhrase() !== _shadowMine.word) return;
  stopShadowPlayback();
  const player = document.getElementById('tts-player');
  if (kind === 'mine') {
    if (player && !player.paused) player.pause();
    playMine();
    return;
  }
  if (!player) return;
  if (kind === 'both') {
    const after = () => {
      player.removeEventListener('ended', after);
      player._afterModel = null;
      if (_shadowMine && shadowPhrase() === _shadowMine.word) playMine();
    };
    player._afterModel = after;
    player.addEventListener('ended', after);
  }
  replayRecording(player, 1);
}

// The take and everything that hangs on it go with their card.
function dropShadowTake() {
  const take = _shadowTake;
  _shadowTake = null;
  if (take && take.release) take.release();
  if (take && take.analysis) take.analysis.cancel();
  stopShadowPlayback();
  _shadowMine = null;
}

// V outside a text field records, or stops the take being recorded.
function onRecordKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
  if (String(event.key).toLowerCase() !== 'v') return;
  const el = document.activeElement;
  if (el && !el.disabled && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
  if (openDialog()) return;
  const btn = document.querySelector('#trainer-content .record-btn');
  if (!btn || btn.disabled || !shadowPhrase()) return;
  event.preventDefault();
  toggleShadowRecording();
}

// Guarded: the recordings generator loads this file without a document.
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', onUndoKey);
  document.addEventListener('keydown', keepKeysOnFocusedControl);
  document.addEventListener('keydown', onReplayKey);
  document.addEventListener('keydown', onSetupBackKey);
  document.addEventListener('keydown', onRecordKey);
}
