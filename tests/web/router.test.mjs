// Routing on the fragment, the re-entrancy guard, global keys, legal links and the
// language menu with its redraw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, visiblePage } from './helpers/page.mjs';

// Records the page functions the router calls, keeping what they do.
function spyShows(p) {
  const calls = [];
  for (const name of ['showDecks', 'showTrainer', 'showStats', 'showSettings']) {
    const real = p.window[name];
    p.window[name] = function () { calls.push(name); return real.apply(this, arguments); };
  }
  return calls;
}

test('the routing table', async () => {
  const cases = [
    ['#', ['showDecks'], 'page-decks'],
    ['#decks', ['showDecks'], 'page-decks'],
    ['#decks?x=1', ['showDecks'], 'page-decks'],
    ['#nothing', ['showDecks'], 'page-decks'],
    ['#Trainer?deck=a1', ['showDecks'], 'page-decks'],
    ['#settings', ['showSettings'], 'page-settings'],
    ['#settings?foo=1', ['showSettings'], 'page-settings'],
    ['#stats?deck=smalltalk&mode=write', ['showStats'], 'page-stats'],
    ['#trainer?deck=smalltalk', ['showTrainer'], 'page-trainer'],
    ['#trainer', ['showTrainer', 'showDecks'], 'page-decks'],
  ];
  const p = await loadPage({ runtime: 'browser' });
  const calls = spyShows(p);
  for (const [hash, shows, page] of cases) {
    await p.go('#settings-start');
    calls.length = 0;
    await p.go(hash);
    assert.deepEqual(calls, shows, hash);
    assert.deepEqual(visiblePage(p), [page], hash);
  }
  p.close();
});

test('a page missing from the markup is passed over; the others still show and draw', async () => {
  const cases = [
    ['page-decks', '#settings', 'page-settings', '#mute-toggle'],
    ['page-trainer', '#stats?deck=smalltalk', 'page-stats', '.stats-container'],
    ['page-settings', '#trainer?deck=smalltalk', 'page-trainer', '.setup-box'],
    ['page-stats', '#decks', 'page-decks', '.deck-card'],
  ];
  for (const [missing, hash, shown, drawn] of cases) {
    const p = await loadPage({ runtime: 'browser', hash: '#settings-start' });
    p.$('#' + missing).remove();
    await p.go(hash);
    assert.deepEqual(visiblePage(p), [shown], missing + ' missing, ' + hash);
    assert.ok(p.$('#' + shown + ' ' + drawn), missing + ' missing: ' + hash + ' draws its page');
    p.close();
  }
});

test('a fresh start shows the deck list with the badge and account menu; before the first route they are hidden', async () => {
  const bare = await loadPage({ runtime: 'browser', scripts: ['fs', 'storage', 'theme', 'i18n', 'streak'] });
  assert.equal(bare.$('#streak-badge').style.display, 'none');
  assert.equal(bare.$('.account-dropdown').style.display, 'none');
  bare.close();
  const p = await loadPage({ runtime: 'browser' });
  assert.deepEqual(visiblePage(p), ['page-decks']);
  assert.equal(p.$('#streak-badge').style.display, '');
  assert.equal(p.$('.account-dropdown').style.display, '');
  p.close();
});

test('a page function that throws leaves the guard cleared; a nested dispatch is refused', async () => {
  const p = await loadPage({ runtime: 'browser' });
  p.window.showStats = () => { throw new Error('boom'); };
  await p.go('#stats?deck=a1');
  assert.equal(p.global('_routing'), false);
  await p.go('#settings');
  assert.deepEqual(visiblePage(p), ['page-settings']);

  let nested = 0;
  const real = p.window.showDecks;
  p.window.showDecks = () => { nested++; p.window.handleRoute(); real(); };
  await p.go('#decks');
  assert.equal(nested, 1);
  p.close();
});

test('global keys: swallowed on every page, flip and answers only where they apply, ignored in text fields', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const w = p.window;
  const log = [];
  w.flipCard = (e) => log.push(['flip', e.target.id]);
  w.submitAnswer = (ok) => log.push(['answer', ok]);
  const content = p.$('#trainer-content');
  const trainerPage = (shown) => {
    p.$('#page-trainer').classList.toggle('hidden', !shown);
    p.$('#page-decks').classList.toggle('hidden', shown);
  };
  const setups = {
    none: () => { content.innerHTML = ''; },
    // A session left on a turned card: the card stays in the hidden trainer page.
    left: () => {
      content.innerHTML = '<div id="flashcard"></div><div id="controls" class="controls"></div>';
      trainerPage(false);
    },
    front: () => { content.innerHTML = '<div id="flashcard"></div><div id="controls" class="controls hidden"></div>'; },
    turned: () => { content.innerHTML = '<div id="flashcard"></div><div id="controls" class="controls"></div>'; },
    field: () => { content.innerHTML = '<div id="flashcard"></div><div id="controls"></div><input id="write-input">'; },
    area: () => { content.innerHTML = '<div id="flashcard"></div><div id="controls"></div><textarea id="note"></textarea>'; },
  };
  const cases = [
    // setup, key, focus, expected calls, default prevented
    ['none', ' ', null, [], true],
    ['none', 'ArrowDown', null, [], true],
    ['none', 'Enter', null, [], false],
    ['front', ' ', null, [['flip', 'flashcard']], true],
    ['front', 'ArrowDown', null, [['flip', 'flashcard']], true],
    ['front', '1', null, [], false],
    ['front', 'Enter', null, [], false],
    ['front', 'ArrowRight', null, [], false],
    ['turned', '1', null, [['answer', false]], true],
    ['turned', 'Enter', null, [['answer', true]], true],
    ['turned', 'ArrowRight', null, [['answer', true]], true],
    ['turned', 'x', null, [], false],
    ['field', ' ', '#write-input', [], false],
    ['field', '1', '#write-input', [], false],
    ['field', 'Enter', '#write-input', [], false],
    ['area', '1', '#note', [], false],
    ['left', 'Enter', null, [], false],
    ['left', '1', null, [], false],
    ['left', 'ArrowRight', null, [], false],
  ];
  for (const [setup, key, focus, calls, prevented] of cases) {
    trainerPage(true);
    setups[setup]();
    if (focus) p.$(focus).focus(); else p.document.activeElement.blur();
    log.length = 0;
    const ev = await p.key(key, { target: focus || p.document.body });
    assert.deepEqual(log, calls, `${setup} ${JSON.stringify(key)}`);
    assert.equal(ev.defaultPrevented, prevented, `${setup} ${JSON.stringify(key)} default`);
  }
  p.close();
});

test('openLegalUrl joins the language and opens outside the window', async () => {
  const site = 'https://falavo.example';
  const cases = [
    ['nativehost', 'de', 'privacy', `${site}/datenschutz.php?lang=de`],
    ['nativehost', 'en', 'imprint', `${site}/impressum.php?lang=en`],
    ['nativehost', 'fr', 'terms', `${site}/agb.php?lang=fr`],
    ['browser', 'it', 'faq', `${site}/faq.php?lang=it`],
    ['browser', 'de', 'https://other.example/page?x=1', 'https://other.example/page?x=1&lang=de'],
    ['capacitor', 'en', 'https://other.example/page', 'https://other.example/page?lang=en'],
  ];
  for (const [runtime, lang, page, url] of cases) {
    const p = await loadPage({ runtime, storage: { fv_lang: lang } });
    p.window.openLegalUrl(page);
    await p.settle();
    if (runtime === 'nativehost') {
      assert.deepEqual(p.bridge.callsOf('open_url').map((c) => c.args), [{ url }], page);
      assert.deepEqual(p.opened, []);
    } else {
      assert.deepEqual(p.opened, [{ url, target: '_blank' }], page);
    }
    p.close();
  }
});

test('openLegalUrl falls back to German without the language lookup, and ignores a failing host', async () => {
  const p = await loadPage({ runtime: 'nativehost', storage: { fv_lang: 'en' } });
  p.bridge.fail('open_url', 'open: no handler');
  p.window.getLang = undefined;
  p.window.openLegalUrl('imprint');
  await p.settle();
  assert.deepEqual(p.bridge.callsOf('open_url').map((c) => c.args.url), ['https://falavo.example/impressum.php?lang=de']);
  assert.deepEqual(p.errors(), []);
  p.close();
});

test('footer links also route to the deck list; the help entry leaves the page in place', async () => {
  const p = await loadPage({ runtime: 'browser', hash: '#settings' });
  assert.deepEqual(visiblePage(p), ['page-settings']);
  await p.click(p.$$('#account-menu .dropdown-item')[0]);
  assert.equal(p.opened.at(-1).url, 'https://falavo.example/faq.php?lang=de');
  assert.deepEqual(visiblePage(p), ['page-settings']);
  await p.click(p.$$('#app-footer a')[0]);
  assert.equal(p.opened.at(-1).url, 'https://falavo.example/impressum.php?lang=de');
  assert.deepEqual(visiblePage(p), ['page-decks']);
  await p.click(p.$$('#account-menu .dropdown-item')[1]);
  assert.deepEqual(visiblePage(p), ['page-settings']);
  p.close();
});

test('language menu: opens and closes, another language redraws the visible page and the menus', async () => {
  const p = await loadPage({ runtime: 'browser', hash: '#stats?deck=smalltalk' });
  const wrapper = p.$('.lang-dropdown');
  assert.deepEqual(p.$$('#lang-menu .dropdown-item.active').map((e) => e.dataset.lang), ['de']);
  await p.click('#lang-trigger');
  assert.ok(wrapper.classList.contains('active'));
  await p.click('#page-stats');
  assert.ok(!wrapper.classList.contains('active'), 'a click elsewhere closes it');
  await p.click('#lang-trigger');

  const calls = spyShows(p);
  await p.click('#lang-menu [data-lang="de"]');
  assert.ok(wrapper.classList.contains('active'), 'the current language leaves the menu open');
  assert.deepEqual(calls, []);

  await p.click('#lang-menu [data-lang="en"]');
  assert.ok(!wrapper.classList.contains('active'));
  assert.deepEqual(calls, ['showStats']);
  assert.equal(p.window.getLang(), 'en');
  assert.deepEqual(p.$$('#lang-menu .dropdown-item.active').map((e) => e.dataset.lang), ['en']);
  assert.deepEqual(p.$$('#account-menu .dropdown-item span').map((s) => s.textContent), ['Help', 'Settings']);
  assert.ok(p.$('#account-menu .dropdown-item').textContent.startsWith('\u2753'), 'the symbol stays');
  assert.match(p.$('#stats-content').textContent, /Level Distribution/);
  assert.deepEqual(visiblePage(p), ['page-stats']);
  p.close();
});

test('each item keeps one click handler however often the menu is refreshed', async () => {
  const p = await loadPage({ runtime: 'browser' });
  for (let i = 0; i < 5; i++) p.window.updateLangMenu();
  const calls = spyShows(p);
  await p.click('#lang-menu [data-lang="fr"]');
  assert.deepEqual(calls, ['showDecks']);
  p.close();
});
