// Turns the figures scripts/bench collected (<dir>/build.json, serve.json,
// voice.json, desktop.json) into the Markdown table of bench/results.md, on stdout.
//   node host/bench/report.mjs <dir>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import path from 'node:path';

const dir = process.argv[2];
const read = (name) => JSON.parse(readFileSync(path.join(dir, name), 'utf8'));
const build = read('build.json');
const serve = read('serve.json');
const voice = read('voice.json');
const desktop = read('desktop.json');

const ms = (x) => `${x.toFixed(0)} ms`;
const mib = (bytes) => (bytes < 1048576 ? `${(bytes / 1024).toFixed(0)} KiB` : `${(bytes / 1048576).toFixed(1)} MiB`);
const ratio = (a, b) => `${(a / b).toFixed(2)} ×`;

const bench = (name) => serve.benchmarks.find((b) => b.name.startsWith(name));
const served = bench('BM_ServeAllFiles');
const decoded = bench('BM_BrotliDecodeAllFiles');
// Per MiB of decompressed files, from the bytes-per-second counters.
const perMiB = (b) => 1000 / (b.bytes_per_second / 1048576);

// Google Benchmark's aggregate of a repeated benchmark, in ms.
const voiceFigure = (name, aggregate) =>
  voice.benchmarks.find((b) => b.name.startsWith(name) && b.aggregate_name === aggregate);
const firstPlay = voiceFigure('BM_SpeakPhraseFirstPlay', 'median');
const firstPlayMax = voiceFigure('BM_SpeakPhraseFirstPlay', 'max');
const cachedPlay = voiceFigure('BM_SpeakPhraseCached', 'median');
const FIRST_PLAY_BUDGET_MS = 300;

const s = desktop.startup;
const mem = desktop.memory;
const answers = desktop.answer;
const first = answers[0];
const last = answers[answers.length - 1];
const webkit = execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim();
// /proc names are cut at 15 characters.
const PROCESS_NAMES = { WebKitWebProces: 'web process', WebKitNetworkPr: 'network process' };
// One figure of each process in MiB: its peak (kib) unless another field is named.
const parts = (m, field = 'kib') =>
  m.parts.map((p) => `${PROCESS_NAMES[p.name] || 'main'} ${(p[field] / 1024).toFixed(0)}`).join(' + ');
const total = (m, field) => m.parts.reduce((n, p) => n + p[field], 0);
// Growth of the answer time per MiB of app data file, between the smallest and largest file.
const perFileMiB = (last.medianMs - first.medianMs) / ((last.fileBytes - first.fileBytes) / 1048576);
const storePerFileMiB = (last.storeMedianMs - first.storeMedianMs) / ((last.fileBytes - first.fileBytes) / 1048576);
const overFloor = (a) => a.medianMs - a.floorMedianMs;
const sizes = (m) => `resident ${mib(m.rssKiB * 1024)}, proportional ${mib(m.pssKiB * 1024)}`;

const rows = [
  ['1. Start-up to the deck list drawn (7 cards), median of ' + desktop.runs,
    `${ms(s.falavo.medianMs)} (min ${ms(s.falavo.minMs)}, max ${ms(s.falavo.maxMs)})`,
    `bare window: ${ms(s.bare.medianMs)} (min ${ms(s.bare.minMs)}, max ${ms(s.bare.maxMs)})`,
    ratio(s.falavo.medianMs, s.bare.medianMs)],
  ['1. The same, bare window on the same files served on loopback (decks load whole)',
    `${ms(s.falavo.medianMs)}`,
    `bare window, http://127.0.0.1: ${ms(s.bareHttp.medianMs)} (min ${ms(s.bareHttp.minMs)}, max ${ms(s.bareHttp.maxMs)})`,
    ratio(s.falavo.medianMs, s.bareHttp.medianMs)],
  [`2. Serving all ${served.files} bundle files through the answering rule, per MiB`,
    `${perMiB(served).toFixed(2)} ms/MiB (${ms(served.real_time)} for all)`,
    `Brotli decompression alone: ${perMiB(decoded).toFixed(2)} ms/MiB (${ms(decoded.real_time)})`,
    ratio(perMiB(served), perMiB(decoded))],
  ...answers.map((a) => [`3. Answer to next card drawn, ${a.records} progress records (${mib(a.fileBytes)} file)`,
    `median ${ms(a.medianMs)} (stored in ${ms(a.storeMedianMs)}, next card in the document after ${ms(a.inDocumentMedianMs)}), p90 ${ms(a.p90Ms)}` +
      (a.fold ? `; then folded into the file in the background: ${a.fold.ms.toFixed(0)} ms for ${a.fold.calls} answers` : ''),
    `floor, a trivial change to the next frame in the same window: median ${ms(a.floorMedianMs)}`,
    `+${ms(overFloor(a))}`]),
  ['4. Peak resident set after a 30-card session, program + helpers',
    `${mib(mem.falavo.totalKiB * 1024)} (${parts(mem.falavo)})`,
    `bare window: ${mib(mem.bare.totalKiB * 1024)} (${parts(mem.bare)})`,
    ratio(mem.falavo.totalKiB, mem.bare.totalKiB)],
  ['4. Idle deck list, program + helpers',
    `${sizes(mem.falavo.idle)}, peak so far ${mib(mem.falavo.idle.peak.totalKiB * 1024)}`,
    `bare window: ${sizes(mem.bare.idle)}, peak so far ${mib(mem.bare.idle.peak.totalKiB * 1024)}`,
    `${ratio(mem.falavo.idle.pssKiB, mem.bare.idle.pssKiB)} (proportional)`],
  ['4. After the 30-card session, program + helpers',
    sizes(mem.falavo.afterSession), `bare window: ${sizes(mem.bare.afterSession)}`,
    `${ratio(mem.falavo.afterSession.pssKiB, mem.bare.afterSession.pssKiB)} (proportional)`],
  ['4. Of that, anonymous memory (not library or file pages), MiB',
    parts(mem.falavo.afterSession, 'anonKiB'), `bare window: ${parts(mem.bare.afterSession, 'anonKiB')}`,
    ratio(total(mem.falavo.afterSession, 'anonKiB'), total(mem.bare.afterSession, 'anonKiB'))],
  ['5. Program file size (release)', `${mib(build.programBytes)} (stripped ${mib(build.strippedBytes)})`, '', ''],
  [`5. Clean build of the program, -j ${build.jobs}`,
    build.cleanBuildSeconds === null ? 'skipped' : `${build.cleanBuildSeconds.toFixed(0)} s`, '', ''],
  ...(desktop.practice ? [[`6. Web process after ${desktop.practice.first.cards} and after ${desktop.practice.last.cards} turned cards with their recordings`,
    `${desktop.practice.last.threads} threads, ${mib(desktop.practice.last.rssKiB * 1024)} resident`,
    `after ${desktop.practice.first.cards}: ${desktop.practice.first.threads} threads, ${mib(desktop.practice.first.rssKiB * 1024)}`,
    ratio(desktop.practice.last.rssKiB, desktop.practice.first.rssKiB)]] : []),
  [`7. A new 6-word phrase spoken (\`speak_phrase\`, cache empty), median of ${firstPlay.repetitions}`,
    `${ms(firstPlay.real_time)} (max ${ms(firstPlayMax.real_time)}; the first after start, the speech library starting, ${ms(firstPlay.first_after_start_ms)})`,
    `budget: ${FIRST_PLAY_BUDGET_MS} ms`, ratio(firstPlay.real_time, FIRST_PLAY_BUDGET_MS)],
  ['7. The same phrases played again (cached)', `median ${cachedPlay.real_time.toFixed(1)} ms`,
    `first play: ${ms(firstPlay.real_time)}`, ratio(cachedPlay.real_time, firstPlay.real_time)],
  ...(desktop.shadow ? [[`8. A ${desktop.shadow.takeSeconds.toFixed(1)} s take compared with the recording, drawn after the take stops, median of ${desktop.shadow.ms.length}`,
    `${ms(desktop.shadow.medianMs)} (max ${ms(desktop.shadow.maxMs)})`, 'target: 100 ms',
    `${(desktop.shadow.medianMs / 100).toFixed(2)} ×`]] : []),
  ...(desktop.history ? [[`9. Statistics page drawn with its history pictures, ${desktop.history.lines} history lines (${mib(desktop.history.fileBytes)} file)`,
    `median ${ms(desktop.history.medianMs)}, max ${ms(desktop.history.maxMs)}`, 'bound: 150 ms', ratio(desktop.history.medianMs, 150)]] : []),
];

const lines = [
  '# Benchmarks',
  '',
  `Produced by \`make bench\` on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC: ${cpus().length} × ${cpus()[0].model.trim()},`,
  `WebKitGTK ${webkit}, Xvfb without a window manager (both windows 1200 × 900).`,
  '',
  '| Figure | Falavo | Baseline | Ratio |',
  '|---|---|---|---|',
  ...rows.map((r) => `| ${r.join(' | ')} |`),
  '',
  'How each figure is taken:',
  '',
  'The program here is `falavo-automation`: the release program built with WebDriver allowed, which the probes need.',
  '',
  '1. From the moment a wrapper execs the program (wall clock, fresh `HOME` each run, file cache warm after one unmeasured',
  '   start of each) to the frame after the seventh `.deck-card` entered the document, seen from inside the page by a',
  '   MutationObserver that WebDriver installs while the page is still loading (page-load strategy "none"). Baseline:',
  '   `host/bench/bare_window.c`, a bare WebKitGTK window loading the same `index.html` from a `file://` copy of `web/`,',
  '   probed the same way; the programs alternate run by run. All include WebKitWebDriver\'s session set-up, which is',
  `   the same for each. Runs where the probe arrived after the cards: ${s.falavo.late} (program), ${s.bare.late} (bare).`,
  '   On `file://` every answer has status 0, which the page reads as a missing deck: the bare window then draws its',
  '   seven cards with file names for titles, without the decks\' contents, so it does less work than the program.',
  '   The second row gives it the same copy of `web/` over loopback HTTP (`scripts/serve-web.mjs`), where the decks',
  '   load whole as in the program.',
  '2. Google Benchmark (`host/bench/serve_bench.cpp`): every bundle file requested as the window asks for it',
  '   (`app://localhost/…`, percent-encoded, GET) through `answer()`, against `BrotliDecoderDecompress` of the same',
  '   entries into buffers of the known size; per MiB of decompressed bytes.',
  '3. In the real program through WebDriver: `flipCard()` (the recording starts and plays on), 520 ms later `submitAnswer(true)` timed in the page until the next',
  '   card is in the document and the next frame has been drawn; 12 answers per size in a 30-card flash session of',
  '   `a1`, `app_data.json` written beforehand with that many `word_progress` records. "Stored in" is the time spent',
  '   in the page\'s `saveAnswer` (timed by a wrapper the probe installs). The floor is taken in the same window just',
  '   before each answer: one line of text changed in a small box, timed the same way until the next frame.',
  '   The last column is the answer\'s median over the floor\'s.',
  `   Growth: about ${perFileMiB.toFixed(0)} ms per MiB of \`app_data.json\` on top of ${ms(first.medianMs)}, of which storing`,
  `   takes ${storePerFileMiB.toFixed(0)} ms per MiB. An answer sends only its two places (the phrase's word progress`,
  '   and the session record) to the program, which appends them as one line to `app_data.json.journal`, flushes it',
  '   to the device and answers; only then is the next card drawn. The cost of that does not depend on the file. Once',
  '   the answers pause for 2 s (or 64 have waited), a background thread of the program folds the journal into',
  '   `app_data.json` (read, parse, apply, write a temporary file, flush, rename, flush the directory) and removes it;',
  '   "folded" is that time, read from the program\'s log, which grows with the file but is spent while the learner',
  '   listens to the next card. Reading, writing or backing up the file folds first. The rest grows with nothing: the',
  '   next card\'s recording check and the custom list are read while the answer is stored.',
  '   Where the rest goes (measured in the page on this machine): before the next card is in the document, besides',
  '   storing, the turned card\'s recording player is stopped and emptied (3 to 4 ms: the webview takes the media',
  '   pipeline down on the page\'s thread; done a frame later instead, the web process deadlocked within a 30-card',
  '   fast answering run in each of three ways tried), the answer\'s sound starts (about 1 ms) and the card\'s',
  '   markup goes in (1 to 2 ms). From there to the frame drawn is style, layout and painting, on the CPU (the window',
  '   draws without accelerated compositing, see 4): 12 to 14 ms, of which 5 to 6 ms is the card\'s soft 30 px',
  '   shadow (measured with it switched off). The card\'s back, shown on the turned card, is hidden on the next, so',
  '   the whole card and its shadow are laid out and painted again whatever is kept of the old markup (changing',
  '   only the texts and the back\'s class cost 13 of the 16 ms of replacing it all in the same window). Without',
  '   compositing the floor is a bare rendering update (1 to 2 ms); with it, frames wait for the compositor (floor',
  '   8 to 14 ms), the answer was 22 to 33 ms, +12 to +23 over its floor, and the memory 1.03 × the bare window.',
  '4. Sum of `VmHWM` from `/proc` over the program and every process under it (main, web and network process) after',
  '   answering all 30 cards of a flash session of `a1`; resident (`VmRSS`) and proportional (`Pss` of',
  '   `smaps_rollup`, which shares library pages among the processes mapping them) sets of the same processes on the',
  '   deck list left alone for 3 s after start-up, and after the session. The bare window runs the same session on the same page with',
  '   local storage as its store, from the `web/` copy served on loopback by `scripts/serve-web.mjs` (the trainer reads',
  '   the status 0 of `file://` answers as a missing deck). The bare window keeps WebKitGTK\'s defaults; the program',
  '   turns accelerated compositing off (the page has no 3D, video or canvas, and draws the same without it), so its',
  '   web process keeps no layer buffers or GL surfaces and compiles no shaders. WebKit still sets up EGL in the main',
  '   and web processes, so the GL driver\'s library pages (here Mesa\'s llvmpipe and LLVM, some 45 MiB each) stay in',
  '   both. The anonymous row is what remains beside library and file pages: heaps, JavaScriptCore, WebKit\'s caches.',
  '5. `stat` of the release program file; a clean configure and build of the `falavo` target in a fresh directory.',
  '6. `Threads` and `VmRSS` from `/proc` of the program\'s WebKit web process in the real window, after the first 10',
  '   cards of a flash practice of `a1` and after the last, each card turned with Space, its recording played to its',
  '   end and answered with Enter (every third with "1"), as `tests/e2e/desktop/long-practice.mjs` does; flat figures',
  '   mean no player outlives its card. `--practice-cards 500` (env `BENCH_PRACTICE_CARDS`) runs an evening.',
  '7. Google Benchmark (`host/bench/voice_bench.cpp`): `speak_phrase` through the dispatcher, from the command to its',
  '   answer (the base64 of the MP3), for six phrases of six words in turn, with `HOME` a fresh temporary directory.',
  '   Cache empty: the `voice/` folder removed before each play (outside the timing), so the phrase goes through the',
  '   pronunciation table (the voice reads it, once more when the rules change a word), is spoken at 130 words a',
  '   minute, levelled to -20 LUFS with its true peak below -1 dBTP, encoded as MP3 (64 kbit/s), decoded and measured',
  '   again (levelled anew where the encoding moved it), written atomically and sent. Cached: the file',
  '   read, checked and sent. The page adds the bridge\'s carrying of the answer (a few ms for some 40 KiB).',
  '8. In the real program with the webview\'s mock microphone: a turned card of `a1`, a take recorded for 3 s and stopped',
  '   (as the second press of V does); from the stop to the frame after the comparison is in the card, both voices\' pitch',
  '   (YIN in a worker) and loudness drawn, as the page\'s own measure `shadow-compare` takes it. The recording\'s analysis',
  '   is made once, while the first take is recorded; each later take waits only for its own.',
  '9. In the real window, with `review_log.jsonl` holding a year of heavy use (one answer line of about 100 bytes each,',
  '   over 365 days, four decks, both modes, every twentieth answer taken back by an undo line) and 5000 progress',
  '   records: from the route\'s change to `stats?deck=a1&mode=flash` until the day cells of the history are in the',
  '   document and the next frame has been drawn (the whole page: deck, progress and history read, counted and drawn);',
  '   median of 7 after one unmeasured visit. The host reads the file back from its end only as far as the twelve weeks',
  '   drawn (some 20 000 lines, 2.7 MiB) and hands the page a digest of them (each deck, mode and phrase once, then three',
  '   numbers a line: about 0.6 MiB), which the page takes in with one JSON.parse; carried as lines, the same weeks took',
  '   the page 310 ms.',
  '',
];
process.stdout.write(lines.join('\n'));
