// The web benchmark on this machine: the bare page (also drawing its progress at every reply) and
// the programmer's page update the virtual KLT50 through the fake Web MIDI (tests/web/harness:
// klt50-emulator --stdio behind a stand-in for navigator.requestMIDIAccess), ROUNDS times each,
// taking turns. Prints per page the emulator's span INIT_BOOTLOADER to CHECKSUM (median), the
// browser's CPU during the update, the time from opening the page to a Start that can be
// pressed, and the ratios page / bare page.
// usage: node host-bench.js ROUNDS   (run-bench builds what it needs first)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = path.join(__dirname, '..', '..', 'tests', 'web', 'harness');
const { launch } = require(path.join(harness, 'browser'));
const { serve } = require(path.join(harness, 'server'));
const { FakeMidi } = require(path.join(harness, 'fake-midi'));
const { makeFirmware, writeFrames } = require(path.join(harness, 'firmware'));
const { measureCpu } = require(path.join(harness, 'cpu'));
const driver = require(path.join(harness, 'page-driver'));
const { startUpdate, finishRun } = require(path.join(harness, 'programmer-page'));
const { PAGE_DIR, BENCH_PAGE_DIR } = require(path.join(harness, 'paths'));

const rounds = Number(process.argv[2] || 3);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-web-bench-'));
  const firmware = makeFirmware(work);
  writeFrames(firmware.packed, 1, path.join(work, 'hw1.json'));
  const server = await serve({ '/': PAGE_DIR, '/bare/': BENCH_PAGE_DIR, '/frames/': work });
  const browser = await launch();
  const figures = { bare: [], drawing: [], page: [] };
  const failed = [];

  // One update through `url`; `drive(page)` runs it and resolves to its exit status.
  async function update(kind, url, drive) {
    const fake = new FakeMidi({ devices: [{ through: true }, { emulator: [] }] });
    const { page, context, openedAt } = await driver.openPage(browser, server.url(url), { fake });
    try {
      if (kind === 'page') await driver.chooseFirmware(page, firmware.packed);
      const toStartMs = await driver.waitForStart(page, openedAt);
      const { status, cpu } = await drive(page);
      const [, summary] = await fake.close();
      if (status !== 0 || summary['checksum match'] !== 'yes') {
        failed.push(`${kind}: status ${status}, checksum match ${summary['checksum match']}`);
        return;
      }
      figures[kind].push({ span: Number.parseFloat(summary['span init-checksum']), cpu, toStartMs });
    } finally {
      await context.close();
      await fake.close();
    }
  }

  try {
    const bare = async (page) => {
      const cpu = measureCpu(browser.process().pid);
      await driver.clickButton(page, 'Start');
      const status = await driver.waitForExit(page);
      return { status, cpu: cpu.end() };
    };
    for (let round = 0; round < rounds; round += 1) {
      await update('bare', '/bare/?frames=/frames/hw1.json', bare);
      await update('drawing', '/bare/?frames=/frames/hw1.json&progress=1', bare);
      await update('page', '/', async (page) => {
        await startUpdate(page);
        const cpu = measureCpu(browser.process().pid);
        const { status } = await finishRun(page);
        return { status, cpu: cpu.end() };
      });
    }
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }

  console.log(`web bench on this machine (fake Web MIDI), ${rounds} rounds, ${await os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(1)}:`);
  for (const failure of failed) console.log(`  a run that failed, left out: ${failure}`);
  if (Object.values(figures).some((runs) => runs.length === 0)) throw new Error('no run of one of the pages succeeded');
  const names = { bare: 'bare page', drawing: 'bare page drawing its progress', page: 'page' };
  for (const [kind, runs] of Object.entries(figures)) {
    const spans = runs.map((r) => r.span);
    console.log(`  ${names[kind]}: span INIT to CHECKSUM median ${median(spans).toFixed(1)} ms ` +
      `(${spans.map((s) => s.toFixed(0)).join(', ')}); to Start median ${median(runs.map((r) => r.toStartMs))} ms; ` +
      `CPU in the last run: ${runs.at(-1).cpu}`);
  }
  const span = (kind) => median(figures[kind].map((r) => r.span));
  console.log(`  span page / bare page: ${(span('page') / span('bare')).toFixed(3)} (target at most 1.05)`);
  console.log(`  span page / bare page drawing its progress: ${(span('page') / span('drawing')).toFixed(3)}`);
}

main().catch((error) => {
  console.error(`host-bench: ${error.stack}`);
  process.exit(1);
});
