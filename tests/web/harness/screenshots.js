// The documentation's pictures of the web page (scripts/screenshots web): the page with its
// firmware chosen, each alert of an update (the two confirmations, the success, not found, the
// failure), the progress panel at 40%, and the page's messages (no Web MIDI, not a secure address,
// access denied, the MIDI system failing), taken in headless Chromium with the fake Web MIDI and
// the virtual KLT50 behind it.
// usage: node screenshots.js OUTPUT_FOLDER
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('./browser');
const { serve } = require('./server');
const { FakeMidi } = require('./fake-midi');
const { makeFirmware } = require('./firmware');
const driver = require('./page-driver');
const { startUpdate } = require('./programmer-page');
const { PAGE_DIR } = require('./paths');

const VIEWPORT = { width: 800, height: 600, deviceScaleFactor: 1 };
// The progress shown in the picture of the panel, as the Linux and Windows pictures have it.
const PICTURED_PROGRESS = 0.4;
const INSECURE_HOST = 'klt50.test';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshots.js OUTPUT_FOLDER');
  process.exit(2);
}

// Holds what the device sends once the progress bar has reached `fraction`: the panel stays
// there until the hold ends.
function holdAtProgress(fraction) {
  new MutationObserver(() => {
    const bar = document.querySelector('progress');
    if (bar && bar.value / bar.max >= fraction && window.__klt50FakeMidi && !window.__klt50Held) {
      window.__klt50Held = true;
      window.__klt50FakeMidi.hold(true);
    }
  }).observe(document, { subtree: true, attributes: true, childList: true, attributeFilter: ['value'] });
}

async function picture(page, selector, name) {
  const element = await page.waitForSelector(selector, { visible: true, timeout: driver.STEP_TIMEOUT_MS });
  await element.screenshot({ path: path.join(out, `${name}.png`) });
  console.log(`screenshots: ${name}.png`);
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-screenshots-'));
  const firmware = makeFirmware(work);
  const server = await serve({ '/': PAGE_DIR });
  const browser = await launch({ args: [`--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`] });
  // Opens the page with `fakeOptions` (null: the browser's own Web MIDI); runs body(page).
  const session = async (fakeOptions, body, origin = server.origin) => {
    const fake = fakeOptions && new FakeMidi(fakeOptions);
    const { page, context } = await driver.openPage(browser, `${origin}/`, { fake, viewport: VIEWPORT });
    try {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      await body(page);
    } finally {
      await context.close();
      if (fake) await fake.close();
    }
  };
  const device = { devices: [{ through: true }, { emulator: [] }] };
  const ready = async (page) => {
    await driver.chooseFirmware(page, firmware.packed);
    await driver.waitForStart(page, Date.now());
  };

  try {
    // The page, the two confirmations, the progress at 40%, the success.
    await session(device, async (page) => {
      await page.evaluateOnNewDocument(holdAtProgress, PICTURED_PROGRESS);
      await page.reload({ waitUntil: 'load' });
      await ready(page);
      await page.screenshot({ path: path.join(out, 'page.png') });
      console.log('screenshots: page.png');
      await driver.clickButton(page, 'Start');
      await driver.waitForAlert(page, { buttons: ['OK', 'Cancel'] });
      await picture(page, 'dialog[open]', 'alert-close-applications');
      await driver.answerAlert(page, 'OK');
      await driver.waitForAlert(page, { buttons: ['Yes', 'No'] });
      await picture(page, 'dialog[open]', 'alert-confirm-update');
      await driver.answerAlert(page, 'Yes');
      await page.waitForFunction(() => window.__klt50Held === true, { timeout: driver.RUN_TIMEOUT_MS });
      await picture(page, '#progress', 'progress-window');
      await page.evaluate(() => window.__klt50FakeMidi.hold(false));
      await driver.waitForAlert(page, { buttons: ['OK'], timeout: driver.RUN_TIMEOUT_MS });
      await picture(page, 'dialog[open]', 'alert-success');
    });
    // No device: the not-found alert, then the failure alert with its details open.
    await session({ devices: [{ through: true }] }, async (page) => {
      await ready(page);
      await startUpdate(page);
      await driver.waitForAlert(page, { buttons: ['OK'], timeout: driver.RUN_TIMEOUT_MS });
      await picture(page, 'dialog[open]', 'alert-not-found');
      await driver.answerAlert(page, 'OK');
      await driver.waitForAlert(page, { buttons: ['OK'] });
      await page.evaluate(() => document.querySelector('dialog[open] details')?.setAttribute('open', ''));
      await picture(page, 'dialog[open]', 'alert-failure');
    });
    // The messages.
    await session({ mode: 'absent' }, (page) => picture(page, '[data-message="no-webmidi"]', 'message-no-webmidi'));
    await session(null, (page) => picture(page, '[data-message="insecure"]', 'message-insecure'), `http://${INSECURE_HOST}:${server.port}`);
    for (const [mode, message] of [['denied', 'denied'], ['failed', 'midi-failed']]) {
      await session({ mode }, async (page) => {
        await ready(page);
        await driver.clickButton(page, 'Start');
        await picture(page, `[data-message="${message}"]`, `message-${message}`);
      });
    }
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`screenshots: ${error.stack}`);
  process.exit(1);
});
