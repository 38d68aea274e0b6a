// The static confirmation dialog and the localised confirmation popup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/page.mjs';

// Tracks whether a page promise has settled, and with what.
function watch(promise) {
  const state = { settled: false, value: undefined };
  promise.then((v) => { state.settled = true; state.value = v; });
  return state;
}

test('static dialog: the message as plain text, "Ja" is true, "Nein" is false, nothing else closes it', async () => {
  const cases = [['#confirm-yes', true], ['#confirm-no', false]];
  const p = await loadPage({ runtime: 'browser' });
  const overlay = p.$('#confirm-overlay');
  for (const [button, answer] of cases) {
    const result = watch(p.window.showConfirmDialog('Wirklich <b>abbrechen</b>?'));
    await p.settle();
    assert.ok(!overlay.classList.contains('hidden'));
    assert.equal(p.$('#confirm-message').textContent, 'Wirklich <b>abbrechen</b>?');
    assert.equal(p.$('#confirm-message b'), null);
    await p.click(overlay);
    await p.click('.confirm-dialog');
    assert.equal(result.settled, false, 'backdrop and box leave it open');
    await p.click(button);
    assert.deepEqual(result, { settled: true, value: answer });
    assert.ok(overlay.classList.contains('hidden'));
  }
  assert.deepEqual([p.$('#confirm-yes').textContent, p.$('#confirm-no').textContent], ['Ja', 'Nein']);
  p.close();
});

test('popup: escaped message, localised buttons in order, each way of settling it', async () => {
  const cases = [
    // what is clicked, answer (null: stays open)
    ['#confirm-ok', true],
    ['#confirm-cancel', false],
    ['backdrop', false],
    ['.confirm-popup', null],
    ['.confirm-popup .confirm-message', null],
  ];
  for (const [target, answer] of cases) {
    const p = await loadPage({ runtime: 'browser', storage: { fv_lang: 'en' } });
    const result = watch(p.window.showConfirm('Delete <i>all</i> & more?'));
    await p.settle();
    const popup = p.$('body > .confirm-overlay:last-child');
    assert.notEqual(popup.id, 'confirm-overlay');
    assert.equal(popup.querySelector('.confirm-message').textContent, 'Delete <i>all</i> & more?');
    assert.deepEqual([...popup.querySelectorAll('.confirm-buttons button')].map((b) => [b.id, b.className, b.textContent]), [
      ['confirm-cancel', 'confirm-btn confirm-no', 'Cancel'],
      ['confirm-ok', 'confirm-btn confirm-yes', 'Confirm'],
    ]);
    await p.click(target === 'backdrop' ? popup : target);
    if (answer === null) {
      assert.equal(result.settled, false, target);
      assert.ok(popup.isConnected);
    } else {
      assert.deepEqual(result, { settled: true, value: answer }, target);
      assert.ok(!popup.isConnected, 'the popup is removed');
      assert.equal(p.global('_confirmResolve'), null);
    }
    p.close();
  }
});

test('the popup never touches the static dialog, which still works after the popup', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const first = watch(p.window.showConfirm('eins'));
  await p.settle();
  await p.click('#confirm-ok');
  assert.equal(first.value, true);

  const abort = watch(p.window.showConfirmDialog('Möchtest du die Übung wirklich abbrechen?'));
  await p.settle();
  const overlay = p.$('#confirm-overlay');
  await p.click(overlay);
  assert.ok(!overlay.classList.contains('hidden'), 'a backdrop click leaves the static dialog open');
  assert.ok(overlay.isConnected);
  await p.click('#confirm-no');
  assert.deepEqual(abort, { settled: true, value: false });

  const again = watch(p.window.showConfirmDialog('noch einmal'));
  await p.settle();
  await p.click('#confirm-yes');
  assert.deepEqual(again, { settled: true, value: true });
  p.close();
});

test('asking again while a popup is open cancels the older one and leaves one popup', async () => {
  const p = await loadPage({ runtime: 'browser' });
  const older = watch(p.window.showConfirm('alt'));
  const newer = watch(p.window.showConfirm('neu'));
  await p.settle();
  assert.deepEqual(older, { settled: true, value: false });
  const popups = p.$$('.confirm-popup');
  assert.equal(popups.length, 1);
  assert.equal(popups[0].querySelector('.confirm-message').textContent, 'neu');
  await p.click('#confirm-ok');
  assert.deepEqual(newer, { settled: true, value: true });
  p.close();
});
