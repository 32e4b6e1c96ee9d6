// The programmer's page updating the virtual KLT50 through the fake Web MIDI: a whole update for
// each kind of hardware, judged by the device (checksum and flash); a device that goes away
// mid-update; two devices of one name; the trace of a run, saved.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { pageSuite, pageMissing } = require('../harness/suite');
const { runUpdate, startUpdate, finishRun } = require('../harness/programmer-page');
const driver = require('../harness/page-driver');

const WHOLE_UPDATE = { init: 1, erase: 1, write: 97, read: 97, checksum: 1, finish: 1 };
const UNTOUCHED = { init: 0, erase: 0, write: 0, read: 0, checksum: 0, finish: 0 };
// The commands of a summary without the identity queries, which discovery may repeat.
const updateCommands = ({ identity, ...rest }) => rest;

describe('the page updates a KLT50', { skip: pageMissing }, () => {
  const suite = pageSuite();

  for (const hardware of [1, 2]) {
    test(`a whole update, hardware ${hardware}`, async () => {
      const { page, log, close } = await suite.open({
        devices: [{ through: true }, { emulator: ['--hw-version', String(hardware)] }],
      });
      try {
        await startUpdate(page);
        // The progress panel while the update runs: one bar, a status line.
        const progress = await driver.waitForProgress(page);
        assert.equal(progress.bars, 1);
        assert.ok(progress.status, 'no status line beside the progress bar');
        const run = await finishRun(page);
        const [, summary] = await close();
        assert.equal(run.status, 0, `${run.alert.text}\n${log.join('\n')}`);
        assert.match(run.alert.text, /success/i);
        assert.equal(summary['checksum match'], 'yes');
        assert.equal(summary['flash sha256'], suite.firmware.sha[hardware]);
        assert.deepEqual(updateCommands(summary.commands), WHOLE_UPDATE);
        assert.equal(summary['bad frames'], '0');
      } finally {
        await close();
      }
    });
  }

  test('a device that goes away mid-update: the failure alert says it was disconnected, and nothing more is sent', async () => {
    const { page, fake, log, close } = await suite.open({
      devices: [{ through: true }, { emulator: ['--vanish-after', '20'] }],
    });
    try {
      await startUpdate(page);
      const run = await finishRun(page);
      const device = fake.devices[1];
      const [, summary] = await close();
      assert.equal(run.status, 1, log.join('\n'));
      assert.match(run.alert.detail, /disconnected/i);
      assert.equal(summary.vanished, 'yes');
      assert.equal(summary.commands.write, 20);
      assert.equal(device.sentAfterUnplug, 0, 'the page sent to a device that had gone');
    } finally {
      await close();
    }
  });

  test('two devices of one name: one is updated, the other is left untouched', async () => {
    const { page, log, close } = await suite.open({
      devices: [{ through: true }, { emulator: [] }, { emulator: ['--hw-version', '2'] }],
    });
    try {
      const run = await runUpdate(page);
      const [, first, second] = await close();
      assert.equal(run.status, 0, `${run.alert.text}\n${log.join('\n')}`);
      const updated = [first, second].filter((s) => s['checksum match'] === 'yes');
      assert.equal(updated.length, 1, JSON.stringify([first, second]));
      const other = updated[0] === first ? second : first;
      assert.deepEqual(updateCommands(other.commands), UNTOUCHED);
      const hardware = updated[0] === first ? 1 : 2;
      assert.equal(updated[0]['flash sha256'], suite.firmware.sha[hardware]);
    } finally {
      await close();
    }
  });

  test('the device list under its disclosure shows each candidate\'s answer, and touches no flash', async () => {
    const { page, log, close } = await suite.open({
      devices: [{ through: true }, { emulator: [] }, { emulator: ['--hw-version', '2'] }],
    });
    try {
      await page.click('details > summary');
      await driver.waitForExit(page);
      // The list is filled in once the listing has ended.
      await page.waitForFunction(() => /hardware version/.test(document.querySelector('details').textContent), {
        timeout: driver.STEP_TIMEOUT_MS,
      });
      const list = await page.$eval('details', (details) => details.textContent);
      const [, first, second] = await close();
      assert.equal((list.match(/hardware version 1/g) || []).length, 1, `${list}\n${log.join('\n')}`);
      assert.equal((list.match(/hardware version 2/g) || []).length, 1, list);
      for (const summary of [first, second]) assert.deepEqual(updateCommands(summary.commands), UNTOUCHED);
    } finally {
      await close();
    }
  });

  // A browser on a loaded machine: the device's ports take a while to open (what reaches an input
  // before is lost) and its replies come later than the device's own 100 ms. The ports are opened
  // before the identity query goes out, and the query's wait allows for the way back.
  test('a device behind slow ports and late replies is found', async () => {
    const { page, log, close } = await suite.open({
      devices: [{ through: true }, { emulator: [] }],
      openDelayMs: 300,
      replyLatencyMs: 250,
    });
    try {
      await page.click('details > summary');
      await driver.waitForExit(page);
      await page.waitForFunction(() => /hardware version/.test(document.querySelector('details').textContent), {
        timeout: driver.STEP_TIMEOUT_MS,
      });
      const list = await page.$eval('details', (details) => details.textContent);
      assert.equal((list.match(/hardware version 1/g) || []).length, 1, `${list}\n${log.join('\n')}`);
    } finally {
      await close();
    }
  });

  // The page's address asks the update to wait for a device (the program's --wait): the progress
  // panel counts down and offers Cancel.
  const PANEL = 'section:has(> progress)';
  const WAIT_URL = '/?wait=60';

  test('waiting: a device connected after Start is found and updated', async () => {
    const { page, fake, log, close } = await suite.open(
      { devices: [{ through: true }, { emulator: [], plugged: false }] },
      { url: WAIT_URL },
    );
    try {
      await startUpdate(page);
      await page.waitForSelector(`${PANEL} button`, { visible: true, timeout: driver.STEP_TIMEOUT_MS });
      fake.plug(1);
      const run = await finishRun(page);
      const [, summary] = await close();
      assert.equal(run.status, 0, log.join('\n'));
      assert.equal(summary['checksum match'], 'yes');
      assert.equal(summary['flash sha256'], suite.firmware.sha[1]);
    } finally {
      await close();
    }
  });

  test('waiting: Cancel in the progress panel ends the wait, as cancelled', async () => {
    const { page, log, close } = await suite.open({ devices: [{ through: true }] }, { url: WAIT_URL });
    try {
      await startUpdate(page);
      await driver.clickButton(page, 'Cancel', { scope: PANEL });
      const run = await finishRun(page);
      assert.equal(run.status, 3, log.join('\n'));
    } finally {
      await close();
    }
  });

  test('Save trace hands over the run\'s traffic as a file', async () => {
    const folder = fs.mkdtempSync(path.join(suite.work, 'download-'));
    const { page, close } = await suite.open({ devices: [{ through: true }, { emulator: [] }] }, { downloadPath: folder });
    try {
      const run = await runUpdate(page);
      assert.equal(run.status, 0);
      await driver.clickButton(page, 'Save trace');
      const trace = fs.readFileSync(await driver.waitForDownload(folder), 'utf8');
      // The identity query and INIT_BOOTLOADER went out, and the last block (0x8000) was read
      // back.
      assert.match(trace, / out .*F0 00 4E 71 00 06 /);
      assert.match(trace, / out .*F0 00 06 /);
      assert.match(trace, / out .*F0 00 03 00 00 00 00 08 00 00 00 /);
    } finally {
      await close();
    }
  });
});
