// What a scenario file shares: one browser, a server of the page (and the bare page), firmware
// files, and a page opened per test with its own fake Web MIDI. Call pageSuite() at the top of a
// describe(); its fields are set once its before() hook has run.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before } = require('node:test');
const { launch } = require('./browser');
const { serve } = require('./server');
const { FakeMidi } = require('./fake-midi');
const { makeFirmware } = require('./firmware');
const driver = require('./page-driver');
const { PAGE_DIR, BENCH_PAGE_DIR } = require('./paths');

// A name that the browser resolves to the server's address without asking any resolver: the page
// served under it is not a secure context (an http origin that is not localhost).
const INSECURE_HOST = 'klt50.test';

// Whether the page has been built; a scenario file skips its tests with this reason otherwise.
const pageMissing = fs.existsSync(path.join(PAGE_DIR, 'index.html'))
  ? false
  : `the page is not built (${PAGE_DIR}; cmake --preset web && cmake --build --preset web)`;

function pageSuite() {
  const suite = { opened: [] };
  before(async () => {
    suite.work = fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-web-'));
    suite.firmware = makeFirmware(path.join(suite.work, 'firmware'));
    suite.server = await serve({ '/': PAGE_DIR, '/bare/': BENCH_PAGE_DIR, '/frames/': suite.work });
    suite.browser = await launch({ args: [`--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`] });
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    fs.rmSync(suite.work, { recursive: true, force: true });
  });

  // Opens the page with a fake Web MIDI made of `fakeOptions` (see FakeMidi; null: the browser's
  // own Web MIDI), chooses `firmware` (default: the packed file with both images; null: none) as
  // soon as it can, and waits until its Start button can be pressed, unless `waitForStart` is
  // false. Resolves to { page, fake, log, toStartMs, close() }: toStartMs from asking for the page
  // to a Start that can be pressed; close() closes the page and ends the devices, resolving to
  // their summaries (the same ones at every call). Downloads go to `downloadPath` when given.
  suite.open = async (
    fakeOptions = {},
    { url = '/', insecure = false, waitForStart = true, firmware = suite.firmware.packed, viewport, downloadPath } = {},
  ) => {
    const fake = fakeOptions && new FakeMidi(fakeOptions);
    const origin = insecure ? `http://${INSECURE_HOST}:${suite.server.port}` : suite.server.origin;
    const opened = await driver.openPage(suite.browser, origin + url, { fake, viewport, downloadPath });
    let closed = null;
    const close = () => {
      closed ??= opened.context.close().then(() => (fake ? fake.close() : []));
      return closed;
    };
    try {
      if (firmware && !url.startsWith('/bare/')) await driver.chooseFirmware(opened.page, firmware);
      if (waitForStart) opened.toStartMs = await driver.waitForStart(opened.page, opened.openedAt);
    } catch (error) {
      await close();
      throw new Error(`${error.message}\n${opened.log.join('\n')}`);
    }
    return { ...opened, fake, close };
  };
  return suite;
}

module.exports = { pageSuite, pageMissing };
