// The programmer's page where it does not update: no device, Web MIDI denied, missing or failing,
// a page that is no secure context, a firmware file with nothing for the device's hardware, and
// the user's Cancel or No at each confirmation. Each is judged by what the page shows and by the
// device's counts (what reached it).
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { pageSuite, pageMissing } = require('../harness/suite');
const { runUpdate, startUpdate } = require('../harness/programmer-page');
const driver = require('../harness/page-driver');

// The program's statuses.
const EXIT_FAILED = 1;
const EXIT_CANCELLED = 3;
const EXIT_NOT_FOUND = 4;

describe('the page refuses or is refused', { skip: pageMissing }, () => {
  const suite = pageSuite();

  test('no device: the not-found alert', async () => {
    const { page, log, close } = await suite.open({ devices: [{ through: true }] });
    try {
      const run = await runUpdate(page);
      assert.equal(run.status, EXIT_NOT_FOUND, log.join('\n'));
      assert.match(run.ending[0].text, /No KLT50 active/);
    } finally {
      await close();
    }
  });

  // The browser's answers to the request for MIDI access: each its own message; the program ends
  // at once with status 4 (no MIDI client), having asked nothing; nothing is sent to any device.
  const refusals = [
    { mode: 'denied', message: 'denied' },
    { mode: 'failed', message: 'midi-failed' },
  ];
  for (const { mode, message } of refusals) {
    test(`access ${mode}: the "${message}" message`, async () => {
      const { page, fake, log, close } = await suite.open({ mode });
      try {
        await driver.clickButton(page, 'Start');
        assert.equal(await driver.waitForExit(page), EXIT_NOT_FOUND, log.join('\n'));
        assert.ok(await driver.messageText(page, message), log.join('\n'));
        assert.equal(await page.$('dialog'), null);
        assert.equal(fake.devices[1].sent, 0);
      } finally {
        await close();
      }
    });
  }

  test('no Web MIDI in the browser: the "no-webmidi" message at once', async () => {
    const { page, close } = await suite.open({ mode: 'absent' }, { waitForStart: false });
    try {
      await page.waitForSelector('[data-message="no-webmidi"]', { visible: true, timeout: driver.STEP_TIMEOUT_MS });
      assert.equal(await driver.messageText(page, 'insecure'), null);
    } finally {
      await close();
    }
  });

  // The browser's own Web MIDI (no fake): an http page that is not localhost is no secure context,
  // and has no requestMIDIAccess.
  test('a page that is no secure context: the "insecure" message', async () => {
    const { page, close } = await suite.open(null, { insecure: true, waitForStart: false });
    try {
      assert.equal(await page.evaluate(() => window.isSecureContext), false);
      await page.waitForSelector('[data-message="insecure"]', { visible: true, timeout: driver.STEP_TIMEOUT_MS });
    } finally {
      await close();
    }
  });

  test('a firmware file with no image for the device\'s hardware is refused before anything reaches the bootloader', async () => {
    const { page, log, close } = await suite.open(
      { devices: [{ through: true }, { emulator: ['--hw-version', '2'] }] },
      { firmware: suite.firmware.otherOnly },
    );
    try {
      const run = await runUpdate(page);
      const [, summary] = await close();
      assert.equal(run.status, EXIT_FAILED, `${run.alert.text}\n${log.join('\n')}`);
      assert.match(run.alert.detail, /no firmware for hardware version 2/);
      // Found (the identity query), and nothing sent to the bootloader.
      assert.equal(summary.commands.identity, 1);
      assert.deepEqual([summary.commands.init, summary.commands.erase, summary.commands.write], [0, 0, 0]);
    } finally {
      await close();
    }
  });

  // Cancel at the first confirmation, No at the second: status 3 and nothing for the bootloader.
  const answers = [
    { name: 'Cancel at the first confirmation', answers: ['Cancel'] },
    { name: 'No at the second confirmation', answers: ['OK', 'No'] },
  ];
  for (const { name, answers: given } of answers) {
    test(name, async () => {
      const { page, log, close } = await suite.open({ devices: [{ through: true }, { emulator: [] }] });
      try {
        await startUpdate(page, { answers: given });
        const status = await driver.waitForExit(page);
        const [, summary] = await close();
        assert.equal(status, EXIT_CANCELLED, log.join('\n'));
        assert.equal(summary.commands.init, 0);
        assert.equal(summary.commands.erase, 0);
      } finally {
        await close();
      }
    });
  }
});
