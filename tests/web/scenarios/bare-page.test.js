// The harness proven on the bare benchmark page (bench/web/page): the fake Web MIDI with the
// virtual KLT50 behind it carries a whole update, real-time bytes as events of their own, and an
// unplug that the page hears as statechange; the device's own verdict judges.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { launch } = require('../harness/browser');
const { serve } = require('../harness/server');
const { FakeMidi } = require('../harness/fake-midi');
const { makeFirmware, writeFrames } = require('../harness/firmware');
const { openPage, clickButton, waitForStart, waitForExit } = require('../harness/page-driver');
const { BENCH_PAGE_DIR } = require('../harness/paths');

describe('bare page through the fake Web MIDI', () => {
  let browser;
  let server;
  let work;
  let firmware;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-bare-'));
    firmware = makeFirmware(path.join(work, 'firmware'));
    writeFrames(firmware.packed, 1, path.join(work, 'hw1.json'));
    writeFrames(firmware.packed, 2, path.join(work, 'hw2.json'));
    server = await serve({ '/': BENCH_PAGE_DIR, '/frames/': work });
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  // Runs the bare page's update against a KLT50 started with `options`; resolves to the page's
  // exit status, its result and the device's summary.
  async function update(hardware, options) {
    const fake = new FakeMidi({ devices: [{ through: true }, { emulator: options }] });
    const { page, context, log, openedAt } = await openPage(browser, server.url(`/?frames=/frames/hw${hardware}.json`), { fake });
    try {
      await waitForStart(page, openedAt);
      await clickButton(page, 'Start');
      const status = await waitForExit(page);
      const result = await page.evaluate(() => window.__result);
      return { status, result, summary: await fake.summary(), log };
    } finally {
      await context.close();
      await fake.close();
    }
  }

  const clean = [
    { name: 'hardware 1', hardware: 1, options: [] },
    { name: 'hardware 2', hardware: 2, options: ['--hw-version', '2'] },
    { name: 'real-time bytes inside and after every reply', hardware: 1, options: ['--realtime-inside', 'every:7', '--realtime-noise'] },
  ];
  for (const { name, hardware, options } of clean) {
    test(`updates the device: ${name}`, async () => {
      const { status, result, summary, log } = await update(hardware, options);
      assert.equal(status, 0, `${JSON.stringify(result)}\n${log.join('\n')}`);
      assert.equal(summary['checksum match'], 'yes');
      assert.equal(summary['flash sha256'], firmware.sha[hardware]);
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
