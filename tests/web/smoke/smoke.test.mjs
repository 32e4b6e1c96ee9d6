// The built page in headless Chromium against a trivial stand-in for Web MIDI (standin.mjs): the
// page loads, Start runs the program's own dialogue in <dialog>s, the update shows its progress
// panel, and each run leaves its exit status on the body. The page is the web preset's
// (KLT50_WEB_PAGE_DIR, default build/web/page); the scenarios against the virtual KLT50 are in
// ../scenarios.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import browsers from '../harness/browser.js';
import paths from '../harness/paths.js';
import servers from '../harness/server.js';

const { launch } = browsers;
const { PAGE_DIR } = paths;
const { serve } = servers;

// A firmware file as klt50-image pack writes one for other hardware: 97 whole blocks. Zeros
// descramble to keystream bytes, so the image is not blank.
const FIRMWARE = Buffer.alloc(97 * 256);
const KLT50 = { name: 'KLT50 MIDI 1', hardware: 1 };

let server;
let browser;

before(async () => {
  server = await serve({ '/': PAGE_DIR });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(config, query = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.evaluateOnNewDocument(`(${config.install})(${JSON.stringify(config.standin)})`);
  await page.goto(server.url(`/index.html${query}`), { waitUntil: 'load' });
  return { page, problems };
}

async function withPage(standin, steps, query = '') {
  const { install } = await import('./standin.mjs');
  const { page, problems } = await openPage({ install, standin }, query);
  try {
    await steps(page);
    assert.deepEqual(problems, [], 'the page threw');
  } finally {
    await page.close();
  }
}

async function chooseFirmware(page) {
  const input = await page.$('input[type=file]');
  await input.uploadFile(await writeTemporary(FIRMWARE));
  await page.waitForFunction(() => !document.querySelector('button#start').disabled);
}

let temporary;
async function writeTemporary(bytes) {
  const { mkdtemp, writeFile } = await import('node:fs/promises');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  temporary ??= await mkdtemp(join(tmpdir(), 'klt50-web-smoke-'));
  const file = join(temporary, 'klt50-firmware.bin');
  await writeFile(file, bytes);
  return file;
}

// The open alert: its headline, its buttons' texts, and the text of the focused element.
async function openAlert(page) {
  await page.waitForSelector('dialog[open]');
  return page.evaluate(() => {
    const dialog = document.querySelector('dialog[open]');
    return {
      headline: dialog.querySelector('h2').textContent,
      text: dialog.querySelector('.alert-text').textContent,
      detail: dialog.querySelector('details pre')?.textContent ?? '',
      buttons: [...dialog.querySelectorAll('button')].map((b) => b.textContent),
      focused: document.activeElement.textContent,
      modal: dialog.matches(':modal'),
    };
  });
}

async function press(page, text) {
  await page.evaluate((label) => {
    const buttons = [...document.querySelectorAll('dialog[open] button, #progress button')];
    buttons.find((b) => b.textContent === label).click();
  }, text);
}

async function exitStatus(page) {
  await page.waitForFunction(() => document.body.dataset.exitStatus !== undefined, {
    timeout: 60_000,
  });
  return page.evaluate(() => document.body.dataset.exitStatus);
}

// Notes whether the progress panel was shown and got its bar, however briefly: a fast update can
// show it and take it away again between two looks from here.
async function watchPanel(page) {
  await page.evaluate(() => {
    const panel = document.querySelector('#progress');
    window.panelSeen = { shown: false, bar: false };
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.attributeName === 'hidden' && record.oldValue !== null) {
          window.panelSeen.shown = true;
        }
        for (const node of record.addedNodes) {
          if (node.localName === 'progress') window.panelSeen.bar = true;
        }
      }
    }).observe(panel, { attributeFilter: ['hidden'], attributeOldValue: true, childList: true });
  });
}

async function startAndConfirm(page) {
  await page.click('button#start');
  const first = await openAlert(page);
  assert.deepEqual(first.buttons, ['Cancel', 'OK']);
  assert.equal(first.focused, 'OK', 'the default button has the focus');
  assert.ok(first.modal);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('dialog[open]').length === 1 &&
      document.querySelector('dialog[open] button').textContent === 'No');
  const second = await openAlert(page);
  assert.deepEqual(second.buttons, ['No', 'Yes']);
  assert.equal(second.focused, 'Yes');
  await press(page, 'Yes');
}

describe('the page', () => {
  test('updates a KLT50 behind Web MIDI: dialogs, progress, status 0', async () => {
    await withPage({ device: KLT50 }, async (page) => {
      assert.equal(await page.$eval('button#start', (b) => b.disabled), true, 'no firmware yet');
      await chooseFirmware(page);
      assert.match(await page.$eval('#firmware-summary', (e) => e.textContent), /97 blocks/);
      await watchPanel(page);
      await startAndConfirm(page);
      const done = await openAlert(page);
      assert.match(done.text, /completed successfully/);
      assert.deepEqual(await page.evaluate(() => window.panelSeen), { shown: true, bar: true },
          'the progress panel and its bar were shown during the update');
      assert.deepEqual(done.buttons, ['OK']);
      await press(page, 'OK');
      assert.equal(await exitStatus(page), '0');
      const run = await page.evaluate(() => window.klt50LastRun);
      console.log(`ASYNCIFY kept at most ${run.deepestWait} bytes of the stack in a wait`);
      // Well within the room the build gives it (KLT50_ASYNCIFY_STACK_SIZE, 4096 bytes).
      assert.ok(run.deepestWait > 0 && run.deepestWait < 2048, `${run.deepestWait} bytes`);
      assert.equal(await page.$eval('button#save-trace', (b) => b.disabled), false);
      assert.equal(await page.$eval('#progress', (e) => e.hidden), true, 'the panel went');
    });
  });

  test('Cancel at the first confirmation ends with status 3, nothing sent', async () => {
    await withPage({ device: KLT50 }, async (page) => {
      await chooseFirmware(page);
      await page.click('button#start');
      await openAlert(page);
      await page.keyboard.press('Escape');
      assert.equal(await exitStatus(page), '3');
      assert.equal(await page.evaluate(() => window.standin.sent.length), 0);
    });
  });

  test('no device: the not-found alert, status 4', async () => {
    await withPage({ device: null }, async (page) => {
      await chooseFirmware(page);
      await startAndConfirm(page);
      const alert = await openAlert(page);
      assert.match(alert.text, /No KLT50 active/);
      await press(page, 'OK');
      const failure = await openAlert(page);
      assert.match(failure.detail, /no KLT50 found/);
      await press(page, 'OK');
      assert.equal(await exitStatus(page), '4');
    });
  });

  test('a device unplugged mid-update fails at once, saying where', async () => {
    // Replies 20 ms late: the update takes seconds, and is well under way when the device goes.
    await withPage({ device: { ...KLT50, replyDelayMs: 20 } }, async (page) => {
      await chooseFirmware(page);
      await startAndConfirm(page);
      await page.waitForFunction(() => (document.querySelector('#progress progress')?.value ?? 0) > 10);
      await page.evaluate(() => window.standin.unplug());
      const failure = await openAlert(page);
      assert.match(failure.detail, /disconnected at the block at address 0x/);
      await press(page, 'OK');
      assert.equal(await exitStatus(page), '1');
    });
  });

  test('?wait: the countdown panel offers Cancel, which ends the wait with status 3', async () => {
    await withPage(
      { device: null },
      async (page) => {
        await chooseFirmware(page);
        await startAndConfirm(page);
        await page.waitForSelector('#progress:not([hidden]) button');
        assert.equal(await page.$eval('#progress button', (b) => b.textContent), 'Cancel');
        await page.click('#progress button');
        assert.equal(await exitStatus(page), '3');
        assert.equal(await page.$('dialog[open]'), null, 'a cancel raises no alert');
        const { deepestWait } = await page.evaluate(() => window.klt50LastRun);
        console.log(`ASYNCIFY kept at most ${deepestWait} bytes in a wait for a device`);
      },
      '?wait=30',
    );
  });

  for (const [access, message] of [
    ['denied', 'denied'],
    ['failed', 'midi-failed'],
  ]) {
    test(`access ${access}: the "${message}" message, status 4, no dialog`, async () => {
      await withPage({ access, device: KLT50 }, async (page) => {
        await chooseFirmware(page);
        await page.click('button#start');
        assert.equal(await exitStatus(page), '4');
        assert.equal(await page.$(`[data-message="${message}"]:not([hidden])`) !== null, true);
        assert.equal(await page.$('dialog[open]'), null);
        assert.deepEqual(await page.evaluate(() => window.standinAsked), { sysex: true });
      });
    });
  }

  test('no Web MIDI: said at once', async () => {
    await withPage({ access: 'none' }, async (page) => {
      await page.waitForSelector('[data-message="no-webmidi"]:not([hidden])');
      const shown = await page.$$eval('[data-message]:not([hidden])', (all) =>
        all.map((e) => e.dataset.message),
      );
      assert.deepEqual(shown, ['no-webmidi']);
    });
  });

  test('the device list shows what --list shows', async () => {
    await withPage({ device: KLT50 }, async (page) => {
      await page.click('#devices summary');
      await exitStatus(page);
      const list = await page.$eval('#device-list', (e) => e.textContent);
      assert.match(list, /\[KLT50 MIDI 1#1:out out-19c2\] -> KLT50 MIDI 1 \[KLT50 MIDI 1#1:in in-7f3a\]/);
      assert.match(list, /hardware version 1/);
      const { deepestWait } = await page.evaluate(() => window.klt50LastRun);
      console.log(`ASYNCIFY kept at most ${deepestWait} bytes in a wait of --list`);
    });
  });
});
