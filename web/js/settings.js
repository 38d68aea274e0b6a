// The learner's settings record (interface sounds on or off) and the settings page: sound
// switch, a streak field for testing, the running version with the update check, the
// backups the desktop host keeps of the data files (listed, restored after a confirm), and
// the full reset. The update area's functions come from the updates code at the end of this file.

'use strict';

const SETTINGS_KEY = 'fv_settings';
// Which of the host's moment copies this page made before a reset and which
// came with a restore: the folder names alone can't tell them apart.
const BACKUP_KINDS_KEY = 'fv_backup_kinds';
const BACKUP_KINDS_KEPT = 20;

// The date of the copy restored last, for the deck list to name once.
let _restoredBackup = null;

// ---- Settings record --------------------------------------------------------

function defaultSettings() {
  return { muted: false };
}

function loadSettings() {
  let stored = null;
  try {
    stored = JSON.parse(localStorage.getItem(SETTINGS_KEY));
  } catch {
    // unreadable: the defaults
  }
  const base = defaultSettings();
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? Object.assign(base, stored) : base;
}

function saveSettings(settings) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}

function isMuted() {
  return loadSettings().muted === true;
}

// Sets the streak by hand from a text: leading decimal digits, a fraction cut off;
// no number or a negative one changes nothing.
function setStreak(value) {
  const count = parseInt(String(value), 10);
  if (isNaN(count) || count < 0) return;
  const data = { count: count, lastDate: todayStr() };
  saveStreak(data);
  renderStreak(data);
}

// ---- Settings page ----------------------------------------------------------

function settingsRow(label, desc, control, descId) {
  return '<div class="settings-item">' +
    '<div class="settings-text">' +
    '<div class="settings-label">' + label + '</div>' +
    '<div class="settings-desc"' + (descId ? ' id="' + descId + '"' : '') + '>' + desc + '</div>' +
    '</div>' + control + '</div>';
}

function settingsMarkup(settings, streakCount) {
  const soundSwitch = '<label class="toggle-switch">' +
    '<input type="checkbox" id="mute-toggle"' + (settings.muted ? '' : ' checked') + ' onchange="toggleMute()">' +
    '<span class="toggle-slider"></span></label>';
  const streakField = '<input type="number" id="streak-input" class="settings-select" min="0" max="999" value="' +
    (Number(streakCount) || 0) + '" onchange="setStreak(this.value)">';
  return '<div class="settings-header">' +
    '<button class="back-btn" type="button" onclick="navigate(\'\')">\u2039</button>' +
    '<h2>' + __('page.settings.title') + '</h2>' +
    '</div>' +
    '<div class="settings-container">' +
    '<div class="settings-section">' +
    settingsRow(__('page.settings.sound'), __('page.settings.sound_desc'), soundSwitch) +
    '</div>' +
    '<div class="settings-section">' +
    settingsRow('Streak (Test)', 'Streak-Zähler zum Testen setzen', streakField) +
    '</div>' +
    '<div class="settings-section">' +
    settingsRow(__('page.settings.version'), __('page.settings.version_loading'), '', 'settings-version-info') +
    '<div class="settings-update">' +
    '<button id="settings-check-updates-btn" class="session-btn" type="button" onclick="settingsCheckForUpdates()">' +
    __('page.settings.check_updates') + '</button>' +
    '<div id="settings-update-result"></div>' +
    '</div>' +
    '</div>' +
    (hasHostBackups() ? backupsSectionMarkup() : '') +
    '<div class="settings-section">' +
    '<button class="reset-link" type="button" onclick="confirmResetAll()">' + __('page.settings.reset_btn') + '</button>' +
    '</div>' +
    '</div>';
}

function settingsCheckForUpdates() {
  checkForUpdatesSettings();
}

function showSettingsVersion() {
  if (typeof getAppVersion !== 'function') return;
  Promise.resolve(getAppVersion()).then(function (version) {
    const line = document.getElementById('settings-version-info');
    if (line) line.textContent = __('page.settings.version_current').replace('{version}', version);
  }).catch(function (e) {
    console.log('getAppVersion failed:', e);
  });
}

function showSettings() {
  showPage('page-settings');
  const settings = loadSettings();
  document.getElementById('settings-content').innerHTML = settingsMarkup(settings, loadStreak().count || 0);
  showSettingsVersion();
  showUpdateInSettings();
  if (hasHostBackups()) showBackups();
}

function toggleMute() {
  const toggle = document.getElementById('mute-toggle');
  const settings = loadSettings();
  settings.muted = !(toggle && toggle.checked);
  saveSettings(settings);
}

async function confirmResetAll() {
  const confirmed = await showConfirm(__('page.settings.reset_confirm'));
  if (!confirmed) return;
  try {
    // The progress goes only once the host holds a copy of it.
    if (hasHostBackups()) noteBackupKind([await window.__HOST_BRIDGE__.invoke('create_backup')], 'reset');
    await resetAllProgress();
    renderStreak();
    navigate('');
  } catch (e) {
    const line = document.createElement('div');
    line.className = 'settings-error';
    line.textContent = 'Fehler: ' + (e && e.message ? e.message : e);
    const content = document.getElementById('settings-content');
    if (content) content.appendChild(line);
  }
}

// ---- Backups ----------------------------------------------------------------------
// The desktop host copies app_data.json and user_custom.json once a day and before a reset
// or a restore, and keeps the newest seven; in other runtimes the section is not drawn.

function hasHostBackups() {
  return !!window.__HOST_BRIDGE__;
}

// A backup's name as a date for people: "2026-03-10" is a UTC day (the daily copy),
// "2026-03-10T081502Z" (maybe with "-2") a moment, shown in local time. Null for other names.
// A daily copy made at a known moment (`made`, seconds since the epoch, as the host
// lists it) shows that moment too.
function backupDateLabel(name, lang, made) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2})(\d{2})(\d{2})Z(?:-\d)?)?$/.exec(String(name));
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const moment = (when) => when.toLocaleString(lang, { dateStyle: 'medium', timeStyle: 'short' });
  if (m[4] === undefined) {
    if (Number(made) > 0) return moment(new Date(Number(made) * 1000));
    return new Date(Date.UTC(year, month, day)).toLocaleDateString(lang, { dateStyle: 'medium', timeZone: 'UTC' });
  }
  return moment(new Date(Date.UTC(year, month, day, Number(m[4]), Number(m[5]), Number(m[6]))));
}

function formatByteSize(bytes, lang) {
  const n = Number(bytes) || 0;
  const number = (value) => new Intl.NumberFormat(lang, { maximumFractionDigits: 1 }).format(value);
  if (n < 1024) return number(n) + ' B';
  if (n < 1024 * 1024) return number(n / 1024) + ' KB';
  return number(n / (1024 * 1024)) + ' MB';
}

// What a copy is: a name without a time is the daily copy; a copy of a
// moment was made before a reset or a restore, as this page noted when it
// asked for it ('other' when it has no note of it).
function backupKind(name, notes) {
  if (/^\d{4}-\d{2}-\d{2}$/.test(String(name))) return 'daily';
  const noted = notes && Object.prototype.hasOwnProperty.call(notes, name) ? notes[name] : null;
  return noted === 'reset' || noted === 'restore' ? noted : 'other';
}

function loadBackupKinds() {
  try {
    const notes = JSON.parse(localStorage.getItem(BACKUP_KINDS_KEY));
    return notes && typeof notes === 'object' && !Array.isArray(notes) ? notes : {};
  } catch (e) {
    return {};
  }
}

// Notes the kind of the copies in `names`; the oldest notes go beyond a few
// more than the host keeps.
function noteBackupKind(names, kind) {
  const notes = loadBackupKinds();
  for (const name of names) if (name) notes[name] = kind;
  const kept = Object.keys(notes).sort().slice(-BACKUP_KINDS_KEPT);
  const trimmed = {};
  for (const name of kept) trimmed[name] = notes[name];
  try {
    localStorage.setItem(BACKUP_KINDS_KEY, JSON.stringify(trimmed));
  } catch (e) { /* the list then says "before a reset or a restore" */ }
}

function takeRestoredBackup() {
  const label = _restoredBackup;
  _restoredBackup = null;
  return label;
}

async function listBackupNames() {
  const backups = await window.__HOST_BRIDGE__.invoke('list_backups');
  return Array.isArray(backups) ? backups.map(function (b) { return b && b.name; }) : [];
}

function backupsSectionMarkup() {
  return '<div class="settings-section">' +
    settingsRow(__('page.settings.backups'), __('page.settings.backups_desc'), '') +
    '<div id="settings-backups" class="backup-list">' +
    '<div class="backup-note">' + __('page.settings.version_loading') + '</div>' +
    '</div>' +
    '</div>';
}

function backupListMarkup(backups, lang, notes) {
  const rows = backups.map(function (backup) {
    const label = backupDateLabel(backup.name, lang, backup.made);
    if (label === null) return '';
    return '<div class="backup-item">' +
      '<span class="backup-what">' +
      '<span class="backup-kind">' + escapeHtml(__('page.settings.backup_kind_' + backupKind(backup.name, notes))) + '</span>' +
      '<span class="backup-date">' + escapeHtml(label) + '</span>' +
      '</span>' +
      '<span class="backup-size">' + escapeHtml(formatByteSize(backup.size, lang)) + '</span>' +
      '<button class="backup-restore-btn" type="button" data-backup="' + escapeAttr(backup.name) + '"' +
      ' data-made="' + escapeAttr(Number(backup.made) || 0) + '"' +
      ' onclick="confirmRestoreBackup(this.dataset.backup, this.dataset.made)">' + __('page.settings.backup_restore') + '</button>' +
      '</div>';
  }).join('');
  return rows || '<div class="backup-note">' + __('page.settings.backups_none') + '</div>';
}

async function showBackups() {
  let markup;
  try {
    const backups = await window.__HOST_BRIDGE__.invoke('list_backups');
    markup = backupListMarkup(Array.isArray(backups) ? backups : [], getLang(), loadBackupKinds());
  } catch (e) {
    console.log('showBackups failed:', e);
    markup = '<div class="backup-note">' + __('page.settings.backups_unreadable') + '</div>';
  }
  const list = document.getElementById('settings-backups');
  if (list) list.innerHTML = markup;
}

async function confirmRestoreBackup(name, made) {
  const label = backupDateLabel(name, getLang(), made);
  if (label === null) return;
  const question = __('page.settings.backup_restore_confirm').replace('{date}', function () { return label; });
  if (!(await showConfirm(question))) return;
  try {
    const before = await listBackupNames().catch(function () { return null; });
    await window.__HOST_BRIDGE__.invoke('restore_backup', { name: name });
    // The host copied the current files first: the one new copy of a moment.
    if (before) {
      const after = await listBackupNames().catch(function () { return []; });
      noteBackupKind(after.filter(function (n) { return before.indexOf(n) < 0 && backupKind(n) !== 'daily'; }), 'restore');
    }
    _restoredBackup = label;
    navigate('');
  } catch (e) {
    console.log('restoreBackup failed:', e);
    const list = document.getElementById('settings-backups');
    if (!list) return;
    const line = document.createElement('div');
    line.className = 'settings-error';
    line.textContent = __('page.settings.backup_restore_failed') + ': ' + (e && e.message ? e.message : e);
    list.appendChild(line);
  }
}

// ---- Version and update area --------------------------------------------------
// showUpdateInSettings() and checkForUpdatesSettings() follow below.

const UPDATE_NOTE_STYLE = 'font-size:13px;color:var(--color-text-muted)';

function updateAreaMarkup(info) {
  if (info === null || info === undefined) {
    return '<span style="' + UPDATE_NOTE_STYLE + '">' + __('page.settings.no_update_check') + '</span>';
  }
  if (info.error) {
    const detail = info.details || info.message || __('page.settings.update_check_error');
    return '<span style="font-size:13px;color:var(--color-wrong)">' + __('page.settings.update_check_error') + '</span>' +
      '<div style="font-size:11px;color:var(--color-text-muted);margin-top:4px;word-break:break-all">' +
      escapeHtml(String(detail)) + '</div>';
  }
  if (info.available) {
    const version = escapeHtml(info.version === undefined || info.version === null ? '' : String(info.version));
    return '<div style="font-size:13px;color:var(--color-text);margin-bottom:8px">' +
      __('page.settings.update_available').replace('{version}', function () { return version; }) + '</div>' +
      '<button class="session-btn" type="button" onclick="startUpdate()">' + __('update.download_btn') + '</button>';
  }
  return '<span style="font-size:13px;color:var(--color-correct)">' + __('page.settings.update_up_to_date') + '</span>';
}

// Fills the settings page's update area from the last check; nothing when the page isn't drawn.
function showUpdateInSettings() {
  const area = document.getElementById('settings-update-result');
  if (!area) return;
  const info = typeof getUpdateInfo === 'function' ? getUpdateInfo() : null;
  area.innerHTML = updateAreaMarkup(info);
}

async function checkForUpdatesSettings() {
  const btn = document.getElementById('settings-check-updates-btn');
  if (btn) btn.disabled = true;
  const area = document.getElementById('settings-update-result');
  if (area) area.innerHTML = '<span style="' + UPDATE_NOTE_STYLE + '">' + __('page.settings.update_checking') + '</span>';
  try {
    if (typeof checkForUpdate === 'function') await checkForUpdate();
  } finally {
    if (btn) btn.disabled = false;
    showUpdateInSettings();
  }
}
