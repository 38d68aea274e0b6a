// Damaged or hostile things in the data directory, in the real program: a
// journal that is a directory, a pipe, a link loop or a line nested without
// end, a page call nested without end, and a backups folder that is a link.
// Each start opens the window with the learner's progress whole, the answers
// that follow are stored, the daily backup is made inside the data directory,
// and nothing the learner stored is wiped. A progress file nested too deep is
// kept aside, its journal's answers start a fresh one, and the deck list says
// so. Also: after a fold the file reads exactly as the page's own
// JSON.stringify would write it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, programPath, screenshotPath } from './harness.mjs';

const skip = !fs.existsSync(programPath()) && 'no automation build';
const PHRASES = 200;

function progress() {
  const words = {};
  for (let i = 0; i < PHRASES; i++) words['frase ' + i] = { lvl: 1 + (i % 5), next: 1765000000 + i };
  return { word_progress: words };
}

// A HOME whose data directory holds the learner's progress and whatever `damage` adds.
function homeWith(damage) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-damaged-'));
  const data = path.join(home, '.local/share/com.falavo.desktop');
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'app_data.json'), JSON.stringify(progress()));
  damage(data, home);
  return { home, data };
}

const readJSON = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const aside = (dir, prefix) => fs.readdirSync(dir).filter((n) => n.startsWith(prefix + '.unreadable-'));

const JOURNALS = [
  ['a directory', (journal) => fs.mkdirSync(journal)],
  ['a pipe', (journal) => execFileSync('mkfifo', [journal])],
  ['a link loop', (journal) => fs.symlinkSync(path.basename(journal), journal)],
  ['a line nested 100 000 deep',
    (journal) => fs.writeFileSync(journal, '[{"path":["d"],"value":' + '['.repeat(100000) + ']'.repeat(100000) + '}]\n')],
];

for (const [what, make] of JOURNALS) {
  test(`a journal that is ${what} neither stops the start nor wipes the progress`,
    { skip, timeout: 120000 }, async () => {
      const { home, data } = homeWith((dir) => make(path.join(dir, 'app_data.json.journal')));
      const today = new Date().toISOString().slice(0, 10);
      const app = await launch({ home });
      try {
        const shown = await app.call(async () => Object.keys(await loadAllWordProgress('flash')).length);
        assert.equal(shown, PHRASES, 'the page shows the whole progress');
        await app.call(() => saveWordProgress('Olá', 1, 60, 'flash'));
        const file = await app.dataFile();
        assert.equal(Object.keys(file.word_progress).length, PHRASES + 1);
        assert.equal(aside(data, 'app_data.json.journal').length, 1, 'the journal is kept aside');
        assert.equal(Object.keys(readJSON(path.join(data, 'backups', today, 'app_data.json')).word_progress).length,
          PHRASES, 'the daily backup holds the progress');
        if (what.startsWith('a line')) {
          // The same text posted raw to the page-call channel is refused; the program goes on.
          const refused = await app.call(() => new Promise((resolve) => {
            const deep = '{"cmd":"change_data_file","args":{"filename":"app_data.json","changes":' +
              '['.repeat(100000) + ']'.repeat(100000) + '}}';
            window.webkit.messageHandlers.falavo.postMessage(deep).then(() => resolve('answered'), (e) => resolve(String(e.message || e)));
          }));
          assert.match(refused, /nested deeper than/);
          assert.equal(await app.call(() => __HOST_BRIDGE__.invoke('get_app_version')), '0.1.0');
        }
      } finally {
        await app.close();
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
}

test('a backups folder that is a link is set aside, never written, pruned or listed through',
  { skip, timeout: 120000 }, async () => {
    const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-elsewhere-'));
    const theirs = [];
    for (let day = 1; day <= 9; day++) {
      const name = `2026-02-0${day}`;
      fs.mkdirSync(path.join(elsewhere, name));
      fs.writeFileSync(path.join(elsewhere, name, 'app_data.json'), '{"theirs":true}');
      theirs.push(name);
    }
    const { home, data } = homeWith((dir) => fs.symlinkSync(elsewhere, path.join(dir, 'backups')));
    const today = new Date().toISOString().slice(0, 10);
    const app = await launch({ home });
    try {
      assert.deepEqual(fs.readdirSync(elsewhere).sort(), theirs, 'nothing written or pruned where the link led');
      assert.ok(fs.lstatSync(path.join(data, 'backups')).isDirectory(), 'a real backups folder');
      assert.deepEqual(fs.readdirSync(path.join(data, 'backups')), [today]);
      assert.equal(aside(data, 'backups').length, 1);
      const listed = await app.call(() => __HOST_BRIDGE__.invoke('list_backups'));
      assert.deepEqual(listed.map((b) => b.name), [today]);
      await assert.rejects(app.call(() => __HOST_BRIDGE__.invoke('restore_backup', { name: '2026-02-09' })),
        /restore: no backup named 2026-02-09/);
      assert.equal(Object.keys(readJSON(path.join(data, 'app_data.json')).word_progress).length, PHRASES);
    } finally {
      await app.close();
      fs.rmSync(home, { recursive: true, force: true });
      fs.rmSync(elsewhere, { recursive: true, force: true });
    }
  });

test('a progress file nested deeper than the parser goes is kept aside; the page starts with the journal\'s answers and says so',
  { skip, timeout: 120000 }, async () => {
    const deep = '{"word_progress":' + '['.repeat(600) + ']'.repeat(600) + '}';
    const answer = { lvl: 2, next: 1765000060 };
    const { home, data } = homeWith((dir) => {
      fs.writeFileSync(path.join(dir, 'app_data.json'), deep);
      fs.writeFileSync(path.join(dir, 'app_data.json.journal'),
        JSON.stringify([{ path: ['word_progress', 'Bom dia'], value: answer }]) + '\n');
    });
    const today = new Date().toISOString().slice(0, 10);
    const app = await launch({ home });
    try {
      const note = await app.waitFor(() => document.getElementById('set-aside-note')?.textContent);
      assert.match(note, /app_data\.json/);
      await app.screenshot(screenshotPath('desktop-set-aside-note.png'));
      assert.deepEqual(await app.call(() => loadAllWordProgress('flash')), { 'Bom dia': answer });
      const kept = aside(data, 'app_data.json');
      assert.equal(kept.length, 1);
      assert.equal(fs.readFileSync(path.join(data, kept[0]), 'utf8'), deep, 'the deep file is kept as it was');
      assert.ok(!fs.existsSync(path.join(data, 'app_data.json.journal')), 'the answers left the journal');
      assert.deepEqual(readJSON(path.join(data, 'backups', today, 'app_data.json')), { word_progress: { 'Bom dia': answer } });
    } finally {
      await app.close();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

test('after answers are folded the file reads as the page itself would write it', { skip, timeout: 120000 }, async () => {
  const start = '{"word_progress":{"Por favor":{"lvl":2,"next":1765000000}},"ratio":5e-7,"z":1,"a":2,' +
    '"big":9007199254740993,"tiny":1.5e-10,"lone":"\\ud800"}';
  const { home, data } = homeWith((dir) => fs.writeFileSync(path.join(dir, 'app_data.json'), start));
  const app = await launch({ home });
  try {
    const session = { cardIds: ['Por favor', 'Bom dia', 'Boa tarde', 'Olá'], history: [], ignore: [] };
    const answers = [['Bom dia', 1, 1765000060], ['Boa tarde', 0, 1765000120], ['Olá', 3, 1765000180]];
    await app.call(async (list, record) => {
      await loadData();
      for (const [word, lvl, next] of list) {
        record.history.push(word);
        await saveAnswer({ word, lvl, next }, 'a1', 10, record, 'flash');
      }
    }, answers, session);
    // The page's value after the same answers, written by the page's serialiser.
    const expected = JSON.parse(start);
    const record = { cardIds: session.cardIds, history: [], ignore: [] };
    for (const [word, lvl, next] of answers) {
      record.history.push(word);
      expected.word_progress[word] = { lvl, next };
      expected['fv_session:a1:10:flash'] = { ...record, history: [...record.history] };
    }
    await app.dataFile();
    assert.equal(fs.readFileSync(path.join(data, 'app_data.json'), 'utf8'), JSON.stringify(expected));
    assert.deepEqual(aside(data, 'app_data.json'), [], 'nothing set aside');
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
