// A stand-in for the browser's Web MIDI, installed in the page before its scripts run
// (page.evaluateOnNewDocument): `install(config)` with
//   access: 'granted' (default), 'denied' (NotAllowedError, as a refusal gives), 'failed'
//           (another error, as a MIDI system that does not start gives), or 'none' (no Web MIDI);
//   device: null (no ports), or { name, hardware, replyDelayMs }: one output and one input of that
//           name with ids of their own, and a KLT50 behind them that answers the identity query,
//           acknowledges every command and reads back what was written.
// Ports behave as Chromium's: a listener alone does not open an input; a port whose device went is
// "disconnected" and takes sends without a word. `window.standin.unplug()` takes the device away.
export function install(config) {
  if (config.access === 'none') {
    delete Navigator.prototype.requestMIDIAccess;
    return;
  }

  class Port extends EventTarget {
    constructor(type, id, name) {
      super();
      Object.assign(this, { type, id, name, manufacturer: '', state: 'connected' });
      this.connection = 'closed';
    }
    open() {
      if (this.state === 'connected') this.connection = 'open';
      return Promise.resolve(this);
    }
    close() {
      this.connection = 'closed';
      return Promise.resolve(this);
    }
  }

  const access = new EventTarget();
  access.sysexEnabled = true;
  access.inputs = new Map();
  access.outputs = new Map();
  const sent = [];

  if (config.device) {
    const { name, hardware = 1, replyDelayMs = 0 } = config.device;
    const input = new Port('input', 'in-7f3a', name);
    const output = new Port('output', 'out-19c2', name);
    const flash = new Map();
    const nibbles = (bytes, from, count) => {
      let value = 0;
      for (let i = 0; i < count; i++) value = value * 16 + (bytes[from + i] & 0x0f);
      return value;
    };
    const reply = (bytes) =>
      setTimeout(() => {
        if (input.state !== 'connected') return;
        const event = new Event('midimessage');
        Object.defineProperty(event, 'data', { value: Uint8Array.from(bytes) });
        input.dispatchEvent(event);
      }, replyDelayMs);
    output.send = (data) => {
      const bytes = Array.from(data);
      sent.push(bytes);
      if (output.state !== 'connected' || bytes[0] !== 0xf0) return;
      if (bytes[1] === 0x00 && bytes[2] === 0x4e) {
        reply([0xf0, 0x00, 0x01, hardware, 0xf7]); // the identity reply
        return;
      }
      const command = bytes[2];
      const address = nibbles(bytes, 3, 8);
      if (command === 1) {
        const block = [];
        for (let i = 0; i < 256; i++) block.push(nibbles(bytes, 11 + 2 * i, 2));
        flash.set(address, block);
      }
      if (command === 3) {
        const block = flash.get(address) ?? new Array(256).fill(0xff);
        reply([0xf0, 0x00, 0x00, ...block.flatMap((b) => [b >> 4, b & 0x0f]), 0xf7]);
      } else if (command !== 7) {
        reply([0xf0, 0x00, 0x01, 0xf7]);
      }
    };
    access.inputs.set(input.id, input);
    access.outputs.set(output.id, output);
    window.standin = {
      sent,
      unplug() {
        for (const port of [input, output]) {
          port.state = 'disconnected';
          port.connection = 'pending';
          const event = new Event('statechange');
          Object.defineProperty(event, 'port', { value: port });
          access.dispatchEvent(event);
        }
      },
    };
  }

  Navigator.prototype.requestMIDIAccess = function requestMIDIAccess(options) {
    window.standinAsked = options;
    if (config.access === 'denied') {
      return Promise.reject(
        new DOMException('Permission to use Web MIDI API was not granted.', 'NotAllowedError'),
      );
    }
    if (config.access === 'failed') {
      return Promise.reject(
        new DOMException('Platform dependent initialization failed.', 'InvalidStateError'),
      );
    }
    return Promise.resolve(access);
  };
}
