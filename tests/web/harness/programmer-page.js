// The programmer's page driven as its user drives it: the firmware chosen, Start, OK at the first
// confirmation and Yes at the second, the progress, the result alert. Every step through the DOM
// contract (page-driver.js).
'use strict';
const driver = require('./page-driver');

// The confirmations in their order: the first asks to close other applications (OK, Cancel), the
// second to go ahead (Yes, No).
const FIRST_CONFIRMATION = ['OK', 'Cancel'];
const SECOND_CONFIRMATION = ['Yes', 'No'];

// Chooses `firmware` (when given: a page opened by suite.open has its firmware already), presses
// Start and answers the confirmations with `answers` (default OK, Yes); resolves to the alerts
// met, in order.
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

// The alerts that end a run (each with one OK button: the not-found alert, then the failure
// alert; or the success alert), each answered with OK, until the run has ended. Resolves to
// { ending: [alerts], alert: the last one, status }.
async function finishRun(page, timeout = driver.RUN_TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  const ending = [];
  for (;;) {
    const left = Math.max(deadline - Date.now(), 1);
    const next = await page.waitForFunction(
      () => {
        if (document.body.dataset.exitStatus !== undefined) return { status: document.body.dataset.exitStatus };
        const dialog = [...document.querySelectorAll('dialog[open]')].pop();
        const buttons = dialog ? [...dialog.querySelectorAll('button')].map((b) => b.textContent.trim()) : [];
        return buttons.join('|') === 'OK' && { alert: true };
      },
      { timeout: left, polling: driver.POLL_MS },
    );
    const { status } = await next.jsonValue();
    if (status !== undefined) return { ending, alert: ending.at(-1), status: Number(status) };
    ending.push(await driver.waitForAlert(page, { buttons: ['OK'] }));
    await driver.answerAlert(page, 'OK');
  }
}

// A whole run with the answers OK and Yes: resolves to { alerts (the confirmations), ending,
// alert, status }.
async function runUpdate(page, options = {}) {
  const alerts = await startUpdate(page, options);
  const end = await finishRun(page, options.timeout);
  return { alerts, ...end };
}

module.exports = { startUpdate, finishRun, runUpdate, FIRST_CONFIRMATION, SECOND_CONFIRMATION };
