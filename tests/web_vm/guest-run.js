// The guest's side of scripts/test-web-vm: one browser, real Web MIDI, one USB MIDI device, the
// parts in turn (see guest.sh for the machine around it).
//   bench  the same update several ways, each against a fresh klt50-emulator: the bare page
//          (bench/web/page, replaying klt50-web-frames' frames), the bare page drawing its
//          progress at every reply, the programmer's page, and the Linux program
//          (klt50-programmer --yes) through the sequencer; the figures: the emulator's span
//          INIT_BOOTLOADER to CHECKSUM for each, the ratios page / bare page, the
//          browser's CPU during each page's update, the time from opening a page to its Start
//          button. The page's run is also the test of a full update (the device's verdict).
//   e2e    the programmer's page: hardware 2; an unplug mid-update (the failure alert, within 1 s
//          of the kernel's announcement); no device (the not-found alert).
// usage: node guest-run.js WORK [PART...]   (default: bench e2e)
// WORK holds klt50-firmware.bin and its plain images, hw1.json (the frames) and app/ (the Linux
// application folder). KLT50_WEB_ROUNDS (default 1) repeats the bench's page runs.
// Prints "PASS name (...)", "FAIL name: why" or "SKIP name: why" per test and "figure: ..." lines;
// the exit status is the number of tests that failed.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch } = require('../web/harness/browser');
const { serve } = require('../web/harness/server');
const driver = require('../web/harness/page-driver');
const { startUpdate, finishRun, runUpdate } = require('../web/harness/programmer-page');
const { sha256 } = require('../web/harness/firmware');
const { measureCpu } = require('../web/harness/cpu');
const { BENCH_PAGE_DIR, PAGE_DIR } = require('../web/harness/paths');
const { UsbDevice, AnnounceWatch } = require('./usb-device');

// How soon after the kernel announces an unplug the page must show its failure alert.
const DISCONNECT_BOUND_S = 1;
// The block after which the device vanishes in the unplug test.
const VANISH_AFTER_BLOCKS = 20;
// An update through Chromium's Web MIDI under emulation takes 10 to 21 s; retries and a loaded
// host take more.
const UPDATE_TIMEOUT_MS = 300000;
const PROGRAM_TIMEOUT_S = 600;

const work = process.argv[2];
const parts = process.argv.length > 3 ? process.argv.slice(3) : ['bench', 'e2e'];
const rounds = Number(process.env.KLT50_WEB_ROUNDS || 1);
const firmware = path.join(work, 'klt50-firmware.bin');
const sha = { 1: sha256(path.join(work, 'plain-other.bin')), 2: sha256(path.join(work, 'plain-hw2.bin')) };
const pageBuilt = fs.existsSync(path.join(PAGE_DIR, 'index.html'));

let failed = 0;
const figure = (text) => console.log(`figure: ${text}`);
const seconds = (ms) => (ms / 1000).toFixed(2);
// CLOCK_MONOTONIC in seconds: in the guest, which never suspends, the clock of CLOCK_BOOTTIME and
// /proc/uptime that alsa_announce_watch reads.
const monotonic = () => Number(process.hrtime.bigint()) / 1e9;
const spanMs = (summary) => Number.parseFloat(summary['span init-checksum']);

async function check(name, body) {
  const started = Date.now();
  try {
    const note = await body();
    console.log(`PASS ${name} (${seconds(Date.now() - started)} s${note ? `, ${note}` : ''})`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}: ${error.message} (${seconds(Date.now() - started)} s)`);
    if (error.details) console.log(error.details);
  }
}

function fail(message, details) {
  const error = new Error(message);
  error.details = details;
  throw error;
}

// The device's verdict on an update of hardware `hardware`.
function expectUpdated(summary, hardware) {
  if (summary['checksum match'] !== 'yes' || summary['flash sha256'] !== sha[hardware]) {
    fail(`the device is not updated: checksum match ${summary['checksum match']}`, JSON.stringify(summary));
  }
}

async function main() {
  const device = new UsbDevice();
  await device.make();
  const server = await serve({ '/': PAGE_DIR, '/bare/': BENCH_PAGE_DIR, '/frames/': work });
  let started = Date.now();
  const browser = await launch({ dumpio: true });
  figure(`Chromium ${await browser.version()} started in ${seconds(Date.now() - started)} s`);

  // Opens `url` with a fresh klt50-emulator started with `options` on the device (none when
  // null), chooses the firmware on the programmer's page, waits for Start (toStartMs: from asking
  // for the page to a Start that can be pressed), and runs body({ page, log, toStartMs,
  // emulator }); closes the page and ends the emulator afterwards, whatever happened. Resolves
  // to what body does. `recordAlerts`: the page notes when each alert opened.
  async function session(url, options, body, { recordAlerts = false } = {}) {
    const emulator = options && (await device.emulator(options));
    const log = [];
    let opened;
    try {
      try {
        opened = await driver.openPage(browser, server.url(url), { grantMidi: true, recordAlerts, log });
        if (url === '/') await driver.chooseFirmware(opened.page, firmware);
        opened.toStartMs = await driver.waitForStart(opened.page, opened.openedAt, UPDATE_TIMEOUT_MS);
      } catch (error) {
        fail(`cannot open ${url}: ${error.message}`, log.join('\n'));
      }
      return await body({ ...opened, emulator });
    } finally {
      await opened?.context.close();
      await emulator?.finish();
    }
  }

  const spans = { bare: [], drawing: [], page: [], linux: [] };

  // The bare page; `drawing`: with its progress bar and status line moved at every reply.
  async function barePage(round, drawing = false) {
    const kind = drawing ? 'bare page drawing its progress' : 'bare page';
    await check(`${kind}: update, hardware 1 (round ${round})`, () =>
      session(`/bare/?frames=/frames/hw1.json${drawing ? '&progress=1' : ''}`, [], async ({ page, emulator, toStartMs }) => {
        const cpu = measureCpu(browser.process().pid);
        await driver.clickButton(page, 'Start');
        const status = await driver.waitForExit(page, UPDATE_TIMEOUT_MS);
        const used = cpu.end();
        const summary = await emulator.finish();
        if (status !== 0) fail(`exit status ${status}`, JSON.stringify(await page.evaluate(() => window.__result)));
        expectUpdated(summary, 1);
        spans[drawing ? 'drawing' : 'bare'].push(spanMs(summary));
        figure(`${kind}: span INIT to CHECKSUM ${summary['span init-checksum']}; Chromium, Start to the end: ${used}; opening to Start ${seconds(toStartMs)} s`);
      }));
  }

  async function programmerPage(round) {
    const name = `page: update, hardware 1 (round ${round})`;
    if (!pageBuilt) {
      console.log(`SKIP ${name}: the page is not built (${PAGE_DIR})`);
      return;
    }
    await check(name, () =>
      session('/', [], async ({ page, log, emulator, toStartMs }) => {
        await startUpdate(page);
        const cpu = measureCpu(browser.process().pid);
        const end = await finishRun(page, UPDATE_TIMEOUT_MS);
        const used = cpu.end();
        const summary = await emulator.finish();
        if (end.status !== 0) fail(`exit status ${end.status}`, `${log.join('\n')}\n${JSON.stringify(summary)}`);
        expectUpdated(summary, 1);
        spans.page.push(spanMs(summary));
        figure(`page: span INIT to CHECKSUM ${summary['span init-checksum']}; Chromium, Yes to the result alert: ${used}; opening to Start ${seconds(toStartMs)} s`);
      }));
  }

  async function linuxProgram() {
    await check('Linux program: update, hardware 1 (klt50-programmer --yes)', async () => {
      const emulator = await device.emulator();
      try {
        const run = spawnSync('/usr/bin/time', ['-f', 'cpu %U %S', path.join(work, 'app', 'klt50-programmer'), '--yes', '--terminal'], {
          encoding: 'utf8',
          timeout: PROGRAM_TIMEOUT_S * 1000,
          input: '',
        });
        const summary = await emulator.finish();
        if (run.status !== 0) fail(`exit status ${run.status}`, `${run.stdout}${run.stderr}`);
        expectUpdated(summary, 1);
        spans.linux.push(spanMs(summary));
        const [, user, system] = run.stderr.match(/cpu ([\d.]+) ([\d.]+)/) || [];
        figure(`Linux program: span INIT to CHECKSUM ${summary['span init-checksum']}; its CPU ${(Number(user) + Number(system)).toFixed(2)} s`);
      } finally {
        await emulator.finish();
      }
    });
  }

  async function hardware2() {
    await check('page: update, hardware 2', () =>
      session('/', ['--hw-version', '2'], async ({ page, log, emulator }) => {
        const end = await runUpdate(page, { timeout: UPDATE_TIMEOUT_MS });
        const summary = await emulator.finish();
        if (end.status !== 0) fail(`exit status ${end.status}`, `${log.join('\n')}\n${JSON.stringify(summary)}`);
        expectUpdated(summary, 2);
        return `span ${summary['span init-checksum']}`;
      }));
  }

  // The device vanishes at block 20 and is unplugged then; the page must show its failure alert
  // within DISCONNECT_BOUND_S of the kernel's first announcement that the device's client goes.
  async function unplug() {
    const watch = new AnnounceWatch();
    await check(`page: unplugged at block ${VANISH_AFTER_BLOCKS}`, async () => {
      await watch.start();
      await session('/', ['--vanish-after', String(VANISH_AFTER_BLOCKS)], async ({ page, log, emulator }) => {
        await startUpdate(page);
        await emulator.waitForLine((line) => line.startsWith('vanished after'), UPDATE_TIMEOUT_MS);
        device.unplug();
        const end = await finishRun(page, UPDATE_TIMEOUT_MS);
        // The moment the alert opened, by the page's clock, on the announcements' clock.
        const alertEpochMs = (await page.evaluate(() => window.__klt50Alerts)).at(-1).at;
        const alertAt = monotonic() - (Date.now() - alertEpochMs) / 1000;
        const announcedAt = watch.goneAt(device.client);
        if (end.status !== 1) fail(`exit status ${end.status}, not 1`, log.join('\n'));
        if (!/disconnected/i.test(end.alert.detail)) fail(`the failure alert does not say the device was disconnected: ${end.alert.detail}`);
        if (announcedAt === null) fail(`the kernel announced nothing of client ${device.client}`, watch.text);
        const took = alertAt - announcedAt;
        figure(`page: unplugged at block ${VANISH_AFTER_BLOCKS}, the failure alert ${took.toFixed(3)} s after the kernel's announcement`);
        if (took > DISCONNECT_BOUND_S) fail(`the failure alert came ${took.toFixed(3)} s after the kernel's announcement`);
      }, { recordAlerts: true });
    });
    watch.stop();
  }

  async function noDevice() {
    await check('page: no device', () =>
      session('/', null, async ({ page, log }) => {
        const end = await runUpdate(page, { timeout: UPDATE_TIMEOUT_MS });
        if (end.status !== 4) fail(`exit status ${end.status}, not 4`, log.join('\n'));
      }));
  }

  if (parts.includes('bench')) {
    for (let round = 1; round <= rounds; round += 1) {
      await barePage(round);
      await barePage(round, true);
      await programmerPage(round);
    }
    await linuxProgram();
    const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
    if (spans.bare.length && spans.page.length) {
      figure(`span page / bare page: ${(mean(spans.page) / mean(spans.bare)).toFixed(3)} (means of ${spans.page.length} and ${spans.bare.length})`);
    }
    if (spans.drawing.length && spans.page.length) {
      figure(`span page / bare page drawing its progress: ${(mean(spans.page) / mean(spans.drawing)).toFixed(3)}`);
    }
    if (spans.bare.length && spans.linux.length) {
      figure(`span bare page / Linux program: ${(mean(spans.bare) / mean(spans.linux)).toFixed(1)}`);
    }
  }
  if (parts.includes('e2e')) {
    if (pageBuilt) {
      await hardware2();
      await unplug();
      await noDevice();
    } else {
      console.log(`SKIP page end to end: the page is not built (${PAGE_DIR})`);
    }
  }
  await browser.close();
  await server.close();
  if (failed > 0) {
    console.log('--- the sequencer clients');
    console.log(fs.readFileSync('/proc/asound/seq/clients', 'utf8'));
  }
}

main()
  .catch((error) => {
    failed += 1;
    console.log(`FAIL the guest's run: ${error.stack}`);
  })
  .finally(() => process.exit(failed));
