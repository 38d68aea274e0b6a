// An answer the program cannot store, in the real window: while the data
// directory can't be written (here it is swapped for a plain file, which
// fails for every user, root included) an answer leaves the card turned, says
// so in the interface language, and raises nothing; once the directory is
// back, one answer stores one step up.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, Key, programPath } from './harness.mjs';

const DECK = 'test';

test('a failed save keeps the card and its level and tells the learner',
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 }, async () => {
    const app = await launch();
    try {
      const word = await app.call(async (deck) => {
        setLang('fr');
        const first = Object.keys((await loadDeckData(deck, 'flash')).items)[0];
        await saveWordProgress(first, 2, 0, 'flash');
        await saveSession(deck, 10, { cardIds: [first], history: [], ignore: [] }, 'flash');
        location.hash = '#trainer?deck=' + deck + '&limit=10&mode=flash&t=1';
        return first;
      }, DECK);
      await app.waitFor((w) => trainerState && trainerState.currentWord === w && document.getElementById('flashcard'), {}, word);
      await app.keys(Key.SPACE);
      await app.waitFor(() => document.querySelector('#controls:not(.hidden)'));

      const aside = app.dataDir + '.aside';
      fs.renameSync(app.dataDir, aside);
      fs.writeFileSync(app.dataDir, 'not a directory');
      for (let i = 0; i < 3; i++) {
        await app.answerReady();
        await app.keys(Key.ENTER);
        await app.waitFor(() => document.querySelector('.save-error'));
      }
      const shown = await app.call(() => ({
        note: document.querySelector('.save-error').textContent,
        turned: !!document.querySelector('#controls:not(.hidden)'),
        level: trainerState.items[trainerState.currentWord].lvl,
        history: trainerState.history.length,
      }));
      assert.deepEqual(shown, {
        note: 'Ta réponse n’a pas pu être enregistrée. Vérifie qu’il reste de la place sur le disque, puis réponds à nouveau.',
        turned: true, level: 2, history: 0,
      });

      fs.rmSync(app.dataDir);
      fs.renameSync(aside, app.dataDir);
      await app.answerReady();
      await app.keys(Key.ENTER);
      await app.waitFor(() => document.querySelector('.finished-box'));
      const data = JSON.parse(fs.readFileSync(`${app.dataDir}/app_data.json`, 'utf8'));
      assert.equal(data.word_progress[word].lvl, 3, 'one answer, one step up');
    } finally {
      await app.close();
    }
  });
