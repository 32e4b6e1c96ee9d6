// Figures of the web page (build/web/page): the weight of each file that a visit loads, as served
// and compressed with gzip and brotli (the vendor's firmware left out), and the time from opening
// the page to the point where Start answers at once (the program compiled, its folder loaded and
// a bundled firmware checked), in headless Chromium on this machine, over several loads.
//   node bench/web-page.mjs [PAGE_FOLDER] [LOADS]
// It needs the web tests' puppeteer-core (tests/web/npm-ci.sh).
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import browsers from '../tests/web/harness/browser.js';
import servers from '../tests/web/harness/server.js';

const { launch } = browsers;
const { serve } = servers;

const folder = process.argv[2] ?? 'build/web/page';
const loads = Number(process.argv[3] ?? 9);

const listing = JSON.parse(await readFile(join(folder, 'app-files.json'), 'utf8'));
const files = [
  ...(await readdir(folder)).filter((name) => !name.startsWith('.') && name !== 'app'),
  ...listing.files.filter((name) => !listing.firmware.includes(name)).map((name) => `app/${name}`),
];
let total = { raw: 0, gzip: 0, brotli: 0 };
console.log('file                         bytes     gzip   brotli');
for (const name of files.sort()) {
  const bytes = await readFile(join(folder, name));
  const sizes = {
    raw: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
    }).length,
  };
  for (const key of Object.keys(total)) total[key] += sizes[key];
  console.log(`${name.padEnd(26)} ${String(sizes.raw).padStart(7)} ${String(sizes.gzip).padStart(8)} ${String(sizes.brotli).padStart(8)}`);
}
console.log(`${'total'.padEnd(26)} ${String(total.raw).padStart(7)} ${String(total.gzip).padStart(8)} ${String(total.brotli).padStart(8)}`);

const server = await serve({ '/': folder });
const browser = await launch();
const times = [];
for (let i = 0; i < loads; i++) {
  // A fresh context each time: nothing of the last load cached.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(server.url('/index.html'), { waitUntil: 'load' });
  await page.waitForFunction(() => performance.getEntriesByName('klt50-ready').length > 0);
  times.push(await page.evaluate(() => performance.getEntriesByName('klt50-ready')[0].startTime));
  await context.close();
}
await browser.close();
await server.close();
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`opening the page to Start answering at once: median ${median.toFixed(0)} ms over ${loads} loads (${times[0].toFixed(0)} to ${times[times.length - 1].toFixed(0)} ms)`);
