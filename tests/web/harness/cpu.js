// CPU time of a browser: its processes (the browser's own and every one it started: renderers,
// the GPU and utility processes), from /proc, for the benchmarks' figures of CPU during an update.
'use strict';
const fs = require('node:fs');

const CLOCK_TICKS_PER_S = 100;
// In /proc/PID/stat, after the command's closing parenthesis: the parent is the 2nd field, user
// and system time the 12th and 13th.
const PARENT_FIELD = 1;
const USER_FIELD = 11;
const SYSTEM_FIELD = 12;

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    parent: Number(fields[PARENT_FIELD]),
    seconds: (Number(fields[USER_FIELD]) + Number(fields[SYSTEM_FIELD])) / CLOCK_TICKS_PER_S,
  };
}

// CPU seconds so far of `rootPid` and its descendants: { total, renderer }.
function treeCpu(rootPid) {
  const all = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      all.set(Number(name), stat(name));
    } catch {
      // a process that ended meanwhile
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = all.get(p)?.parent ?? 0) if (p === rootPid) return true;
    return false;
  };
  let total = 0;
  let renderer = 0;
  for (const [pid, { seconds }] of all) {
    if (!inTree(pid)) continue;
    total += seconds;
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderer += seconds;
    } catch {
      // ended meanwhile
    }
  }
  return { total, renderer };
}

// A measurement of `rootPid`'s tree from now on: its end() gives the CPU used and the share of
// the wall time, e.g. "3.24 s CPU in 3.37 s (96 %; renderers 74 %)".
function measureCpu(rootPid) {
  const before = treeCpu(rootPid);
  const started = Date.now();
  return {
    end() {
      const now = treeCpu(rootPid);
      const wall = (Date.now() - started) / 1000;
      const share = (used) => `${((100 * used) / wall).toFixed(0)} %`;
      const total = now.total - before.total;
      return `${total.toFixed(2)} s CPU in ${wall.toFixed(2)} s (${share(total)}; renderers ${share(now.renderer - before.renderer)})`;
    },
  };
}

module.exports = { treeCpu, measureCpu };
