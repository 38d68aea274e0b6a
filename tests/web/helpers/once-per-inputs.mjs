// Slow checks run once per change of what they read, not on every run of the
// suite: a check's key is a SHA-256 over the contents of the files and folders
// it names and the versions of the Debian packages it runs. After it passes, the
// key is kept in <build dir>/test-cache/<name>; while the key still matches, the
// check is not run again and the test says when it last ran. Only under
// scripts/test-all (which sets FALAVO_BUILD_DIR); a test run by hand always runs.
//   const once = oncePerInputs(t, 'recordings-loudness', { paths: [...], packages: [...] });
//   if (once.unchanged) return;
//   ... the check's assertions ...
//   once.passed();
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

function addPath(hash, file) {
  const stat = fs.statSync(file);
  if (stat.isDirectory()) {
    for (const name of fs.readdirSync(file).sort()) addPath(hash, path.join(file, name));
    return;
  }
  hash.update(`${path.relative(ROOT, file)}\0${stat.size}\0`);
  hash.update(fs.readFileSync(file));
}

export function inputsKey({ paths = [], packages = [] }) {
  const hash = crypto.createHash('sha256');
  for (const p of [...paths, fileURLToPath(import.meta.url)]) addPath(hash, path.resolve(ROOT, p));
  if (packages.length) {
    // A package that is not installed has no version: its name alone goes in.
    let versions;
    try {
      versions = execFileSync('dpkg-query', ['-W', '-f', '${Package} ${Version}\\n', ...packages],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) { versions = String(e.stdout || ''); }
    hash.update(`${packages.join(' ')}\0${versions}`);
  }
  return hash.digest('hex');
}

// -> {unchanged, passed()}: `unchanged` when the check passed on these inputs
// before (the test then returns); passed() at the check's end keeps the key.
export function oncePerInputs(t, name, inputs) {
  const build = process.env.FALAVO_BUILD_DIR;
  if (!build) return { unchanged: false, passed() {} };
  const record = path.join(path.resolve(ROOT, build), 'test-cache', name);
  const key = inputsKey(inputs);
  try {
    const [kept, when] = fs.readFileSync(record, 'utf8').split('\n');
    if (kept === key) {
      t.diagnostic(`unchanged since it passed at ${when}: not run again`);
      return { unchanged: true, passed() {} };
    }
  } catch { /* never passed here */ }
  return {
    unchanged: false,
    passed() {
      fs.mkdirSync(path.dirname(record), { recursive: true });
      fs.writeFileSync(record, `${key}\n${new Date().toISOString()}\n`);
    },
  };
}
