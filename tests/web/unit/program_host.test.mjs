// The page's side of the host layer (web/program_host.js) without a browser: what the access
// request's outcome means for the page, the program's wakes and timers (on mocked timers), and the
// Web MIDI queue that the handlers fill and the program takes.
import assert from 'node:assert/strict';
import { describe, mock, test } from 'node:test';

import {
  Access,
  MidiHost,
  Queued,
  Sent,
  Waker,
  askForMidiAccess,
} from '../../../web/program_host.js';

describe('the access request', () => {
  const refusing = (error) => ({ requestMIDIAccess: () => Promise.reject(error) });
  const named = (name) => Object.assign(new Error('said the browser'), { name });

  test('names the page message for each way it can fail', async () => {
    const cases = [
      [{ requestMIDIAccess: () => assert.fail('asked') }, false, 'insecure'],
      [{}, true, 'no-webmidi'],
      [undefined, true, 'no-webmidi'],
      [refusing(named('NotAllowedError')), true, 'denied'],
      [refusing(named('SecurityError')), true, 'denied'],
      [refusing(named('InvalidStateError')), true, 'midi-failed'],
      [refusing(named('NotSupportedError')), true, 'midi-failed'],
      [refusing('no reason'), true, 'midi-failed'],
      [{ requestMIDIAccess: () => { throw named('NotAllowedError'); } }, true, 'denied'],
      [{ requestMIDIAccess: () => Promise.resolve({ sysexEnabled: false }) }, true, 'denied'],
    ];
    for (const [nav, secure, problem] of cases) {
      assert.equal((await askForMidiAccess(nav, secure)).problem, problem, `${problem}`);
    }
  });

  test('asks with System Exclusive, and hands the access on', async () => {
    const access = { sysexEnabled: true };
    let asked;
    const outcome = await askForMidiAccess(
      { requestMIDIAccess: (options) => ((asked = options), Promise.resolve(access)) },
      true,
    );
    assert.deepEqual(asked, { sysex: true });
    assert.equal(outcome.access, access);
    assert.equal(outcome.problem, undefined);
  });

  test('tells what the browser said', async () => {
    const outcome = await askForMidiAccess(refusing(named('InvalidStateError')), true);
    assert.equal(outcome.detail, 'InvalidStateError: said the browser');
  });
});

// Node's mocked timers, asked for as the running node takes it (an object since node 20.11, a
// list before).
function mockTimeouts(t) {
  try {
    t.mock.timers.enable({ apis: ['setTimeout'] });
  } catch {
    t.mock.timers.enable(['setTimeout']);
  }
}

describe('the wakes', () => {
  test('a wake ends the wait under way, or the next one, and a wait without one times out', async (t) => {
    mockTimeouts(t);
    const waker = new Waker();

    const timing = waker.wait(2000);
    t.mock.timers.tick(1999);
    waker.wake();
    assert.equal(await timing, true, 'woken before the time was up');

    waker.wake();
    assert.equal(await waker.wait(2000), true, 'a wake that came before the wait');
    assert.equal(waker.takeWake(), false, 'taken by that wait');

    const late = waker.wait(100);
    t.mock.timers.tick(100);
    assert.equal(await late, false);
    waker.wake();
    assert.equal(waker.takeWake(), true, 'a wake after a timed-out wait waits for the next');
  });

  test('a wait longer than a timer holds does not end at once', async (t) => {
    mockTimeouts(t);
    const waker = new Waker();
    let ended = false;
    waker.wait(2 ** 32 - 1).then(() => (ended = true));
    t.mock.timers.tick(1000);
    await Promise.resolve();
    assert.equal(ended, false);
    waker.wake();
  });
});

// Ports and an access as Chromium gives them: a disconnected port stays listed.
class FakePort extends EventTarget {
  constructor(type, id, name) {
    super();
    Object.assign(this, { type, id, name, state: 'connected', opened: 0, sent: [] });
  }
  open() {
    this.opened += 1;
    return Promise.resolve(this);
  }
  send(data) {
    if (this.refuse) throw Object.assign(new Error('not allowed'), { name: 'InvalidAccessError' });
    this.sent.push(Array.from(data));
  }
  deliver(bytes) {
    const event = new Event('midimessage');
    event.data = Uint8Array.from(bytes);
    this.dispatchEvent(event);
  }
}

function fakeAccess() {
  const access = new EventTarget();
  access.sysexEnabled = true;
  const input = new FakePort('input', 'in-1', 'KLT50 MIDI 1');
  const output = new FakePort('output', 'out-1', 'KLT50 MIDI 1');
  access.inputs = new Map([[input.id, input]]);
  access.outputs = new Map([[output.id, output]]);
  access.change = (port, state) => {
    port.state = state;
    const event = new Event('statechange');
    event.port = port;
    access.dispatchEvent(event);
  };
  return { access, input, output };
}

async function grantedHost() {
  const fake = fakeAccess();
  const wake = mock.fn();
  const host = new MidiHost(Promise.resolve({ access: fake.access }), wake);
  await host.settled;
  wake.mock.resetCalls();
  return { ...fake, host, wake };
}

function takeAll(host, size) {
  const taken = [];
  for (let kind = host.nextEvent(); kind !== Queued.none; kind = host.nextEvent()) {
    if (kind === Queued.state) {
      const { id, output } = host.stateEvent();
      taken.push(['state', id, output, host.takeState().connected]);
    } else {
      const into = new Uint8Array(size);
      const { connection, length } = host.takeInput(into);
      taken.push(['input', connection, Array.from(into.subarray(0, length))]);
    }
  }
  return taken;
}

describe('Web MIDI for the program', () => {
  test('the access is pending until the browser answers, and wakes the program then', async () => {
    let answer;
    const wake = mock.fn();
    const host = new MidiHost(new Promise((resolve) => (answer = resolve)), wake);
    assert.equal(host.accessState(), Access.pending);
    answer({ problem: 'denied' });
    await host.settled;
    assert.equal(host.accessState(), Access.none);
    assert.equal(wake.mock.callCount(), 1);
  });

  test('lists the ports in the browser\'s order, a disconnected one as such', async () => {
    const { host, access, output } = await grantedHost();
    const second = new FakePort('output', 'out-2', 'Other');
    access.outputs.set(second.id, second);
    output.state = 'disconnected';
    assert.equal(host.listPorts(true), 2);
    assert.deepEqual(host.listedPort(true, 0), { id: 'out-1', name: 'KLT50 MIDI 1', connected: false });
    assert.deepEqual(host.listedPort(true, 1), { id: 'out-2', name: 'Other', connected: true });
    assert.equal(host.listPorts(false), 1);
  });

  test('queues each message for each connection and the state changes, in order, waking the program', async () => {
    const { host, access, input, wake } = await grantedHost();
    assert.equal(host.connectInput('in-1', 7), true);
    assert.equal(host.connectInput('in-1', 8), true);
    input.deliver([0xf0, 0x00, 0x01, 0x02, 0xf7]);
    input.deliver([0xf8]);
    access.change(input, 'disconnected');
    assert.equal(wake.mock.callCount(), 3);
    assert.deepEqual(takeAll(host, 64), [
      ['input', 7, [0xf0, 0x00, 0x01, 0x02, 0xf7]],
      ['input', 8, [0xf0, 0x00, 0x01, 0x02, 0xf7]],
      ['input', 7, [0xf8]],
      ['input', 8, [0xf8]],
      ['state', 'in-1', false, false],
    ]);
  });

  test('hands a message longer than the program\'s buffer over in pieces, none lost', async () => {
    const { host, input } = await grantedHost();
    host.connectInput('in-1', 1);
    const message = [0xf0, ...Array.from({ length: 10 }, (_, i) => i), 0xf7];
    input.deliver(message);
    assert.equal(host.inputLength(), message.length);
    const pieces = takeAll(host, 5);
    assert.equal(host.inputLength(), 0);
    assert.deepEqual(pieces.map((p) => p[2].length), [5, 5, 2]);
    assert.deepEqual(pieces.flatMap((p) => p[2]), message);
  });

  test('a disconnected input hears no more, and what it had queued is dropped', async () => {
    const { host, input } = await grantedHost();
    host.connectInput('in-1', 1);
    input.deliver([0xf0, 0xf7]);
    host.disconnectInput(1);
    input.deliver([0xf0, 0x01, 0xf7]);
    assert.deepEqual(takeAll(host, 64), []);
    assert.equal(host.connectInput('nowhere', 2), false);
  });

  test('a port has opened when the opening resolves true; not when refused, gone or not opened in time', async (t) => {
    const { host, input, output } = await grantedHost();
    assert.equal(await host.openPort(false, 'in-1', 1000), true);
    assert.equal(await host.openPort(true, 'out-1', 1000), true);
    assert.deepEqual([input.opened, output.opened], [1, 1]);

    output.open = () => Promise.reject(Object.assign(new Error('busy'), { name: 'InvalidAccessError' }));
    assert.equal(await host.openPort(true, 'out-1', 1000), false, 'refused');
    output.open = () => {
      throw new Error('no port');
    };
    assert.equal(await host.openPort(true, 'out-1', 1000), false, 'thrown');

    mockTimeouts(t);
    input.open = () => new Promise(() => {});
    const hanging = host.openPort(false, 'in-1', 1000);
    t.mock.timers.tick(1000);
    assert.equal(await hanging, false, 'not opened within the bound');

    input.state = 'disconnected';
    assert.equal(await host.openPort(false, 'in-1', 1000), false, 'gone');
    assert.equal(await host.openPort(false, 'nowhere', 1000), false, 'not there');
  });

  test('a send to an output that went is no send; one the browser refuses says why', async () => {
    const { host, output } = await grantedHost();
    assert.equal(host.send('out-1', Uint8Array.of(0xf0, 0xf7)), Sent.sent);
    assert.deepEqual(output.sent, [[0xf0, 0xf7]]);
    output.refuse = true;
    assert.equal(host.send('out-1', Uint8Array.of(0xf0, 0xf7)), Sent.refused);
    assert.equal(host.sendError(), 'InvalidAccessError: not allowed');
    output.state = 'disconnected';
    output.refuse = false;
    assert.equal(host.send('out-1', Uint8Array.of(0xf0, 0xf7)), Sent.gone);
    assert.equal(output.sent.length, 1, 'nothing handed to a port that went');
    assert.equal(host.send('no-such', Uint8Array.of(0xf0, 0xf7)), Sent.gone);
  });

  test('a send keeps no view of the program\'s memory', async () => {
    const { host, output } = await grantedHost();
    const memory = Uint8Array.of(0xf0, 0x01, 0xf7);
    let kept;
    output.send = (data) => (kept = data);
    host.send('out-1', memory.subarray(0, 3));
    memory[1] = 0x55;
    assert.deepEqual(Array.from(kept), [0xf0, 0x01, 0xf7]);
  });

  test('closing lets go of every handler', async () => {
    const { host, access, input, wake } = await grantedHost();
    host.connectInput('in-1', 1);
    host.close();
    input.deliver([0xf0, 0xf7]);
    access.change(input, 'disconnected');
    assert.equal(wake.mock.callCount(), 0);
    assert.equal(host.nextEvent(), Queued.none);
  });
});
