// The learner's lasting data: word progress of both modes, session records and the deck
// order in the app data file, the custom list in its own file, and the two resets.
// An answer (saveAnswer) sends only its two places of the app data file and its line of
// the review history, which the desktop host adds to the file's journal in one append; every other writing operation is one read-modify-write
// of the whole file. All of them queue behind the file's earlier writes (fs.js), so
// overlapping operations never undo each other, and a file of a shape its readers can't
// use is set aside before it is replaced (the shapes are set here). The value written last
// may be kept for the next change (fs.js), so what a caller hands in is stored as a copy.

'use strict';

// Operations of the store that no page of this version calls: the test tools seed
// progress with saveWordProgress, and there is no per-deck reset yet.
// The learner's own phrases live in user_phrases.json: an array of
// {id, pt, translation, lang, added}, in the order they were added.
/* exported saveWordProgress, resetDeckProgress */

const STORAGE_KEYS = {
  THEME: 'fv_theme',
  SESSION: 'fv_session',
  DECK_ORDER: 'fv_deck_order',
  CUSTOM_LIST: 'fv_user_custom'
};
const CUSTOM_LIST_FILE = 'user_custom.json';
// The review history: one JSON line per stored answer, and one per answer taken back.
const HISTORY_FILE = 'review_log.jsonl';
const OWN_PHRASES_FILE = 'user_phrases.json';
const PROGRESS_KEYS = { flash: 'word_progress', write: 'word_progress_write' };
// Local-storage keys the full reset removes, in this order.
const RESET_LOCAL_KEYS = [STORAGE_KEYS.CUSTOM_LIST, 'fv_streak', 'fv_settings'];

function progressKey(mode) {
  return mode === 'write' ? PROGRESS_KEYS.write : PROGRESS_KEYS.flash;
}

function getSessionKey(deckId, limit, mode) {
  return STORAGE_KEYS.SESSION + ':' + deckId + ':' + limit + ':' + (mode || 'flash');
}

// The value as the file will hold it, sharing nothing with the caller's.
function storedCopy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// The app data file as its readers can use it: an object whose progress maps and deck
// order, where present, are objects. Session records keep whatever shape they have.
function isAppDataShape(data) {
  if (!isPlainObject(data)) return false;
  const maps = [PROGRESS_KEYS.flash, PROGRESS_KEYS.write, STORAGE_KEYS.DECK_ORDER];
  return maps.every(function (key) { return data[key] === undefined || isPlainObject(data[key]); });
}

// One own phrase as the page wrote it; a file with anything else in it is kept aside.
function isOwnPhraseRecord(record) {
  return isPlainObject(record) && typeof record.id === 'string' && record.id !== '' &&
    typeof record.pt === 'string' && record.pt !== '' && typeof record.translation === 'string' &&
    typeof record.lang === 'string' && typeof record.added === 'number';
}

function isOwnPhrasesShape(list) {
  return Array.isArray(list) && list.every(isOwnPhraseRecord);
}

fsSetShape(DATA_FILE, isAppDataShape);
fsSetShape(CUSTOM_LIST_FILE, Array.isArray);
fsSetShape(OWN_PHRASES_FILE, isOwnPhrasesShape);

// A queued change of the app data file; a stored value that isn't an object starts afresh.
function updateData(change) {
  return fsUpdateJSON(DATA_FILE, {}, function (data) {
    const target = isPlainObject(data) ? data : {};
    change(target);
    return target;
  });
}

async function loadAllWordProgress(mode) {
  const data = await loadData();
  return (data && data[progressKey(mode)]) || {};
}

function setWordProgress(data, word, lvl, next, mode) {
  const key = progressKey(mode);
  if (!isPlainObject(data[key])) data[key] = {};
  data[key][word] = storedCopy({ lvl: lvl, next: next });
}

function saveWordProgress(word, lvl, next, mode) {
  return updateData(function (data) { setWordProgress(data, word, lvl, next, mode); }).then(function () {});
}

function saveSession(deckId, limit, session, mode) {
  const key = getSessionKey(deckId, limit, mode);
  return updateData(function (data) { data[key] = storedCopy(session); }).then(function () {});
}

// One answer in one write: the phrase's word progress and the session record after it,
// so the file never holds the one without the other, and with a review (see reviewLine)
// its line in the review history, which the desktop host stores in the same append.
// Only these two places are sent, so an answer costs the same however many phrases the
// learner has practised.
function saveAnswer(answer, deckId, limit, session, mode, review) {
  return fsChangeJSON(DATA_FILE, [
    { path: [progressKey(mode), answer.word], value: storedCopy({ lvl: answer.lvl, next: answer.next }) },
    { path: [getSessionKey(deckId, limit, mode)], value: storedCopy(session) }
  ], review ? { filename: HISTORY_FILE, text: reviewLine(review) } : undefined).then(function () {});
}

async function loadSession(deckId, limit, mode) {
  const data = await loadData();
  const session = data ? data[getSessionKey(deckId, limit, mode)] : undefined;
  return session === undefined ? null : session;
}

// Every stored session of one deck with its count and mode, in the file's key order.
async function loadDeckSessions(deckId) {
  const data = await loadData();
  const prefix = STORAGE_KEYS.SESSION + ':' + deckId + ':';
  const found = [];
  for (const key of Object.keys(isPlainObject(data) ? data : {})) {
    if (!key.startsWith(prefix)) continue;
    const m = /^(\d+):(flash|write)$/.exec(key.slice(prefix.length));
    if (m) found.push({ limit: parseInt(m[1], 10), mode: m[2], record: data[key] });
  }
  return found;
}

// Takes an answer back in one queued change: the phrase's word progress as it was (removed
// when there was none) and the session record as it was.
function restoreAnswer(word, record, mode, deckId, limit, session) {
  const key = progressKey(mode);
  const sessionKey = getSessionKey(deckId, limit, mode);
  return updateData(function (data) {
    if (record) {
      if (!isPlainObject(data[key])) data[key] = {};
      data[key][word] = record;
    } else if (isPlainObject(data[key])) {
      delete data[key][word];
      // The first answer created the map; without it the file reads the same.
      if (Object.keys(data[key]).length === 0) delete data[key];
    }
    data[sessionKey] = session;
  }).then(function () {});
}

// The review history's line of a stored answer:
// {t, deck, phrase, mode, right, lvl}, t in whole seconds since the epoch.
function reviewLine(review) {
  return JSON.stringify({
    t: review.t, deck: review.deck, phrase: review.phrase,
    mode: review.mode === 'write' ? 'write' : 'flash', right: !!review.right, lvl: review.lvl,
  });
}

// The line that takes back the latest answer of that phrase in that deck and mode; readers
// drop both.
function appendReviewUndo(review) {
  return fsAppendLine(HISTORY_FILE, JSON.stringify({
    t: review.t, deck: review.deck, phrase: review.phrase,
    mode: review.mode === 'write' ? 'write' : 'flash', undo: true,
  }));
}

// The history's text, at least from `since` (seconds) on, and whether an unreadable one
// was just set aside (fs.js).
function loadReviewLog(since) {
  return fsReadLines(HISTORY_FILE, since);
}

function clearSession(deckId, limit, mode) {
  const key = getSessionKey(deckId, limit, mode);
  return updateData(function (data) { delete data[key]; }).then(function () {});
}

async function loadDeckOrder() {
  const data = await loadData();
  return (data && data[STORAGE_KEYS.DECK_ORDER]) || {};
}

function saveDeckOrder(order) {
  return updateData(function (data) { data[STORAGE_KEYS.DECK_ORDER] = storedCopy(order); }).then(function () {});
}

function loadCustomList() {
  return fsReadJSON(CUSTOM_LIST_FILE, []);
}

function saveCustomList(list) {
  return fsWriteJSON(CUSTOM_LIST_FILE, list);
}

// The own phrases in the order added; a missing or unusable file is an empty list.
async function loadOwnPhrases() {
  const list = await fsReadJSON(OWN_PHRASES_FILE, []);
  return isOwnPhrasesShape(list) ? storedCopy(list) : [];
}

// A queued change of the own phrases: change(list) returns the new list and must leave
// the one it is given as it is (it may be the value written last). What it throws
// rejects the update with nothing written.
function updateOwnPhrases(change) {
  return fsUpdateJSON(OWN_PHRASES_FILE, [], function (list) {
    return change(isOwnPhrasesShape(list) ? list : []);
  });
}

function resetDeckProgress(keys, mode) {
  const key = progressKey(mode);
  return updateData(function (data) {
    if (!isPlainObject(data[key])) return;
    for (const word of keys) delete data[key][word];
  }).then(function () {});
}

// Progress, sessions of every shape and the deck order leave the app data file, the review
// history is emptied and the own phrases leave their file (the caller has had both backed
// up); then the custom list entry, streak and settings leave local storage. Theme and
// language stay.
async function resetAllProgress() {
  await updateData(function (data) {
    delete data[PROGRESS_KEYS.flash];
    delete data[PROGRESS_KEYS.write];
    for (const key of Object.keys(data)) {
      if (key.startsWith(STORAGE_KEYS.SESSION + ':')) delete data[key];
    }
    delete data[STORAGE_KEYS.DECK_ORDER];
  });
  // The caller has had the host back up the history with the rest. What the
  // learner wrote stays, as the custom list does: own phrases and their recordings.
  await fsEmptyFile(HISTORY_FILE);
  for (const key of RESET_LOCAL_KEYS) localStorage.removeItem(key);
}
