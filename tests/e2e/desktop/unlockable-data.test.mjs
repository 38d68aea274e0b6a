// A data directory that cannot be locked (a file system without locks: here
// every flock of the real program is refused with ENOLCK through a small
// preloaded library) refuses the start, in a display where a window could
// open: the program says why and what to do, ends with status 101, and writes
// nothing (no daily backup, no website data, the progress as it was).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { programPath, start, startXvfb } from './harness.mjs';

const skip = !fs.existsSync(programPath()) && 'no automation build';

const NO_LOCKS_C = `#include <errno.h>
int flock(int fd, int operation) { (void)fd; (void)operation; errno = ENOLCK; return -1; }
`;

test('a data directory that cannot be locked refuses the start and writes nothing', { skip, timeout: 120000 }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'falavo-nolocks-'));
  const home = path.join(scratch, 'home');
  const data = path.join(home, '.local/share/com.falavo.desktop');
  const progress = JSON.stringify({ word_progress: { 'Olá': { lvl: 3, next: 1765000000 } } });
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'app_data.json'), progress);
  fs.writeFileSync(path.join(scratch, 'nolocks.c'), NO_LOCKS_C);
  execFileSync('cc', ['-shared', '-fPIC', '-o', path.join(scratch, 'nolocks.so'), path.join(scratch, 'nolocks.c')]);
  const xvfb = await startXvfb();
  try {
    const env = {
      PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', DISPLAY: xvfb.display,
      LD_PRELOAD: path.join(scratch, 'nolocks.so'),
    };
    const program = start(programPath(), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    program.stderr.on('data', (chunk) => { stderr += chunk; });
    // Ends by itself; a start that went on would open its window and never get here.
    const [status] = await new Promise((resolve) => program.once('exit', (code, signal) => resolve([code, signal])));
    assert.equal(status, 101, stderr);
    assert.match(stderr, /Falavo cannot start: its data folder ".*com\.falavo\.desktop" cannot be locked \(lock: No locks available \(os error 37\)\)/);
    assert.match(stderr, /nothing was stored\. Make sure the folder exists, belongs to you/);
    assert.doesNotMatch(stderr, /going on/);
    assert.deepEqual(fs.readdirSync(data), ['app_data.json'], 'no backup, no website data, no journal');
    assert.equal(fs.readFileSync(path.join(data, 'app_data.json'), 'utf8'), progress);
  } finally {
    try { process.kill(-xvfb.child.pid, 'SIGTERM'); } catch { /* gone */ }
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
