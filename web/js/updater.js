// Updates: the check at start and on request (the host's update installer first, the
// update service read directly through http_get when that fails), the banner that offers
// a newer version, and the install through the installer. The settings page's update area
// is drawn by showUpdateInSettings in settings.js from the record kept here.

'use strict';

// ---- Constants and state ------------------------------------------------------------

const UPDATE_CHECK_URL = SITE_URL + '/api/updates/check';
// This release's version: what the direct check sends and compares with, and the
// version shown when the host can't be asked.
const APP_VERSION = '0.1.0';
const DEFAULT_UPDATE_TARGET = 'aarch64-apple-darwin';
const DEFAULT_UPDATE_ARCH = 'aarch64';

let _lastUpdateCheck = null;
let _updating = false;

// ---- Pure helpers ---------------------------------------------------------------------

// 1 when a is newer, -1 when b is newer, 0 when equal; only the first three parts count,
// and a part that is missing or not a number counts as 0.
function compareVersions(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < 3; i++) {
    const x = versionPart(pa[i]);
    const y = versionPart(pb[i]);
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

function versionPart(part) {
  if (part === undefined) return 0;
  const n = Number(part);
  return isNaN(n) ? 0 : n;
}

function updateErrorMessage(err) {
  return err && err.message ? err.message : String(err);
}

// The direct check's address; the host's metadata may name the target and architecture.
function buildUpdateUrl() {
  let target = DEFAULT_UPDATE_TARGET;
  let arch = DEFAULT_UPDATE_ARCH;
  try {
    const meta = window.__HOST_BRIDGE__ && window.__HOST_BRIDGE__.metadata;
    if (meta) {
      if (meta.target) target = meta.target;
      if (meta.arch) arch = meta.arch;
    }
  } catch (e) {
    // unreadable metadata: keep the defaults
  }
  return UPDATE_CHECK_URL + '?current_version=' + APP_VERSION +
    '&target=' + encodeURIComponent(target) + '&arch=' + encodeURIComponent(arch);
}

function getUpdateInfo() {
  return _lastUpdateCheck;
}

// ---- Host calls -----------------------------------------------------------------------

async function getAppVersion() {
  if (getRuntime() === 'nativehost') {
    try {
      return await window.__HOST_BRIDGE__.invoke('get_app_version');
    } catch (e) {
      console.log('get_app_version failed:', e);
    }
  }
  return APP_VERSION;
}

// Runs one check and records it; never rejects.
async function checkForUpdate() {
  if (getRuntime() !== 'nativehost') return;
  let result;
  try {
    result = await window.__HOST_BRIDGE__.invoke('plugin:updater|check');
  } catch (err) {
    console.log('[updater] plugin check failed, trying direct HTTP:', updateErrorMessage(err));
    await checkForUpdateDirect(err);
    return;
  }
  console.log('[updater] plugin check result:', JSON.stringify(result));
  if (result === null || result === undefined) {
    _lastUpdateCheck = { available: false };
    return;
  }
  _lastUpdateCheck = Object.assign({}, result, { available: true });
  drawUpdateBanner(result.version || '');
}

// The second road: the update service's answer read by the page itself. When it fails
// too, the record carries the first road's error.
async function checkForUpdateDirect(pluginError) {
  let release;
  try {
    const text = await window.__HOST_BRIDGE__.invoke('http_get', { url: buildUpdateUrl() });
    release = JSON.parse(text);
    if (release === null) throw new Error('the update service sent no release');
    if (release.version !== undefined && release.version !== null && release.version !== '' &&
        typeof release.version !== 'string') {
      throw new Error('the release version is not a text');
    }
  } catch (err) {
    console.log('[updater] direct HTTP also failed:', updateErrorMessage(err));
    _lastUpdateCheck = {
      error: true,
      message: updateErrorMessage(pluginError),
      details: JSON.stringify(pluginError),
    };
    return;
  }
  if (release.version && compareVersions(release.version, APP_VERSION) === 1) {
    _lastUpdateCheck = { available: true, version: release.version, url: release.url, notes: release.notes };
    drawUpdateBanner(release.version);
  } else {
    _lastUpdateCheck = { available: false };
  }
}

// A missing page must not turn a finished check into a failed one.
function drawUpdateBanner(version) {
  try {
    showUpdateBanner(version);
  } catch (e) {
    console.log('showUpdateBanner failed:', e);
  }
}

// ---- Banner ---------------------------------------------------------------------------

function updateBannerMarkup(version) {
  const text = __('update.available').replace('{version}', function () { return escapeHtml(String(version)); });
  return '<div class="update-banner-inner">' +
    '<span class="update-icon">\u{1F504}</span> ' +
    '<span class="update-text">' + text + '</span> ' +
    '<button class="update-btn" type="button" onclick="startUpdate()">' + __('update.download_btn') + '</button> ' +
    '<button class="update-close" type="button" onclick="removeUpdateBanner()">\u00D7</button>' +
    '</div>';
}

function showUpdateBanner(version) {
  removeUpdateBanner();
  const banner = document.createElement('div');
  banner.id = 'update-banner';
  banner.className = 'update-banner';
  banner.innerHTML = updateBannerMarkup(version);
  const decks = document.getElementById('page-decks');
  if (decks && !decks.classList.contains('hidden')) {
    decks.parentNode.insertBefore(banner, decks);
    return;
  }
  const visible = Array.prototype.find.call(document.querySelectorAll('.page'), function (page) {
    return !page.classList.contains('hidden');
  });
  if (visible) visible.parentNode.insertBefore(banner, visible);
  else document.body.appendChild(banner);
}

function removeUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (banner) banner.remove();
}

// ---- Install --------------------------------------------------------------------------

// The installer streams download progress on a channel; the page has no use for it.
function makeUpdateChannel() {
  const host = window.__HOST_BRIDGE__;
  if (host && typeof host.createChannel === 'function') return host.createChannel(function () {});
  return { onmessage: function () {} };
}

async function startUpdate() {
  if (_updating) return;
  _updating = true;
  const btn = document.querySelector('#update-banner .update-btn');
  if (btn) {
    btn.disabled = true;
    btn.textContent = '\u23F3 ' + __('update.downloading');
  }
  try {
    const info = _lastUpdateCheck;
    await window.__HOST_BRIDGE__.invoke('plugin:updater|download_and_install', {
      rid: info ? info.rid : undefined,
      onEvent: makeUpdateChannel(),
    });
    removeUpdateBanner();
  } catch (err) {
    if (btn) {
      btn.textContent = __('update.download_btn');
      btn.disabled = false;
    }
    console.log('Update failed:', err);
  }
  _updating = false;
}
