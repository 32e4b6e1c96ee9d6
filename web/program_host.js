// The page's side of the program's host layer, for one run of the program: the clock's wakes and
// timers (host/clock/web_clock.cpp) and the browser's Web MIDI (host/midi/webmidi/). The program
// reaches it as `Module.klt50`; the page's interface (page_ui.js) is its `ui`.
//
// The browser calls the handlers here only while the program waits. They never call into the
// program: they queue what they were told and wake it, and the program takes the queue when its
// wait returns.

// What the program's Web MIDI service reads of the access request (webmidi_service.cpp).
export const Access = Object.freeze({ pending: 0, granted: 1, none: 2 });
// What a send gives back (webmidi_service.cpp).
export const Sent = Object.freeze({ sent: 0, gone: 1, refused: 2 });
// What is next in the queue (webmidi_service.cpp).
export const Queued = Object.freeze({ none: 0, input: 1, state: 2 });

// The bytes before the stack in the data ASYNCIFY keeps while the program waits.
const ASYNCIFY_DATA_HEADER = 12;
// The longest timer a browser keeps.
const LONGEST_TIMER_MS = 0x7fffffff;

// Asks the browser for MIDI access with System Exclusive. Call it from the user's click: the
// browser asks the user only then. The promise gives { access } or { problem, detail }, where the
// problem names the page's message: "insecure" (not a secure origin: the browser hides Web MIDI),
// "no-webmidi" (the browser has none), "denied" (the user or the site's settings refused), or
// "midi-failed" (the browser's MIDI system did not start).
export function askForMidiAccess(nav = globalThis.navigator, secure = globalThis.isSecureContext) {
  if (secure === false) return Promise.resolve({ problem: 'insecure', detail: '' });
  if (!nav || typeof nav.requestMIDIAccess !== 'function') {
    return Promise.resolve({ problem: 'no-webmidi', detail: '' });
  }
  let asked;
  try {
    asked = nav.requestMIDIAccess({ sysex: true });
  } catch (error) {
    asked = Promise.reject(error);
  }
  return Promise.resolve(asked).then(
    (access) =>
      access && access.sysexEnabled !== false
        ? { access }
        : { problem: 'denied', detail: 'access was given without System Exclusive messages' },
    (error) => ({ problem: accessProblem(error), detail: describeError(error) }),
  );
}

// A refusal of access: the user's or the site settings' "no" (NotAllowedError; SecurityError in
// older browsers), or anything else, which is the browser's MIDI system failing.
export function accessProblem(error) {
  const name = error && error.name;
  return name === 'NotAllowedError' || name === 'SecurityError' ? 'denied' : 'midi-failed';
}

function describeError(error) {
  if (!error) return 'no reason given';
  return error.name && error.message ? `${error.name}: ${error.message}` : String(error);
}

// The program's wakes and timers. A wake that comes while the program does not wait ends its next
// wait at once.
export class Waker {
  constructor() {
    this.pending = false;
    this.waiting = null; // resolves the wait under way
    this.channel = null;
  }

  wake() {
    if (this.waiting) {
      const resolve = this.waiting;
      this.waiting = null;
      resolve(true);
    } else {
      this.pending = true;
    }
  }

  takeWake() {
    const was = this.pending;
    this.pending = false;
    return was;
  }

  // Resolves true when woken, false when `ms` milliseconds have passed.
  wait(ms) {
    if (this.takeWake()) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting = null;
        resolve(false);
      }, Math.min(ms, LONGEST_TIMER_MS));
      this.waiting = (woken) => {
        clearTimeout(timer);
        resolve(woken);
      };
    });
  }

  pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, Math.min(ms, LONGEST_TIMER_MS)));
  }

  // One task of the browser's, without a timer's least delay.
  yieldOnce() {
    if (!this.channel) this.channel = new MessageChannel();
    const channel = this.channel;
    return new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  }

  close() {
    if (this.channel) {
      this.channel.port1.close();
      this.channel = null;
    }
  }
}

// The browser's Web MIDI for the program: listings, inputs connected to the program's ports by a
// number the program chose, sends, and the queue of what came in and of ports that changed.
export class MidiHost {
  // `asked` is askForMidiAccess's promise; `wake` wakes the program.
  constructor(asked, wake) {
    this.wake = wake;
    this.access = null;
    this.state = Access.pending;
    this.listed = { true: [], false: [] };
    this.inputs = new Map(); // input id -> { input, listener, connections: Set }
    this.queue = [];
    this.error = '';
    this.onStateChange = (event) => {
      const port = event.port;
      if (!port) return;
      this.queue.push({
        kind: Queued.state,
        output: port.type === 'output',
        id: String(port.id),
        connected: port.state === 'connected',
      });
      this.wake();
    };
    this.settled = Promise.resolve(asked).then((outcome) => {
      if (this.state !== Access.pending) return;
      if (outcome && outcome.access) {
        this.access = outcome.access;
        this.access.addEventListener('statechange', this.onStateChange);
        this.state = Access.granted;
      } else {
        this.state = Access.none;
      }
      this.wake();
    });
  }

  accessState() {
    return this.state;
  }

  // Takes a snapshot of the outputs (or inputs), in the browser's order; returns how many.
  listPorts(output) {
    const ports = [];
    if (this.access) {
      for (const port of (output ? this.access.outputs : this.access.inputs).values()) {
        ports.push({
          id: String(port.id),
          name: String(port.name ?? ''),
          connected: port.state !== 'disconnected',
        });
      }
    }
    this.listed[output] = ports;
    return ports.length;
  }

  listedPort(output, index) {
    return this.listed[output][index] ?? { id: '', name: '', connected: false };
  }

  connectInput(id, connection) {
    const input = this.access && this.access.inputs.get(id);
    if (!input || input.state === 'disconnected') return false;
    let held = this.inputs.get(id);
    if (!held) {
      held = { input, connections: new Set(), listener: null };
      held.listener = (event) => {
        for (const number of held.connections) {
          this.queue.push({ kind: Queued.input, connection: number, bytes: event.data, offset: 0 });
        }
        this.wake();
      };
      input.addEventListener('midimessage', held.listener);
      this.inputs.set(id, held);
    }
    held.connections.add(connection);
    return true;
  }

  disconnectInput(connection) {
    for (const [id, held] of this.inputs) {
      if (!held.connections.delete(connection)) continue;
      if (held.connections.size === 0) {
        held.input.removeEventListener('midimessage', held.listener);
        this.inputs.delete(id);
      }
    }
    this.queue = this.queue.filter((e) => e.kind !== Queued.input || e.connection !== connection);
  }

  // Opens an output (or an input, which a listener alone does not open) and resolves true once it
  // has opened; false when the port is not there or has gone, when the browser refused to open
  // it, or when it has not opened within `boundMs`. A message sent to a port, or from a device,
  // before it has opened may be lost.
  openPort(output, id, boundMs) {
    const port = this.access && (output ? this.access.outputs : this.access.inputs).get(id);
    if (!port || port.state === 'disconnected') return Promise.resolve(false);
    let timer;
    const bound = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), Math.min(boundMs, LONGEST_TIMER_MS));
    });
    let opening;
    try {
      opening = Promise.resolve(port.open && port.open());
    } catch (error) {
      opening = Promise.reject(error);
    }
    const opened = opening.then(
      () => port.state !== 'disconnected',
      () => false,
    );
    return Promise.race([opened, bound]).finally(() => clearTimeout(timer));
  }

  // Sends one message. An output whose device has gone takes a message without a word and
  // delivers nothing: that is no send.
  send(id, bytes) {
    const output = this.access && this.access.outputs.get(id);
    if (!output || output.state === 'disconnected') return Sent.gone;
    try {
      output.send(bytes.slice());
      return Sent.sent;
    } catch (error) {
      this.error = describeError(error);
      return Sent.refused;
    }
  }

  sendError() {
    return this.error;
  }

  nextEvent() {
    return this.queue.length === 0 ? Queued.none : this.queue[0].kind;
  }

  // The bytes of the message at the head of the queue not yet taken; 0 when no message is there.
  inputLength() {
    const head = this.queue[0];
    return head && head.kind === Queued.input ? head.bytes.length - head.offset : 0;
  }

  // Copies as much of the message at the head of the queue as `into` holds; the message leaves
  // the queue once all of it was taken.
  takeInput(into) {
    const head = this.queue[0];
    if (!head || head.kind !== Queued.input) return { connection: 0, length: 0 };
    const length = Math.min(into.length, head.bytes.length - head.offset);
    into.set(head.bytes.subarray(head.offset, head.offset + length));
    head.offset += length;
    if (head.offset >= head.bytes.length) this.queue.shift();
    return { connection: head.connection, length };
  }

  stateEvent() {
    const head = this.queue[0];
    return head && head.kind === Queued.state ? head : { output: false, id: '', connected: false };
  }

  takeState() {
    const head = this.queue[0];
    if (!head || head.kind !== Queued.state) return { connected: false };
    this.queue.shift();
    return head;
  }

  // Lets go of every handler; what is queued is dropped.
  close() {
    this.state = this.state === Access.pending ? Access.none : this.state;
    for (const held of this.inputs.values()) {
      held.input.removeEventListener('midimessage', held.listener);
    }
    this.inputs.clear();
    if (this.access) this.access.removeEventListener('statechange', this.onStateChange);
    this.queue = [];
  }
}

// Everything one run of the program reaches as `Module.klt50`: its clock, its Web MIDI and the
// page's interface.
export function createProgramHost({ asked, ui }) {
  const clock = new Waker();
  const wake = () => clock.wake();
  const midi = new MidiHost(asked, wake);
  ui.setWake(wake);
  return {
    clock,
    midi,
    ui,
    // The most bytes of the program's stack that ASYNCIFY kept in one wait
    // (host/clock/web_clock.cpp): the wait's data (emscripten's Asyncify.currData) begins with
    // where its stack ends now, then where it may end at most, then a number, and its stack.
    deepestWait: 0,
    noteWait(heap32, data) {
      if (!data) return;
      const kept = heap32[data >> 2] - (data + ASYNCIFY_DATA_HEADER);
      if (kept > this.deepestWait) this.deepestWait = kept;
    },
    close() {
      midi.close();
      clock.close();
      ui.setWake(() => {});
    },
  };
}
