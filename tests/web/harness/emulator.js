// klt50-emulator as a test's device. With --stdio (the default), the device of the fake Web MIDI:
// raw MIDI bytes in on its standard input, its replies out on its standard output, and what it
// says ("ready", "vanished after N blocks written", the summary) on its standard error. On another
// service (`on`, e.g. ['--rawmidi', 'hw:KLT50dev0,0'] in the guest) it says the same on its
// standard output.
'use strict';
const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const { EMULATOR } = require('./paths');

// Bounds on a loaded machine; the emulator takes milliseconds for each.
const READY_TIMEOUT_MS = 20000;
const EXIT_TIMEOUT_MS = 20000;

// The summary's "name: value" lines as an object, e.g.
//   { commands: { identity: 1, init: 1, ... }, 'checksum match': 'yes', 'flash sha256': '...',
//     'span init-checksum': '3312.4 ms', ... }
function parseSummary(text) {
  const summary = {};
  for (const line of text.split('\n')) {
    const colon = line.indexOf(': ');
    if (colon < 0) continue;
    const name = line.slice(0, colon);
    const value = line.slice(colon + 2);
    if (name === 'commands') {
      summary.commands = Object.fromEntries(
        value.split(', ').map((part) => {
          const [command, count] = part.split(' ');
          return [command, Number(count)];
        }),
      );
    } else {
      summary[name] = value;
    }
  }
  return summary;
}

// Events: 'data' (a Buffer of reply bytes), 'line' (each line on standard error), 'vanished'
// (the device fell silent), 'exit'.
class Emulator extends EventEmitter {
  constructor(args = [], { on = ['--stdio'] } = {}) {
    super();
    this.args = [...on, ...args];
    this.stdio = on.includes('--stdio');
    this.said = ''; // everything it said, lines included
    this.exitCode = null;
  }

  // Starts it and waits until it says "ready".
  async start() {
    this.child = spawn(EMULATOR, this.args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => {
      this.child.once('close', (code, signal) => {
        this.exitCode = code === null ? signal : code;
        this.emit('exit', this.exitCode);
        resolve(this.exitCode);
      });
    });
    this.child.stdin.on('error', () => {}); // an emulator that has ended takes nothing more
    const said = this.stdio ? this.child.stderr : this.child.stdout;
    if (this.stdio) this.child.stdout.on('data', (chunk) => this.emit('data', chunk));
    else this.child.stderr.on('data', (text) => process.stderr.write(text));
    let partial = '';
    said.setEncoding('utf8');
    said.on('data', (text) => {
      this.said += text;
      partial += text;
      let end;
      while ((end = partial.indexOf('\n')) >= 0) {
        const line = partial.slice(0, end);
        partial = partial.slice(end + 1);
        if (line.startsWith('vanished after ')) this.emit('vanished', line);
        this.emit('line', line);
      }
    });
    await this.waitForLine((line) => line === 'ready', READY_TIMEOUT_MS);
  }

  // Resolves with the first line (already said or to come) that `match` accepts; rejects after
  // `timeoutMs` or when the emulator ends first.
  waitForLine(match, timeoutMs) {
    const said = this.said.split('\n').slice(0, -1).find(match);
    if (said !== undefined) return Promise.resolve(said);
    return new Promise((resolve, reject) => {
      const done = (error, line) => {
        clearTimeout(timer);
        this.off('line', onLine);
        this.off('exit', onExit);
        if (error) reject(error);
        else resolve(line);
      };
      const onLine = (line) => match(line) && done(null, line);
      const onExit = () => done(new Error(`klt50-emulator ended: ${this.said}`));
      const timer = setTimeout(
        () => done(new Error(`klt50-emulator said no such line within ${timeoutMs} ms: ${this.said}`)),
        timeoutMs,
      );
      this.on('line', onLine);
      this.on('exit', onExit);
    });
  }

  write(bytes) {
    if (this.child && this.child.stdin.writable) this.child.stdin.write(Buffer.from(bytes));
  }

  // Ends it (its input, or SIGTERM on another service) and resolves with its summary once it has
  // ended (killed when it does not).
  async finish() {
    if (!this.child) return parseSummary('');
    if (this.stdio) this.child.stdin.end();
    else if (this.exitCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), EXIT_TIMEOUT_MS);
    await this.exited;
    clearTimeout(timer);
    return parseSummary(this.said);
  }
}

module.exports = { Emulator, parseSummary };
