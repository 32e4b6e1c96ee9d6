// The test's side of the fake Web MIDI (fake-midi-page.js): the devices behind the page's ports.
// A KLT50 is klt50-emulator --stdio with the options given; "Midi Through Port-0", which Chromium
// lists on Linux, sends back whatever it gets, as the kernel's MIDI through port does. Bytes go
// from the page's send() to the device through a function exposed to the page, and from the
// device to the page's input through page.evaluate, in order.
//
// A KLT50 that vanishes (--vanish-after) is unplugged as Chromium was measured to tell it: the
// input's statechange to "disconnected" first, the output's later.
'use strict';
const { Emulator } = require('./emulator');
const { installFakeMidi } = require('./fake-midi-page');

const SEND_BINDING = '__klt50FakeMidiSend';
// As measured in Chromium on Linux (a USB MIDI device unplugged): access granted in 0.5 s or more,
// denied after 0.6 to 2.1 s; after an unplug the input turned "disconnected" after 50 to 280 ms,
// the output after 190 to 950 ms. The fake takes the short ends.
const ACCESS_DELAY_MS = 50;
const DENIED_DELAY_MS = 600;
const UNPLUG_INPUT_DELAY_MS = 50;
const UNPLUG_OUTPUT_DELAY_MS = 190;

const THROUGH = 'Midi Through Port-0';
const KLT50 = 'KLT50 MIDI 1';
const KLT50_MANUFACTURER = 'KLT';

// Devices: a KLT50 is { emulator: [options] }, the through port { through: true }; each may
// name itself ({ name }), and a device with { plugged: false } is connected only by plug(). Mode:
// 'granted', 'denied', 'failed' (the MIDI system does not start) or 'absent' (no Web MIDI in the
// browser). A browser on a loaded machine: a port opens `openDelayMs` after it was asked to (what
// reaches an input before is lost), and what the devices send reaches the page `replyLatencyMs`
// later.
class FakeMidi {
  constructor({ mode = 'granted', devices = [{ through: true }, { emulator: [] }], openDelayMs = 0, replyLatencyMs = 0 } = {}) {
    this.mode = mode;
    this.openDelayMs = openDelayMs;
    this.replyLatencyMs = replyLatencyMs;
    this.devices = devices.map((d) => ({
      name: d.name || (d.through ? THROUGH : KLT50),
      manufacturer: d.through ? '' : KLT50_MANUFACTURER,
      through: Boolean(d.through),
      present: d.plugged !== false,
      emulator: d.through ? null : new Emulator(d.emulator || []),
      unplugged: false,
      sent: 0, // bytes the page sent it
      sentAfterUnplug: 0, // bytes the page sent it after it had gone (they reach nothing)
    }));
    this.page = null;
    this.errors = [];
  }

  // Starts the emulators and installs the fake into `page` before any of its documents loads.
  async attach(page) {
    this.page = page;
    await Promise.all(this.devices.filter((d) => d.emulator).map((d) => d.emulator.start()));
    this.devices.forEach((device, index) => {
      if (!device.emulator) return;
      device.emulator.on('data', (chunk) => this.deliver(index, [...chunk]));
      device.emulator.on('vanished', () => this.unplug(index));
    });
    // A binding of the DevTools protocol: the page's call reaches us as an event, in order, with
    // nothing sent back (puppeteer's exposeFunction answers each call with a round trip more).
    this.session = await page.createCDPSession();
    this.session.on('Runtime.bindingCalled', (event) => {
      if (event.name !== SEND_BINDING) return;
      const [index, bytes] = JSON.parse(event.payload);
      this.received(index, bytes);
    });
    await this.session.send('Runtime.enable');
    await this.session.send('Runtime.addBinding', { name: SEND_BINDING });
    await page.evaluateOnNewDocument(installFakeMidi, {
      mode: this.mode,
      sendBinding: SEND_BINDING,
      accessDelayMs: ACCESS_DELAY_MS,
      deniedDelayMs: DENIED_DELAY_MS,
      openDelayMs: this.openDelayMs,
      devices: this.devices.map(({ name, manufacturer, present }) => ({ name, manufacturer, present })),
    });
  }

  received(index, bytes) {
    const device = this.devices[index];
    if (!device) return;
    if (device.unplugged) {
      device.sentAfterUnplug += bytes.length;
      return;
    }
    device.sent += bytes.length;
    if (device.through) this.deliver(index, bytes);
    else device.emulator.write(bytes);
  }

  deliver(index, bytes) {
    const expression = `deliver(${index}, ${JSON.stringify(bytes)})`;
    if (this.replyLatencyMs > 0) setTimeout(() => this.call(expression), this.replyLatencyMs);
    else this.call(expression);
  }

  // Calls the page's side; in order, without waiting for the page's answer.
  call(expression) {
    if (!this.session || !this.page || this.page.isClosed()) return;
    this.session
      .send('Runtime.evaluate', { expression: `window.__klt50FakeMidi && window.__klt50FakeMidi.${expression}` })
      .catch((error) => this.errors.push(error));
  }

  // A device that was not there is connected: its ports come, as from Chromium.
  plug(index) {
    this.devices[index].present = true;
    this.call(`plug(${index})`);
  }

  // The device goes: nothing more reaches it, and the page hears of it as from Chromium.
  unplug(index) {
    const device = this.devices[index];
    if (device.unplugged) return;
    device.unplugged = true;
    device.unpluggedAt = Date.now();
    this.call(`unplug(${index}, ${UNPLUG_INPUT_DELAY_MS}, ${UNPLUG_OUTPUT_DELAY_MS})`);
  }

  // The summary of the KLT50 at `index` (the first one by default): its input ended, its summary
  // parsed (see emulator.js).
  async summary(index = this.devices.findIndex((d) => d.emulator)) {
    return this.devices[index].emulator.finish();
  }

  // Ends every emulator; resolves with their summaries, by device (null for the through port).
  async close() {
    return Promise.all(this.devices.map((d) => (d.emulator ? d.emulator.finish() : null)));
  }
}

module.exports = { FakeMidi, THROUGH, KLT50 };
