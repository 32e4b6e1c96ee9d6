// The KLT50 as a USB MIDI device in the guest: a gadget on the virtual bus (gadget.sh of the ALSA
// guest tests) whose device side klt50-emulator --rawmidi plays, and the sequencer's announcements
// of it (alsa_announce_watch), for timing how soon a page hears of an unplug.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { Emulator } = require('../web/harness/emulator');
const { REPO, BUILD } = require('../web/harness/paths');

const GADGET_SH = path.join(REPO, 'tests', 'alsa_vm', 'guest', 'gadget.sh');
const ANNOUNCE_WATCH = path.join(BUILD, 'tests', 'alsa_vm', 'alsa_announce_watch');
const GADGET = 'klt50';
const PRODUCT = 'KLT50';
const SERIAL = '0001';
const UDC = 'dummy_udc.0';
// The gadget's MIDI function id: the device side's card, hw:ID,0.
const DEVICE_ID = process.env.KLT50_GADGET_DEVICE_ID || 'KLT50dev0';
const HOST_PORT = `${PRODUCT} MIDI 1`;
const PLUG_TIMEOUT_MS = 10000;
const POLL_MS = 100;
// The kernel numbers the sequencer clients of a card's MIDI ports from 16 + 4 x the card's number.
const FIRST_CARD_CLIENT = 16;
const CLIENTS_PER_CARD = 4;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const gadget = (...args) => execFileSync('sh', [GADGET_SH, ...args], { stdio: 'pipe' });
const udevadm = (...args) => {
  if (process.env.KLT50_UDEVADM) execFileSync(process.env.KLT50_UDEVADM, args, { stdio: 'pipe' });
};

// The number of the card whose /proc/asound/cards line matches `pattern`, or null.
function cardNumber(pattern) {
  for (const line of fs.readFileSync('/proc/asound/cards', 'utf8').split('\n')) {
    const m = line.match(/^ *(\d+) \[(\S+) *\]/);
    if (m && pattern(m[2], line)) return Number(m[1]);
  }
  return null;
}

// The host side's sequencer client of the device, or null while there is none.
function hostClient() {
  const card = cardNumber((id) => id === PRODUCT);
  if (card === null) return null;
  const client = FIRST_CARD_CLIENT + CLIENTS_PER_CARD * card;
  const clients = fs.readFileSync('/proc/asound/seq/clients', 'utf8');
  return clients.includes(`Client ${String(client).padStart(3)} : "${PRODUCT}"`) ? client : null;
}

// Takes the device side's sequencer client away (see guest.sh): snd_seq_midi let go of its card.
function hideDeviceSide() {
  const card = cardNumber((id) => id === DEVICE_ID);
  if (card === null) return;
  const bus = '/sys/bus/snd_seq/devices';
  for (const name of fs.readdirSync(bus)) {
    if (!fs.realpathSync(path.join(bus, name)).includes(`/card${card}/`)) continue;
    const driver = path.join(bus, name, 'driver');
    if (fs.existsSync(driver)) fs.writeFileSync(path.join(driver, 'unbind'), name);
  }
}

// The processes that hold the device side's raw MIDI open ("pid command").
function deviceSideHolders() {
  const card = cardNumber((id) => id === DEVICE_ID);
  const holders = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const fds = fs.readdirSync(`/proc/${pid}/fd`).map((fd) => fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (fds.some((target) => target.startsWith(`/dev/snd/midiC${card}D`))) {
        holders.push(`${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, 2).join(' ')}`);
      }
    } catch {
      // a process that ended meanwhile
    }
  }
  return holders;
}

async function waitFor(condition, what) {
  const deadline = Date.now() + PLUG_TIMEOUT_MS;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} within ${PLUG_TIMEOUT_MS} ms`);
    await sleep(POLL_MS);
  }
}

class UsbDevice {
  async make() {
    gadget('make', GADGET, PRODUCT, DEVICE_ID, SERIAL);
    await this.plug();
  }

  // Plugs it in; resolves once the host side shows its client, with the device side hidden.
  async plug() {
    gadget('bind', GADGET, UDC);
    await waitFor(() => hostClient() !== null, 'the device did not show on the host side');
    hideDeviceSide();
    udevadm('settle', '--timeout=30');
    this.client = hostClient();
  }

  unplug() {
    gadget('unbind', GADGET);
  }

  // klt50-emulator on the device side with `options`, started.
  async emulator(options = []) {
    const emulator = new Emulator(options, { on: ['--rawmidi', `hw:${DEVICE_ID},0`] });
    try {
      await emulator.start();
    } catch (error) {
      throw new Error(`${error.message}; the device side is held by: ${deviceSideHolders().join(', ') || 'nobody'}`);
    }
    return emulator;
  }
}

// alsa_announce_watch in the background: the moments (CLOCK_BOOTTIME seconds) the sequencer
// announced clients and ports coming and going.
class AnnounceWatch {
  async start() {
    this.text = '';
    this.child = spawn(ANNOUNCE_WATCH, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (text) => { this.text += text; });
    await waitFor(() => this.text.startsWith('watching'), 'the announcement watcher did not start');
  }

  // The first announcement that `client` is going: its port unsubscribed or gone, or the client
  // itself; in seconds of CLOCK_BOOTTIME, or null.
  goneAt(client) {
    for (const line of this.text.split('\n')) {
      const words = line.split(' ');
      const going = words[1] === 'exit' || words[1] === 'unsubscribed';
      if (going && (words[2] === String(client) || line.includes(` ${client}:`))) return Number(words.at(-1));
    }
    return null;
  }

  stop() {
    this.child?.kill('SIGTERM');
  }
}

module.exports = { UsbDevice, AnnounceWatch, HOST_PORT };
