// The programs' command line, run for real: --version and --help answer on
// standard output and exit 0, anything unknown exits 2 with a clear error,
// and none of them opens a window (no display is given) or touches HOME.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir } from './harness.mjs';

function runProgram(name, args) {
  const home = mkdtempSync(path.join(tmpdir(), 'falavo-cli-'));
  try {
    const env = { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8' };
    const run = spawnSync(path.join(buildDir(), name), args, { env, encoding: 'utf8', timeout: 20000 });
    return { status: run.status, signal: run.signal, stdout: run.stdout, stderr: run.stderr, home: readdirSync(home) };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

for (const program of ['falavo', 'falavo-automation']) {
  test(`${program}: --version and --help answer without a window or the data directory`, () => {
    for (const args of [['--version'], ['-V']]) {
      const run = runProgram(program, args);
      assert.deepEqual([run.status, run.stdout, run.stderr, run.home], [0, 'Falavo 0.1.0\n', '', []], args[0]);
    }
    for (const args of [['--help'], ['-h']]) {
      const run = runProgram(program, args);
      assert.equal(run.status, 0, run.stderr);
      assert.match(run.stdout, new RegExp(`^Usage: ${program} `));
      for (const option of ['--help', '--version']) assert.ok(run.stdout.includes(option), run.stdout);
      assert.equal(run.stdout.includes('--automation'), program === 'falavo-automation');
      assert.deepEqual(run.home, []);
    }
  });

  test(`${program}: an unknown option or argument is refused with status 2`, () => {
    for (const [args, reason] of [[['--bogus'], "unknown option '--bogus'"], [['notes.txt'], "unexpected argument 'notes.txt'"],
      [['--bogus', '--version'], "unknown option '--bogus'"]]) {
      const run = runProgram(program, args);
      assert.equal(run.status, 2, `${args}: ${run.stderr}`);
      assert.equal(run.stdout, '');
      assert.equal(run.stderr, `${program}: ${reason}\nTry '${program} --help' for more information.\n`);
      assert.deepEqual(run.home, []);
    }
  });
}

test('the release program refuses --automation', () => {
  const run = runProgram('falavo', ['--automation']);
  assert.equal(run.status, 2);
  assert.match(run.stderr, /unknown option '--automation'/);
});
