// The places the journeys share: the build they test and the folder their
// screenshots go to, <build dir>/screenshots. The build dir is FALAVO_BUILD_DIR
// (default build/test), taken from the project root.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

export function buildDir() {
  return path.resolve(ROOT, process.env.FALAVO_BUILD_DIR || 'build/test');
}

// The file for a screenshot called `name` (after any sub-folders), its folder made.
export function screenshotPath(...names) {
  const file = path.join(buildDir(), 'screenshots', ...names);
  mkdirSync(path.dirname(file), { recursive: true });
  return file;
}
