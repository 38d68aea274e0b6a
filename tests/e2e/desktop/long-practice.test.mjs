// An evening's practice in the real program: the web process's threads and
// resident memory must stay where they were after the first cards. Every
// turned card starts its recording in the webview's media pipeline, and a
// player or source that outlives its card grows the process until answers
// stall. The play button must show the player's state all along.
//   FALAVO_LONG_PRACTICE_CARDS=500 (default 40) turns that many cards.
// Runs alone: it measures the web process's memory and threads.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { programPath } from './harness.mjs';
import { longPractice, WARM_UP_CARDS } from './long-practice.mjs';

const CARDS = Number(process.env.FALAVO_LONG_PRACTICE_CARDS || 40);
// Allowed growth from the figures after the warm-up cards to the end.
const MAX_EXTRA_THREADS = 4;
const MAX_EXTRA_MIB = 30;

test(`${CARDS} turned cards with their recordings leave the web process's threads and memory flat`,
  { skip: !fs.existsSync(programPath()) && 'no automation build', timeout: 120000 + CARDS * 8000 }, async () => {
    const figures = await longPractice(CARDS, {
      onFigure: (f) => process.stderr.write(`long practice: ${JSON.stringify(f)}\n`),
    });
    const first = figures[0];
    const last = figures[figures.length - 1];
    assert.equal(first.cards, WARM_UP_CARDS);
    assert.equal(last.cards, CARDS);
    assert.ok(last.threads - first.threads <= MAX_EXTRA_THREADS,
      `threads ${first.threads} after ${first.cards} cards, ${last.threads} after ${last.cards}`);
    assert.ok(last.rssKiB - first.rssKiB <= MAX_EXTRA_MIB * 1024,
      `resident ${first.rssKiB} KiB after ${first.cards} cards, ${last.rssKiB} KiB after ${last.cards}`);
  });
