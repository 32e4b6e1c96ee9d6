// The page's side of the fake Web MIDI: navigator.requestMIDIAccess replaced before the page's own
// scripts run (puppeteer's evaluateOnNewDocument), behaving as Chromium's Web MIDI on Linux was
// measured to behave:
// - access: granted after a short delay; denied: rejected with NotAllowedError after a delay; the
//   MIDI system failing: rejected with InvalidStateError; no Web MIDI at all: no
//   requestMIDIAccess on navigator;
// - ports: an input and an output per device, both named as the device ("KLT50 MIDI 1"), with
//   ids of their own; a port opens a task (or config.openDelayMs) after open() (or, an input,
//   after a midimessage listener is added; an output, at its first send), each change a
//   statechange; messages reach an input's listeners only while it is open, SysEx only when access
//   was granted with sysex;
// - input: one MIDIMessageEvent per complete SysEx message, and real-time bytes (F8 to FF), inside
//   a SysEx or between messages, as events of their own, in the order the bytes came;
// - output: send() checks its data as Chromium does (whole messages; SysEx only with sysex
//   access) and hands the bytes to the test (a function the test exposes to the page);
// - unplug: the input, then the output, change state to "disconnected" with connection "pending"
//   (an open port; "closed" stays "closed"), each a statechange at the MIDIAccess and the port; a
//   send after that throws nothing and goes nowhere.
// - plug: a device that was not there at first gets its ports in every MIDIAccess, each with a
//   statechange to "connected".
// The test talks to it through window.__klt50FakeMidi: deliver(device, bytes), unplug(device,
// inputDelayMs, outputDelayMs), plug(device), and hold(true/false): what comes from the devices
// meanwhile waits, and goes to the page, in order, when the hold ends (a picture of the page
// half-way).
//
// installFakeMidi is serialised into the page: it may use nothing from outside its own body.
'use strict';

function installFakeMidi(config) {
  const SYSEX_START = 0xf0;
  const SYSEX_END = 0xf7;
  const FIRST_REALTIME = 0xf8;
  const FIRST_STATUS = 0x80;
  // Bytes of the messages that are not SysEx, by status byte (running status is not allowed).
  const messageLength = (status) => {
    if (status < 0xf0) return [0xc0, 0xd0].includes(status & 0xf0) ? 2 : 3;
    return { 0xf1: 2, 0xf2: 3, 0xf3: 2, 0xf6: 1 }[status] || 1;
  };

  if (config.mode === 'absent') {
    delete Navigator.prototype.requestMIDIAccess;
    for (const name of ['MIDIAccess', 'MIDIPort', 'MIDIInput', 'MIDIOutput', 'MIDIMessageEvent',
      'MIDIConnectionEvent', 'MIDIInputMap', 'MIDIOutputMap']) {
      delete window[name];
    }
    return;
  }

  const sendToTest = (device, bytes) => {
    const binding = window[config.sendBinding];
    if (typeof binding === 'function') binding(JSON.stringify([device, bytes]));
  };

  // An opaque id, as Chromium gives them: the same port always gets the same one (a 32-bit FNV-1a
  // hash of what the port is).
  const FNV_OFFSET = 0x811c9dc5;
  const FNV_PRIME = 0x01000193;
  const portId = (type, index, name) => {
    let hash = FNV_OFFSET;
    for (const c of `${type}/${index}/${name}`) hash = Math.imul(hash ^ c.charCodeAt(0), FNV_PRIME) >>> 0;
    return hash.toString(36).toUpperCase() + (type === 'input' ? 'I' : 'O') + index;
  };

  // An event attribute (onmidimessage, onstatechange) over addEventListener.
  const eventAttribute = (target, type, onSet) => {
    let handler = null;
    const call = (event) => handler && handler.call(target, event);
    Object.defineProperty(target, `on${type}`, {
      get: () => handler,
      set: (value) => {
        if (handler) target.removeEventListener(type, call);
        handler = typeof value === 'function' ? value : null;
        if (handler) {
          target.addEventListener(type, call);
          if (onSet) onSet();
        }
      },
      enumerable: true,
    });
  };

  const connectionEvent = (port) => {
    const event = new Event('statechange');
    Object.defineProperty(event, 'port', { value: port, enumerable: true });
    return event;
  };

  const messageEvent = (bytes) => {
    const data = new Uint8Array(bytes);
    if (typeof MIDIMessageEvent === 'function') {
      try {
        return new MIDIMessageEvent('midimessage', { data });
      } catch {
        // an older constructor: the plain event below
      }
    }
    const event = new Event('midimessage');
    Object.defineProperty(event, 'data', { value: data, enumerable: true });
    return event;
  };

  class FakePort extends EventTarget {
    constructor(access, device, type) {
      super();
      this._access = access;
      this._device = device;
      Object.defineProperties(this, {
        id: { value: portId(type, device.index, device.name), enumerable: true },
        name: { value: device.name, enumerable: true },
        manufacturer: { value: device.manufacturer, enumerable: true },
        version: { value: device.version, enumerable: true },
        type: { value: type, enumerable: true },
      });
      this._state = 'connected';
      this._connection = 'closed';
      eventAttribute(this, 'statechange');
    }

    get state() {
      return this._state;
    }

    get connection() {
      return this._connection;
    }

    _changed() {
      this._access.dispatchEvent(connectionEvent(this));
      this.dispatchEvent(connectionEvent(this));
    }

    open() {
      return new Promise((resolve) =>
        setTimeout(() => {
          if (this._state === 'connected' && this._connection !== 'open') {
            this._connection = 'open';
            this._changed();
          }
          resolve(this);
        }, config.openDelayMs || 0),
      );
    }

    close() {
      if (this._connection !== 'closed') {
        this._connection = 'closed';
        this._changed();
      }
      return Promise.resolve(this);
    }

    _unplug() {
      if (this._state === 'disconnected') return;
      this._state = 'disconnected';
      if (this._connection === 'open') this._connection = 'pending';
      this._changed();
    }
  }

  class FakeInput extends FakePort {
    constructor(access, device) {
      super(access, device, 'input');
      eventAttribute(this, 'midimessage');
    }

    // A midimessage listener opens the input, as Chromium does.
    addEventListener(type, listener, options) {
      super.addEventListener(type, listener, options);
      if (type === 'midimessage') this.open();
    }

    _receive(bytes) {
      if (this._state !== 'connected' || this._connection !== 'open') return;
      if (bytes[0] === SYSEX_START && !this._access.sysexEnabled) return;
      this.dispatchEvent(messageEvent(bytes));
    }
  }

  class FakeOutput extends FakePort {
    constructor(access, device) {
      super(access, device, 'output');
    }

    send(data, timestamp) {
      const bytes = Array.from(data, Number);
      checkMessages(bytes, this._access.sysexEnabled);
      if (this._state !== 'connected') return; // gone: nothing thrown, nothing sent
      if (this._connection !== 'open') this.open();
      const delay = timestamp ? timestamp - performance.now() : 0;
      if (delay > 0) setTimeout(() => this._state === 'connected' && sendToTest(this._device.index, bytes), delay);
      else sendToTest(this._device.index, bytes);
    }

    clear() {}
  }

  // Chromium refuses what is not a sequence of whole messages: a TypeError; SysEx without sysex
  // access: an InvalidAccessError.
  function checkMessages(bytes, sysexEnabled) {
    const invalid = (why) => new TypeError(`Failed to execute 'send' on 'MIDIOutput': ${why}`);
    for (let i = 0; i < bytes.length;) {
      const status = bytes[i];
      if (!Number.isInteger(status) || status < 0 || status > 0xff) throw invalid('not a byte');
      if (status < FIRST_STATUS) throw invalid(`running status is not allowed at index ${i} (${status}).`);
      if (status >= FIRST_REALTIME) {
        i += 1;
        continue;
      }
      if (status === SYSEX_START) {
        if (!sysexEnabled) {
          throw new DOMException('System exclusive message is not allowed at index 0 (240).', 'InvalidAccessError');
        }
        let end = i + 1;
        while (end < bytes.length && bytes[end] !== SYSEX_END) {
          if (bytes[end] >= FIRST_STATUS && bytes[end] < FIRST_REALTIME) throw invalid(`unexpected status byte at index ${end}.`);
          end += 1;
        }
        if (end === bytes.length) throw invalid('system exclusive message is not ended by end of system exclusive.');
        i = end + 1;
        continue;
      }
      const length = messageLength(status);
      for (let k = 1; k < length; k += 1) {
        if (i + k >= bytes.length || bytes[i + k] >= FIRST_STATUS) throw invalid(`message is incomplete at index ${i}.`);
      }
      i += length;
    }
  }

  class FakeAccess extends EventTarget {
    constructor(sysex) {
      super();
      Object.defineProperty(this, 'sysexEnabled', { value: sysex, enumerable: true });
      this.inputs = new Map();
      this.outputs = new Map();
      eventAttribute(this, 'statechange');
      accesses.push(this);
      for (const device of devices) if (device.present) this._add(device);
    }

    // The device's ports, as the browser adds them when it is connected.
    _add(device) {
      const input = new FakeInput(this, device);
      const output = new FakeOutput(this, device);
      this.inputs.set(input.id, input);
      this.outputs.set(output.id, output);
      device.inputs.push(input);
      device.outputs.push(output);
      return [input, output];
    }
  }
  const accesses = [];

  // Each device: its ports in every MIDIAccess made, and the state of its byte stream.
  const devices = config.devices.map((d, index) => ({
    index,
    present: d.present !== false,
    name: d.name,
    manufacturer: d.manufacturer || '',
    version: d.version || '',
    inputs: [],
    outputs: [],
    sysex: null, // the SysEx message being collected
    pending: [], // the other message being collected
  }));

  const dispatch = (device, bytes) => device.inputs.forEach((input) => input._receive(bytes));
  let held = null; // what came while held: [device index, bytes]

  function requestMIDIAccess(options = {}) {
    return new Promise((resolve, reject) => {
      const answer = () => {
        if (config.mode === 'denied') {
          reject(new DOMException('Permission to use Web MIDI API was not granted.', 'NotAllowedError'));
        } else if (config.mode === 'failed') {
          reject(new DOMException('Platform dependent initialization failed.', 'InvalidStateError'));
        } else {
          resolve(new FakeAccess(Boolean(options && options.sysex)));
        }
      };
      setTimeout(answer, config.mode === 'denied' ? config.deniedDelayMs : config.accessDelayMs);
    });
  }
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    value: requestMIDIAccess,
    configurable: true,
    writable: true,
  });

  Object.defineProperty(window, '__klt50FakeMidi', {
    value: Object.freeze({
      // Bytes from the device, in any pieces: each complete message, and each real-time byte on
      // its own, goes to the device's open inputs.
      deliver(index, bytes) {
        if (held) {
          held.push([index, bytes]);
          return;
        }
        const device = devices[index];
        for (const byte of bytes) {
          if (byte >= FIRST_REALTIME) {
            dispatch(device, [byte]);
          } else if (byte === SYSEX_START) {
            device.sysex = [byte];
            device.pending = [];
          } else if (device.sysex) {
            device.sysex.push(byte);
            if (byte === SYSEX_END) {
              const message = device.sysex;
              device.sysex = null;
              dispatch(device, message);
            }
          } else if (byte >= FIRST_STATUS || device.pending.length > 0) {
            device.pending = byte >= FIRST_STATUS ? [byte] : [...device.pending, byte];
            if (device.pending.length === messageLength(device.pending[0])) {
              dispatch(device, device.pending);
              device.pending = [];
            }
          }
        }
      },
      hold(on) {
        const waiting = held;
        held = on ? held || [] : null;
        if (!on && waiting) waiting.forEach(([index, bytes]) => this.deliver(index, bytes));
      },
      plug(index) {
        const device = devices[index];
        if (device.present) return;
        device.present = true;
        for (const access of accesses) access._add(device).forEach((port) => port._changed());
      },
      unplug(index, inputDelayMs, outputDelayMs) {
        const device = devices[index];
        setTimeout(() => device.inputs.forEach((port) => port._unplug()), inputDelayMs);
        setTimeout(() => device.outputs.forEach((port) => port._unplug()), outputDelayMs);
      },
    }),
  });
}

module.exports = { installFakeMidi };
