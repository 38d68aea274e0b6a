// Figures of the program's WebKit web process read from /proc: the process is
// found by the HOME it inherited from the program, which is unique per launch.
import { readdirSync, readFileSync } from 'node:fs';

function environOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

function nameOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// The pid of the web process started for the program running with `home`.
export function webProcessPid(home) {
  const pids = readdirSync('/proc').filter((e) => /^\d+$/.test(e))
    .filter((pid) => nameOf(pid).startsWith('WebKitWebProces') && environOf(pid).includes(`HOME=${home}`));
  if (pids.length !== 1) throw new Error(`expected one web process for ${home}, found ${pids.length}`);
  return Number(pids[0]);
}

// Threads and resident set (KiB) of that web process.
export function webProcessFigures(home) {
  const pid = webProcessPid(home);
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
  return { threads: field('Threads'), rssKiB: field('VmRSS') };
}
