// JSON files of the learner's data in whichever runtime the page runs: the desktop host's
// data directory (read_data_file / write_data_file), the mobile container's file system, or
// local storage in a plain browser. Writes to one file run one after another, and a file
// that exists but cannot be parsed, or whose value has a shape its readers cannot use, is
// set aside beside itself before a write replaces it (the host keeps a file whose bytes
// the page cannot even read). In the desktop host a read-modify-write starts from the
// value it wrote last instead of reading the file again, and writes it only while the
// host finds the file as it left it; any change from outside sends it back to reading
// the file afresh; and small changes (an answer) go to the host's journal of the file
// instead of rewriting it whole. The operations on the files' contents live in storage.js.

'use strict';

const DATA_FILE = 'app_data.json';
const BROWSER_FILE_PREFIX = 'fv_app_';
const UNREADABLE_SUFFIX = '.unreadable-';

// file name -> tail of its queue of writing operations
const _fileQueues = {};
// file name -> 'ok' (usable or absent when last read) | 'unreadable' (present, not usable)
// | 'unread' (the host could not read it: writes are refused until a read succeeds)
const _fileStates = {};
// file name -> test a parsed value must pass to be usable (fsSetShape)
const _fileShapes = {};
// file name -> the value this page last wrote there through fsUpdateJSON (desktop host only)
const _writtenValues = {};
// The runtime, looked up afresh at every call and named on the console each time.
function getRuntime() {
  let runtime = 'browser';
  if (window.__HOST_BRIDGE__) runtime = 'nativehost';
  else if (window.Capacitor) runtime = 'capacitor';
  console.log('[fs] runtime: ' + runtime);
  return runtime;
}

// A UTC time stamp for set-aside names, e.g. 20260310T100000Z.
function unreadableStamp(date) {
  return date.toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '');
}

function capacitorFs() {
  const plugins = window.Capacitor.Plugins;
  return { Filesystem: plugins.Filesystem, Directory: plugins.Directory };
}

// The host's text for a file that isn't there; any other failed read leaves the file
// where it is, unread, and must never be taken for a missing file.
function isMissingFileError(error) {
  return /\(os error 2\)$/.test(String(error));
}

// The host's text for a file whose bytes are not UTF-8: it was read, its content is
// unusable, and the host keeps those bytes beside it before a write replaces it.
function isNotTextError(error) {
  return /did not contain valid UTF-8$/.test(String(error));
}

// The file's text, or null when the file doesn't exist or can't be read. In the desktop
// host a read that fails for another reason than a missing file rejects with its error.
async function fsReadText(filename) {
  const runtime = getRuntime();
  try {
    if (runtime === 'nativehost') {
      return await window.__HOST_BRIDGE__.invoke('read_data_file', { filename: filename });
    }
    if (runtime === 'capacitor') {
      const { Filesystem, Directory } = capacitorFs();
      const result = await Filesystem.readFile({ path: filename, directory: Directory.Data, encoding: 'utf8' });
      return result.data;
    }
    const stored = localStorage.getItem(BROWSER_FILE_PREFIX + filename);
    return stored === '' ? null : stored;
  } catch (e) {
    if (runtime === 'nativehost' && !isMissingFileError(e) && !isNotTextError(e)) throw e;
    return null;
  }
}

// Writes text as the whole file; rejects with the runtime's error. With onlyIfUnchanged
// (desktop host only) the host refuses the write unless the file is still as it last wrote it.
async function fsWriteText(filename, text, onlyIfUnchanged) {
  const runtime = getRuntime();
  if (runtime === 'nativehost') {
    const args = { filename: filename, contents: text };
    if (onlyIfUnchanged) args.unchanged = true;
    await window.__HOST_BRIDGE__.invoke('write_data_file', args);
  } else if (runtime === 'capacitor') {
    const { Filesystem, Directory } = capacitorFs();
    await Filesystem.writeFile({ path: filename, data: text, directory: Directory.Data, encoding: 'utf8' });
  } else {
    localStorage.setItem(BROWSER_FILE_PREFIX + filename, text);
  }
}

function parseJSONText(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (e) {
    return { ok: false };
  }
}

// Names the shape a file's value must have; a file holding valid JSON of another
// shape is kept like unparsable text before a write replaces it.
function fsSetShape(filename, isUsable) {
  _fileShapes[filename] = isUsable;
}

// Whether a file's text is JSON of the shape set for it (any JSON when none is).
function isUsableFileText(filename, parsed) {
  if (!parsed.ok) return false;
  const isUsable = _fileShapes[filename];
  return !isUsable || isUsable(parsed.value);
}

async function fsReadJSON(filename, defaultValue) {
  let text;
  try {
    text = await fsReadText(filename);
  } catch (e) {
    // The file may hold the learner's data: no write goes over it until a read succeeds.
    console.error('[fs] ' + filename + ' could not be read, so it will not be written: ' + e);
    _fileStates[filename] = 'unread';
    return defaultValue;
  }
  if (text === null || text === undefined) {
    _fileStates[filename] = 'ok';
    return defaultValue;
  }
  const parsed = parseJSONText(text);
  _fileStates[filename] = isUsableFileText(filename, parsed) ? 'ok' : 'unreadable';
  return parsed.ok ? parsed.value : defaultValue;
}

// Runs task after every earlier writing operation on the same file has ended.
function fsQueue(filename, task) {
  const previous = _fileQueues[filename] || Promise.resolve();
  const run = previous.then(task, task);
  _fileQueues[filename] = run.catch(function () {});
  return run;
}

// Keeps a damaged file's text under a new name before it is replaced; a file that still
// cannot be read rejects the write with the read's error.
async function setAsideIfUnreadable(filename) {
  if (_fileStates[filename] === 'ok') return;
  const text = await fsReadText(filename);
  if (text !== null && text !== undefined && !isUsableFileText(filename, parseJSONText(text))) {
    await fsWriteText(filename + UNREADABLE_SUFFIX + unreadableStamp(new Date()), text);
  }
  _fileStates[filename] = 'ok';
}

// The write itself, for callers already holding the file's queue.
async function fsWriteJSONNow(filename, data) {
  const text = JSON.stringify(data);
  await setAsideIfUnreadable(filename);
  await fsWriteText(filename, text);
  _fileStates[filename] = 'ok';
}

function fsWriteJSON(filename, data) {
  return fsQueue(filename, function () {
    delete _writtenValues[filename];
    return fsWriteJSONNow(filename, data);
  });
}

function applyChange(value, change) {
  const replaced = change(value);
  return replaced === undefined ? value : replaced;
}

// The change applied to the value last written, stored only if the file is still that
// version; null when there is no such value or the host refused (the value is dropped).
async function updateWrittenValue(filename, change) {
  if (!Object.prototype.hasOwnProperty.call(_writtenValues, filename) || getRuntime() !== 'nativehost') return null;
  const last = _writtenValues[filename];
  delete _writtenValues[filename];
  const next = applyChange(last, change);
  try {
    await fsWriteText(filename, JSON.stringify(next), true);
  } catch (e) {
    return null;
  }
  return next;
}

// One read-modify-write of a whole file, queued behind the file's other writes.
// change(value) edits the value in place or returns a replacement, and may run twice
// (on the value last written, then on the file read afresh); the result of fsUpdateJSON
// is the written value, which the store keeps: callers must not change it.
function fsUpdateJSON(filename, defaultValue, change) {
  return fsQueue(filename, function () { return updateJSONNow(filename, defaultValue, change); });
}

// The read-modify-write itself, for callers already holding the file's queue.
async function updateJSONNow(filename, defaultValue, change) {
  let next = await updateWrittenValue(filename, change);
  if (next === null) {
    next = applyChange(await fsReadJSON(filename, defaultValue), change);
    await fsWriteJSONNow(filename, next);
  }
  if (getRuntime() === 'nativehost') _writtenValues[filename] = next;
  return next;
}

// Sets or removes a few places of an object file's value, queued like every write:
// changes is [{ path: [key, ...], value }] (set, making objects on the way) or
// [{ path: [key, ...] }] (remove). The desktop host stores them in a journal beside
// the file and folds them in while the learner goes on, so their cost does not grow
// with the file; elsewhere, and while the file has not been seen usable, it is one
// read-modify-write like fsUpdateJSON. An optional line { filename, text } for a file
// of lines (an answer's line of the review history) goes with the changes: the host
// stores both in one append of the journal and moves the line to its file when it
// folds; elsewhere the line is appended (fsAppendLine) once the changes are written.
function fsChangeJSON(filename, changes, line) {
  return fsQueue(filename, async function () {
    if (getRuntime() !== 'nativehost' || _fileStates[filename] !== 'ok') {
      await updateJSONNow(filename, {}, function (value) { return applyPathChanges(value, changes); });
      // The changes are stored: a line that cannot follow them costs no answer.
      if (line) await fsAppendLine(line.filename, line.text).catch(function (e) { console.error('[fs] ' + line.filename + ': ' + e); });
      return;
    }
    const args = { filename: filename, changes: changes };
    if (line) args.line = { filename: line.filename, text: line.text };
    await window.__HOST_BRIDGE__.invoke('change_data_file', args);
    if (Object.prototype.hasOwnProperty.call(_writtenValues, filename)) {
      _writtenValues[filename] = applyPathChanges(_writtenValues[filename], JSON.parse(JSON.stringify(changes)));
    }
  });
}

// The changes of fsChangeJSON applied to a value (edited in place; a value that is
// not an object becomes one, as does any place on a set's path that is not).
function applyPathChanges(value, changes) {
  const root = isPlainObject(value) ? value : {};
  for (const change of changes) {
    const last = change.path.length - 1;
    let place = root;
    for (let i = 0; i < last && place; i++) {
      const key = change.path[i];
      if (!isPlainObject(place[key])) {
        if (!('value' in change)) { place = null; break; }
        place[key] = {};
      }
      place = place[key];
    }
    if (!place) continue;
    if ('value' in change) place[change.path[last]] = change.value;
    else delete place[change.path[last]];
  }
  return root;
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Adds one line to a file of lines (the review history), queued behind the file's other
// writes: the desktop host appends it and flushes it to the device before it answers
// (append_data_line); the mobile container appends to its file; a plain browser keeps the
// text in local storage.
function fsAppendLine(filename, line) {
  return fsQueue(filename, async function () {
    const runtime = getRuntime();
    if (runtime === 'nativehost') {
      await window.__HOST_BRIDGE__.invoke('append_data_line', { filename: filename, line: line });
    } else if (runtime === 'capacitor') {
      const { Filesystem, Directory } = capacitorFs();
      await Filesystem.appendFile({ path: filename, data: line + '\n', directory: Directory.Data, encoding: 'utf8' });
    } else {
      const key = BROWSER_FILE_PREFIX + filename;
      localStorage.setItem(key, (localStorage.getItem(key) || '') + line + '\n');
    }
  });
}

// A file of lines: its text ('' when there is none yet), or, from the desktop host,
// which only keeps the review history in lines, that history's last lines from the
// newest run timed `since` (seconds) or later, digested (stats.js, reviewDigest):
// { text } or { digest }. A file whose bytes are not text is replaced by an empty one,
// which the host does only after keeping those bytes beside it: { text: '', setAside:
// true }. Any other failed read rejects.
async function fsReadLines(filename, since) {
  if (getRuntime() !== 'nativehost') return { text: (await fsReadText(filename)) || '', setAside: false };
  try {
    const digest = await window.__HOST_BRIDGE__.invoke('read_review_log', { since: Math.max(0, Math.floor(since || 0)) });
    return { digest: JSON.parse(String(digest)), setAside: false };
  } catch (e) {
    if (isMissingFileError(e)) return { text: '', setAside: false };
    if (!isNotTextError(e)) throw e;
  }
  await fsEmptyFile(filename);
  return { text: '', setAside: true };
}

// Empties a file, queued like every write (the host keeps a file that is not text aside first).
function fsEmptyFile(filename) {
  return fsQueue(filename, function () {
    delete _writtenValues[filename];
    return fsWriteText(filename, '');
  });
}

function loadData() {
  return fsReadJSON(DATA_FILE, {});
}
