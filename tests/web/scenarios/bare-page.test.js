// The harness proven on the bare benchmark page (bench/web/page): the fake Web MIDI with the
// virtual KLT50 behind it carries a whole update, real-time bytes as events of their own, and an
// unplug that the page hears as statechange; the device's own verdict judges.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const { before, describe, test } = require('node:test');
const { pageSuite } = require('../harness/suite');
const { writeFrames } = require('../harness/firmware');
const { clickButton, waitForExit } = require('../harness/page-driver');

describe('bare page through the fake Web MIDI', () => {
  const suite = pageSuite();
  before(() => {
    for (const hardware of [1, 2]) writeFrames(suite.firmware.packed, hardware, path.join(suite.work, `hw${hardware}.json`));
  });

  // The bare page's update against a KLT50 started with `options`: resolves to the page's exit
  // status, its result and the device's summary.
  async function update(hardware, options) {
    const { page, log, close } = await suite.open(
      { devices: [{ through: true }, { emulator: options }] },
      { url: `/bare/?frames=/frames/hw${hardware}.json` },
    );
    try {
      await clickButton(page, 'Start');
      const status = await waitForExit(page);
      const result = await page.evaluate(() => window.__result);
      return { status, result, log, summary: (await close())[1] };
    } finally {
      await close();
    }
  }

  const clean = [
    { name: 'hardware 1', hardware: 1, options: [] },
    { name: 'hardware 2', hardware: 2, options: ['--hw-version', '2'] },
    {
      name: 'real-time bytes inside and after every reply',
      hardware: 1,
      options: ['--realtime-inside', 'every:7', '--realtime-noise'],
    },
  ];
  for (const { name, hardware, options } of clean) {
    test(`updates the device: ${name}`, async () => {
      const { status, result, summary, log } = await update(hardware, options);
      assert.equal(status, 0, `${JSON.stringify(result)}\n${log.join('\n')}`);
      assert.equal(summary['checksum match'], 'yes');
      assert.equal(summary['flash sha256'], suite.firmware.sha[hardware]);
      assert.equal(summary.finished, 'yes');
      assert.deepEqual(summary.commands, { identity: 1, init: 1, erase: 1, write: 97, read: 97, checksum: 1, finish: 1 });
    });
  }

  test('a device that vanishes mid-update is heard as disconnected', async () => {
    const { status, result, summary } = await update(1, ['--vanish-after', '20']);
    assert.equal(status, 1);
    assert.match(result.error, /disconnected/);
    assert.equal(summary.vanished, 'yes');
    assert.equal(summary.commands.write, 20);
  });
});
