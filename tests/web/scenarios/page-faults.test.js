// The programmer's page against a KLT50 with the faults the soak knows (scripts/soak): replies
// lost, late, a corrupt read-back, real-time bytes among and inside the replies (a device that
// goes away: page-update.test.js). Each ends as the desktop program ends: updated (the device's
// verdict) when the fault is one the update rides out, failed with status 1 when it is not, and
// never a success that is none.
'use strict';
const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { pageSuite, pageMissing } = require('../harness/suite');
const { runUpdate } = require('../harness/programmer-page');

const EXIT_OK = 0;
const EXIT_FAILED = 1;

// name | expected status | emulator options (as scripts/soak names them)
const FAULTS = [
  ['silent-read-once', EXIT_OK, ['--silent', 'read:1']],
  ['silent-checksum-always', EXIT_FAILED, ['--silent', 'checksum']],
  ['delay-1900-init', EXIT_OK, ['--delay-ms', '1900', '--delay-only', 'init']],
  ['delay-2100-checksum', EXIT_FAILED, ['--delay-ms', '2100', '--delay-only', 'checksum']],
  ['corrupt-read-once', EXIT_OK, ['--corrupt-read', '0x2100:1']],
  ['corrupt-read-always', EXIT_FAILED, ['--corrupt-read', '0x2100']],
  ['realtime-inside-3', EXIT_OK, ['--realtime-inside', '3']],
  ['realtime-inside-every-7', EXIT_OK, ['--realtime-inside', 'every:7']],
  ['realtime-noise', EXIT_OK, ['--realtime-noise']],
];

describe('the page against a device with faults', { skip: pageMissing }, () => {
  const suite = pageSuite();

  for (const [name, expected, options] of FAULTS) {
    test(`${name}: ${expected === EXIT_OK ? 'updated' : 'fails'}`, async () => {
      const { page, log, close } = await suite.open({ devices: [{ through: true }, { emulator: options }] });
      try {
        const run = await runUpdate(page);
        const [, summary] = await close();
        assert.equal(run.status, expected, `${run.alert.text}\n${log.join('\n')}`);
        // A success only where the device was updated (a failure may leave it updated: a lost
        // acknowledgement of the checksum cannot be told from a checksum that went wrong).
        if (run.status === EXIT_OK) {
          assert.equal(summary['checksum match'], 'yes');
          assert.equal(summary['flash sha256'], suite.firmware.sha[1]);
        }
      } finally {
        await close();
      }
    });
  }
});
