// The fake Web MIDI itself, held to what Chromium's Web MIDI was measured to do on Linux (the page's
// scenarios stand on it): port names and ids, one event per SysEx and real-time bytes apart, an
// unplug's states and a send after it, and the refusals. In a blank page of the test server.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, describe, test } = require('node:test');
const { pageSuite } = require('../harness/suite');

describe('the fake Web MIDI', () => {
  const suite = pageSuite();
  before(() => fs.writeFileSync(path.join(suite.work, 'blank.html'), '<!doctype html><title>blank</title>'));

  const open = (fakeOptions) => suite.open(fakeOptions, { url: '/frames/blank.html', firmware: null, waitForStart: false });

  test('ports: named as Chromium names them, a device\'s input and output with ids of their own', async () => {
    const { page, close } = await open({ devices: [{ through: true }, { emulator: [] }, { emulator: [] }] });
    try {
      const ports = await page.evaluate(async () => {
        const access = await navigator.requestMIDIAccess({ sysex: true });
        const list = (map) => [...map.values()].map((p) => ({ id: p.id, name: p.name, state: p.state, connection: p.connection }));
        return { sysex: access.sysexEnabled, inputs: list(access.inputs), outputs: list(access.outputs) };
      });
      assert.equal(ports.sysex, true);
      for (const side of [ports.inputs, ports.outputs]) {
        assert.deepEqual(side.map((p) => p.name), ['Midi Through Port-0', 'KLT50 MIDI 1', 'KLT50 MIDI 1']);
        assert.ok(side.every((p) => p.state === 'connected' && p.connection === 'closed'));
      }
      const ids = [...ports.inputs, ...ports.outputs].map((p) => p.id);
      assert.equal(new Set(ids).size, ids.length);
    } finally {
      await close();
    }
  });

  test('input: one event per SysEx, and real-time bytes as events of their own, in order', async () => {
    const { page, close } = await open({ devices: [{ emulator: ['--realtime-inside', '3', '--realtime-noise'] }] });
    try {
      const events = await page.evaluate(async () => {
        const access = await navigator.requestMIDIAccess({ sysex: true });
        const [input] = access.inputs.values();
        const [output] = access.outputs.values();
        const seen = [];
        input.addEventListener('midimessage', (e) => seen.push([...e.data]));
        await input.open();
        output.send([0xf0, 0x00, 0x4e, 0x71, 0x00, 0x06, 0x00, 0x00, 0x02, 0x01, 0xf7]);
        await new Promise((r) => setTimeout(r, 300));
        return seen;
      });
      assert.deepEqual(events, [[0xfe], [0xf0, 0x00, 0x01, 0x01, 0xf7], [0xf8], [0xfe]]);
    } finally {
      await close();
    }
  });

  test('unplug: the input, then the output, turn "disconnected", "pending"; a send then throws nothing and reaches nothing', async () => {
    const { page, fake, close } = await open({ devices: [{ emulator: [] }] });
    try {
      await page.evaluate(async () => {
        const access = await navigator.requestMIDIAccess({ sysex: true });
        window.changes = [];
        access.onstatechange = (e) => window.changes.push(`${e.port.type} ${e.port.state} ${e.port.connection}`);
        for (const port of [...access.inputs.values(), ...access.outputs.values()]) await port.open();
        window.output = [...access.outputs.values()][0];
      });
      fake.unplug(0);
      await page.waitForFunction(() => window.changes.length >= 4, { timeout: 5000 });
      const sent = fake.devices[0].sentAfterUnplug;
      const threw = await page.evaluate(() => {
        try {
          window.output.send([0xf0, 0x00, 0x4e, 0x71, 0x00, 0x06, 0x00, 0x00, 0x02, 0x01, 0xf7]);
          return null;
        } catch (error) {
          return error.name;
        }
      });
      const changes = await page.evaluate(() => window.changes);
      assert.deepEqual(changes.slice(-2), ['input disconnected pending', 'output disconnected pending']);
      assert.equal(threw, null);
      assert.equal(fake.devices[0].sentAfterUnplug, sent);
    } finally {
      await close();
    }
  });

  const refusals = [
    { mode: 'denied', error: 'NotAllowedError', atLeastMs: 500 },
    { mode: 'failed', error: 'InvalidStateError', atLeastMs: 0 },
  ];
  for (const { mode, error, atLeastMs } of refusals) {
    test(`access ${mode}: rejected with ${error}`, async () => {
      const { page, close } = await open({ mode });
      try {
        const outcome = await page.evaluate(async () => {
          const started = performance.now();
          try {
            await navigator.requestMIDIAccess({ sysex: true });
            return { name: 'granted' };
          } catch (e) {
            return { name: e.name, ms: performance.now() - started };
          }
        });
        assert.equal(outcome.name, error);
        assert.ok(outcome.ms >= atLeastMs, `after ${outcome.ms} ms`);
      } finally {
        await close();
      }
    });
  }

  test('no Web MIDI at all: no requestMIDIAccess on navigator', async () => {
    const { page, close } = await open({ mode: 'absent' });
    try {
      assert.equal(await page.evaluate(() => 'requestMIDIAccess' in navigator), false);
    } finally {
      await close();
    }
  });

  test('send: SysEx without sysex access, and a message cut short, are refused as Chromium refuses them', async () => {
    const { page, close } = await open({ devices: [{ emulator: [] }] });
    try {
      const refused = await page.evaluate(async () => {
        const attempt = (output, data) => {
          try {
            output.send(data);
            return null;
          } catch (e) {
            return e.name;
          }
        };
        const plain = [...(await navigator.requestMIDIAccess()).outputs.values()][0];
        const sysex = [...(await navigator.requestMIDIAccess({ sysex: true })).outputs.values()][0];
        return [attempt(plain, [0xf0, 0x00, 0xf7]), attempt(sysex, [0xf0, 0x00, 0x01]), attempt(sysex, [0x90, 0x40])];
      });
      assert.deepEqual(refused, ['InvalidAccessError', 'TypeError', 'TypeError']);
    } finally {
      await close();
    }
  });
});
