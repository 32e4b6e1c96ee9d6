// Driving a page through the DOM contract that the programmer's page keeps (and the bare page, as
// far as it goes): a <button> "Start"; one <input type="file"> for the firmware; alerts as open
// <dialog> elements with <button>s "OK", "Cancel", "Yes", "No"; one <progress> and a status line;
// a <button> "Save trace"; a <details> with the device list; messages with data-message="..."; and
// document.body.dataset.exitStatus set to the program's status at the end of a run.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

// Bounds for a loaded machine; the steps take milliseconds with the fake. An update with a
// fault that the program retries takes seconds of its time-outs. In an emulated guest a page
// takes up to half a minute to load: KLT50_WEB_STEP_TIMEOUT_MS raises the bound of a step.
const STEP_TIMEOUT_MS = Number(process.env.KLT50_WEB_STEP_TIMEOUT_MS || 20000);
const RUN_TIMEOUT_MS = 120000;
const POLL_MS = 20;

// Notes, in the page, each alert as it opens: window.__klt50Alerts holds { at (ms since the
// epoch, by the page's clock), text } for every <dialog> that has opened.
function recordAlerts() {
  window.__klt50Alerts = [];
  const note = (dialog) => window.__klt50Alerts.push({ at: performance.timeOrigin + performance.now(), text: dialog.textContent });
  new MutationObserver((changes) => {
    for (const change of changes) {
      const targets = change.type === 'attributes' ? [change.target] : [...change.addedNodes];
      for (const node of targets) {
        if (node.nodeName === 'DIALOG' && node.open) note(node);
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['open'] });
}

// Opens `url` in a fresh context of `browser`, with `fake` (a FakeMidi) installed first when
// given, or with the browser's own Web MIDI with SysEx granted to the page when `grantMidi`;
// downloads go to `downloadPath` when given; with `recordAlerts` the page notes when each alert
// opened (recordAlerts above). Resolves to { page, context, log, openedAt } (log: the page's
// console lines and errors, into `log` when given; openedAt: Date.now() as the page was asked
// for).
async function openPage(browser, url, { fake, grantMidi = false, viewport, downloadPath, recordAlerts: record = false, log = [] } = {}) {
  const context = await browser.createBrowserContext(
    downloadPath ? { downloadBehavior: { policy: 'allow', downloadPath } } : {},
  );
  if (grantMidi) await context.overridePermissions(new URL(url).origin, ['midi', 'midi-sysex']);
  const page = await context.newPage();
  if (viewport) await page.setViewport(viewport);
  page.on('console', (message) => log.push(`console.${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => log.push(`pageerror: ${error.message}`));
  page.on('requestfailed', (request) => log.push(`request failed: ${request.url()}: ${request.failure()?.errorText}`));
  page.on('error', (error) => log.push(`page crashed: ${error.message}`));
  if (record) await page.evaluateOnNewDocument(recordAlerts);
  if (fake) await fake.attach(page);
  const started = Date.now();
  try {
    await page.goto(url, { waitUntil: 'load', timeout: STEP_TIMEOUT_MS });
  } catch (error) {
    await context.close();
    throw error;
  }
  return { page, context, log, openedAt: started };
}

// The visible, enabled <button> whose text is `text`, inside `scope` (a selector), or null.
function findButton(page, text, scope = 'body') {
  return page.evaluateHandle(
    (t, s) => {
      const root = document.querySelector(s);
      if (!root) return null;
      return [...root.querySelectorAll('button')].find(
        (b) => b.textContent.trim() === t && !b.disabled && b.getClientRects().length > 0,
      ) || null;
    },
    text,
    scope,
  );
}

// Waits for the button and clicks it.
async function clickButton(page, text, { scope = 'body', timeout = STEP_TIMEOUT_MS } = {}) {
  await page.waitForFunction(
    (t, s) => {
      const root = document.querySelector(s);
      return root && [...root.querySelectorAll('button')].some(
        (b) => b.textContent.trim() === t && !b.disabled && b.getClientRects().length > 0,
      );
    },
    { timeout, polling: POLL_MS },
    text,
    scope,
  );
  const button = await findButton(page, text, scope);
  await button.click();
}

// Waits until the Start button is there and enabled; resolves to the milliseconds since `since`.
async function waitForStart(page, since, timeout = STEP_TIMEOUT_MS) {
  await page.waitForFunction(
    () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start' && !b.disabled),
    { timeout, polling: POLL_MS },
  );
  return Date.now() - since;
}

// Waits for an open <dialog> (an alert) whose buttons are `buttons` (in any order) when given; resolves
// to { text, detail, buttons } of the open one (text: what shows; detail: all of its text, what
// a closed disclosure holds included).
async function waitForAlert(page, { buttons, timeout = STEP_TIMEOUT_MS } = {}) {
  const handle = await page.waitForFunction(
    (expected) => {
      const dialog = [...document.querySelectorAll('dialog[open]')].pop();
      if (!dialog) return null;
      const texts = [...dialog.querySelectorAll('button')]
        .filter((b) => b.getClientRects().length > 0)
        .map((b) => b.textContent.trim());
      if (expected && [...expected].sort().join('|') !== [...texts].sort().join('|')) return null;
      return { text: dialog.innerText, detail: dialog.textContent, buttons: texts };
    },
    { timeout, polling: POLL_MS },
    buttons || null,
  );
  const alert = await handle.jsonValue();
  await keepPicture(page, alert);
  return alert;
}

// With KLT50_WEB_SHOTS naming a folder, each alert waited for is also kept there as a picture of
// the page (NN-first-words.png, in the order met), for a person to look at what a run showed. With
// KLT50_WEB_SHOTS=- (the guest, which cannot write to the host) each picture is printed instead, as
// a line "picture: NAME BASE64", which scripts/test-web-vm writes to its own folder.
let picturesKept = 0;
async function keepPicture(page, alert) {
  const folder = process.env.KLT50_WEB_SHOTS;
  if (!folder) return;
  picturesKept += 1;
  const words = alert.text.split(/\W+/).filter(Boolean).slice(0, 5).join('-').toLowerCase();
  const name = `${String(picturesKept).padStart(2, '0')}-${words || 'alert'}.png`;
  const picture = await page.screenshot();
  if (folder === '-') {
    console.log(`picture: ${name} ${Buffer.from(picture).toString('base64')}`);
    return;
  }
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, name), picture);
}

// Answers the open alert with its button `text`.
async function answerAlert(page, text) {
  await clickButton(page, text, { scope: 'dialog[open]' });
}

// Hands `file` to the page's one file input.
async function chooseFirmware(page, file) {
  const inputs = await page.$$('input[type="file"]');
  if (inputs.length !== 1) throw new Error(`the page has ${inputs.length} file inputs, not one`);
  await inputs[0].uploadFile(file);
}

// Waits for the end of the run; resolves to document.body.dataset.exitStatus as a number.
async function waitForExit(page, timeout = RUN_TIMEOUT_MS) {
  const handle = await page.waitForFunction(
    () => document.body.dataset.exitStatus,
    { timeout, polling: POLL_MS },
  );
  return Number(await handle.jsonValue());
}

// The text of the visible element with data-message="name", or null when there is none.
function messageText(page, name) {
  return page.evaluate((n) => {
    const element = document.querySelector(`[data-message="${n}"]`);
    return element && element.getClientRects().length > 0 ? element.innerText : null;
  }, name);
}

// Waits for a file downloaded into `folder` (one that Chromium has finished writing); resolves to
// its path.
async function waitForDownload(folder, timeout = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const done = fs.readdirSync(folder).find((name) => !name.endsWith('.crdownload'));
    if (done) return path.join(folder, done);
    if (Date.now() > deadline) throw new Error(`no download in ${folder} within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

// Waits until the progress panel shows progress (a visible <progress> past its start); resolves to
// { bars: how many <progress> show, fraction, status: the panel's status line }.
async function waitForProgress(page, timeout = RUN_TIMEOUT_MS) {
  const handle = await page.waitForFunction(
    () => {
      const bars = [...document.querySelectorAll('progress')].filter((b) => b.getClientRects().length > 0);
      if (bars.length === 0 || !(bars[0].value > 0)) return null;
      const panel = bars[0].closest('section') || document.body;
      const status = panel.querySelector('[role="status"]');
      return { bars: bars.length, fraction: bars[0].value / bars[0].max, status: status ? status.textContent : null };
    },
    { timeout, polling: POLL_MS },
  );
  return handle.jsonValue();
}

module.exports = {
  openPage,
  clickButton,
  waitForStart,
  waitForAlert,
  answerAlert,
  chooseFirmware,
  waitForExit,
  messageText,
  waitForProgress,
  waitForDownload,
  STEP_TIMEOUT_MS,
  RUN_TIMEOUT_MS,
  POLL_MS,
};
