// The programmer's page driven as its user drives it: the firmware chosen, Start, OK at the first
// confirmation and Yes at the second, the progress, the result alert. Every step through the DOM
// contract (page-driver.js).
'use strict';
const driver = require('./page-driver');

// The confirmations in their order: the first asks to close other applications (OK, Cancel), the
// second to go ahead (Yes, No).
const FIRST_CONFIRMATION = ['OK', 'Cancel'];
const SECOND_CONFIRMATION = ['Yes', 'No'];

// Chooses `firmware` (when given), presses Start and answers the confirmations with `answers`
// (default OK, Yes); resolves to the alerts met, in order.
async function startUpdate(page, { firmware, answers = ['OK', 'Yes'] } = {}) {
  if (firmware) await driver.chooseFirmware(page, firmware);
  await driver.clickButton(page, 'Start');
  const alerts = [];
  const expected = [FIRST_CONFIRMATION, SECOND_CONFIRMATION];
  for (const [i, answer] of answers.entries()) {
    const alert = await driver.waitForAlert(page, { buttons: expected[i] });
    alerts.push(alert);
    await driver.answerAlert(page, answer);
  }
  return alerts;
}

// The alert that ends a run (one OK button), answered with OK; then the exit status. Resolves to
// { alert, status }.
async function finishRun(page, timeout = driver.RUN_TIMEOUT_MS) {
  const alert = await driver.waitForAlert(page, { buttons: ['OK'], timeout });
  await driver.answerAlert(page, 'OK');
  const status = await driver.waitForExit(page);
  return { alert, status };
}

// A whole run with the answers OK and Yes: resolves to { alerts, alert, status }.
async function runUpdate(page, options = {}) {
  const alerts = await startUpdate(page, options);
  const end = await finishRun(page, options.timeout);
  return { alerts, ...end };
}

module.exports = { startUpdate, finishRun, runUpdate, FIRST_CONFIRMATION, SECOND_CONFIRMATION };
