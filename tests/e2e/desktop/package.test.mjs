// The Debian package as a learner gets it: built with CPack from the test build
// (or the .deb named by FALAVO_DEB, e.g. the one `make package` made), checked
// by lintian, unpacked into a throw-away root, its files checked (program,
// desktop entry, icons in the theme's sizes, software-centre metadata that
// validates, manual page, copyright file, dependencies), and the installed
// program started from there under Xvfb until its window shows the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildDir, screenshotPath, startXvfb } from './harness.mjs';

const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];
const PACKAGING = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../packaging');
const METAINFO = './usr/share/metainfo/com.falavo.desktop.metainfo.xml';
// Loaded at run time (media playback, the voice's data), so dpkg-shlibdeps cannot find them,
// and the libraries the learner's phrase recordings are made with.
const RUNTIME_DEPENDS = ['libwebkit2gtk-4.1-0', 'libcurl4', 'libsodium23', 'libarchive13', 'libbrotli1',
  'gstreamer1.0-plugins-base', 'gstreamer1.0-plugins-good',
  'libespeak-ng1', 'espeak-ng-data', 'libpcre2-8-0', 'libebur128-1', 'libmp3lame0'];

function buildPackage(work) {
  if (process.env.FALAVO_DEB) return path.resolve(process.env.FALAVO_DEB);
  const config = path.join(buildDir(), 'CPackConfig.cmake');
  assert.ok(existsSync(config), `${config} is missing: configure the build first`);
  const out = path.join(work, 'cpack');
  execFileSync('cpack', ['-G', 'DEB', '--config', config, '-B', out], { stdio: ['ignore', 'ignore', 'inherit'] });
  const debs = readdirSync(out).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, `cpack made ${debs}`);
  return path.join(out, debs[0]);
}

function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

// Colours on the screen: a page that drew has many, an empty webview and the
// bare screen one or two.
function screenColours(display, out) {
  execFileSync('import', ['-window', 'root', out], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  return Number(execFileSync('identify', ['-format', '%k', out], { encoding: 'utf8' }));
}

// The software centres' entry validates without the network, names the
// installed desktop entry and program, and its screenshots are the committed
// pictures of the real window, on the web site's address.
function checkMetainfo(root) {
  const file = path.join(root, METAINFO);
  let report;
  try {
    report = execFileSync('appstreamcli', ['validate', '--no-net', '--pedantic', '--no-color', file], { encoding: 'utf8' });
  } catch (e) {
    assert.fail(`appstreamcli validate failed:\n${e.stdout}${e.stderr}`);
  }
  assert.doesNotMatch(report, /^\s*[EW]:/m, report);
  assert.match(readFileSync(file, 'utf8'), /<metadata_license>CC0-1\.0<\/metadata_license>\s*<project_license>GPL-3\.0-or-later AND CC-BY-SA-4\.0 AND OFL-1\.1<\/project_license>/);
  // The tree as installed: the desktop entry and icons the entry names are there.
  const tree = spawnSync('appstreamcli', ['validate-tree', '--no-net', '--no-color', root], { encoding: 'utf8' });
  assert.equal(tree.status, 0, tree.stdout + tree.stderr);
  const xml = readFileSync(file, 'utf8');
  const desktopId = /<launchable type="desktop-id">([^<]+)<\/launchable>/.exec(xml)[1];
  assert.ok(existsSync(path.join(root, 'usr/share/applications', desktopId)), desktopId);
  assert.match(xml, /<binary>falavo<\/binary>/);
  assert.match(xml, /<release version="0\.1\.0" date="\d{4}-\d{2}-\d{2}"/);
  assert.match(xml, /<content_rating type="oars-1\.1"\/>/);
  for (const lang of ['de', 'fr', 'it']) {
    for (const tag of ['summary', 'p']) assert.match(xml, new RegExp(`<${tag} xml:lang="${lang}">`), `${tag} ${lang}`);
  }
  const images = [...xml.matchAll(/<image type="source" width="(\d+)" height="(\d+)">([^<]+)<\/image>/g)];
  assert.ok(images.length >= 2, 'screenshots');
  for (const [, width, height, url] of images) {
    assert.match(url, /^https:\/\/[^/]+\/screenshots\/0\.1\.0\/[a-z]+\.png$/);
    const picture = path.join(PACKAGING, 'screenshots', path.basename(url));
    assert.deepEqual(pngSize(picture), [Number(width), Number(height)], picture);
  }
}

// Machine-readable copyright, as LICENSES.md has it: the program under the
// GPL (version 3 or later, its text in Debian's common licences), the decks,
// verb table and recordings under CC-BY-SA-4.0, and the embedded Inter font
// under the SIL Open Font License 1.1, each licence with its text.
function checkCopyright(file) {
  const text = readFileSync(file, 'utf8');
  assert.match(text, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  assert.match(text, /^Files: \*\nCopyright: .*\nLicense: GPL-3\+$/m);
  assert.match(text, /^License: GPL-3\+\n This program is free software[^]*\/usr\/share\/common-licenses\/GPL-3/m);
  assert.match(text, /^Files: web\/data\/flashcards\/\* web\/data\/verbs\.json web\/data\/audio\/\*\nCopyright: .*\nLicense: CC-BY-SA-4\.0$/m);
  assert.match(text, /^License: CC-BY-SA-4\.0\n Attribution-ShareAlike 4\.0 International\n \.\n/m);
  assert.match(text, /^ Creative Commons may be contacted at creativecommons\.org\.$/m);
  assert.doesNotMatch(text, /proprietary|All rights reserved/);
  assert.match(text, /^Files: web\/fonts\/\*\nCopyright: .*Inter Project Authors.*\nLicense: OFL-1\.1$/m);
  assert.match(text, /^License: OFL-1\.1\n PREAMBLE\n/m);
  assert.match(text, /^ SOFTWARE OR FROM OTHER DEALINGS IN THE FONT SOFTWARE\.$/m);
}

// lintian's errors and warnings on the package (overrides, if any, are in the package).
function lintianTags(deb) {
  const run = spawnSync('lintian', ['--fail-on', 'none', '--no-tag-display-limit', deb], { encoding: 'utf8' });
  assert.equal(run.status, 0, `lintian did not run: ${run.stderr}`);
  return run.stdout.split('\n').filter((l) => /^[EW]: /.test(l));
}

test('the Debian package installs the program, its desktop entry and icons, and the program starts from there',
  { timeout: 10 * 60 * 1000 }, async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'falavo-package-'));
    let xvfb;
    let program;
    try {
      const deb = buildPackage(work);
      const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
      assert.equal(field('Package'), 'falavo');
      const depends = field('Depends').split(',').map((d) => d.trim().split(' ')[0]);
      for (const dep of RUNTIME_DEPENDS) assert.ok(depends.includes(dep), `Depends lacks ${dep}: ${depends}`);

      const root = path.join(work, 'root');
      execFileSync('dpkg', ['-x', deb, root]);
      const installed = path.join(root, 'usr/bin/falavo');
      accessSync(installed, constants.X_OK);
      // Nothing else: the page and its data live inside the program file.
      const listing = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' })
        .split('\n').filter((l) => l && !l.startsWith('d')).map((l) => l.split(/\s+/).pop()).sort();
      const expected = ['./usr/bin/falavo', './usr/share/applications/falavo.desktop',
        './usr/share/icons/hicolor/scalable/apps/falavo.svg', METAINFO, './usr/share/man/man1/falavo.1.gz',
        './usr/share/doc/falavo/copyright', './usr/share/doc/falavo/changelog.gz',
        ...ICON_SIZES.map((s) => `./usr/share/icons/hicolor/${s}x${s}/apps/falavo.png`)].sort();
      assert.deepEqual(listing, expected);

      const desktop = path.join(root, 'usr/share/applications/falavo.desktop');
      execFileSync('desktop-file-validate', [desktop], { stdio: ['ignore', 'pipe', 'pipe'] });
      const entry = readFileSync(desktop, 'utf8');
      assert.match(entry, /^Exec=falavo$/m);
      assert.match(entry, /^Icon=falavo$/m);
      assert.match(entry, /^Categories=Education;Languages;$/m);
      for (const lang of ['de', 'fr', 'it']) assert.match(entry, new RegExp(`^Comment\\[${lang}\\]=.+`, 'm'));

      for (const size of ICON_SIZES) {
        const icon = path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/falavo.png`);
        assert.deepEqual(pngSize(icon), [size, size], `icon ${size}`);
      }
      assert.match(readFileSync(path.join(root, 'usr/share/icons/hicolor/scalable/apps/falavo.svg'), 'utf8'), /<svg/);

      checkMetainfo(root);
      checkCopyright(path.join(root, 'usr/share/doc/falavo/copyright'));
      assert.deepEqual(lintianTags(deb), [], 'lintian reports no errors or warnings');
      const version = execFileSync(installed, ['--version'], { encoding: 'utf8', env: { PATH: process.env.PATH, HOME: work } });
      assert.equal(version, 'Falavo 0.1.0\n');

      // The installed program, started from its installed path.
      const home = path.join(work, 'home');
      mkdirSync(home);
      const x = await startXvfb({ screen: '1400x900' });
      xvfb = x.child;
      const env = { ...process.env, HOME: home, DISPLAY: x.display, NO_AT_BRIDGE: '1' };
      for (const key of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY']) delete env[key];
      program = spawn(installed, [], { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
      let stderr = '';
      program.stderr.on('data', (c) => { stderr += c; });
      let exited = null;
      program.once('exit', (code, signal) => { exited = { code, signal }; });

      const png = screenshotPath('package-installed-window.png');
      let colours = 0;
      const end = Date.now() + 60000;
      while (Date.now() < end && exited === null) {
        try {
          const info = execFileSync('xwininfo', ['-name', 'Falavo'], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
          if (/IsViewable/.test(info)) {
            colours = screenColours(x.display, png);
            if (colours > 50) break;
          }
        } catch { /* no window yet */ }
        await sleep(250);
      }
      assert.equal(exited, null, `the installed program ended early: ${JSON.stringify(exited)}\n${stderr}`);
      assert.ok(colours > 50, `the window did not show the page (${colours} colours)\n${stderr}`);
      // It made its data directory in the fresh HOME, as a first start does.
      assert.ok(statSync(path.join(home, '.local/share/com.falavo.desktop')).isDirectory());
    } finally {
      if (program && program.exitCode === null) {
        try { process.kill(-program.pid, 'SIGTERM'); } catch { /* gone */ }
        await sleep(300);
      }
      if (xvfb) xvfb.kill('SIGTERM');
      rmSync(work, { recursive: true, force: true });
    }
  });
