import { launchBrowser, servePage } from './harness.js';
import { install } from './standin.js';
const server = await servePage(process.env.KLT50_WEB_PAGE);
const browser = await launchBrowser();
async function shot(name, { dark = false, zoom = 1, standin = { device: { name: 'KLT50 MIDI 1', hardware: 1, replyDelayMs: 30 } }, steps = async () => {} } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 900, deviceScaleFactor: zoom });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
  await page.evaluateOnNewDocument(`(${install})(${JSON.stringify(standin)})`);
  await page.goto(`${server.url}/index.html`, { waitUntil: 'load' });
  if (zoom > 1) await page.evaluate((z) => (document.body.style.zoom = String(z)), zoom);
  await steps(page);
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: `/tmp/shots/${name}.png`, fullPage: false });
  await page.close();
}
const choose = async (page) => {
  const input = await page.$('input[type=file]');
  const fs = await import('node:fs');
  fs.writeFileSync('/tmp/shots/fw.bin', Buffer.alloc(97 * 256));
  await input.uploadFile('/tmp/shots/fw.bin');
  await page.waitForFunction(() => !document.querySelector('#start').disabled);
};
const click = (page, label) => page.evaluate((l) => [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent === l).click(), label);
await shot('start', { steps: choose });
await shot('start-dark', { dark: true, steps: choose });
await shot('alert-first', { steps: async (p) => { await choose(p); await p.click('#start'); await p.waitForSelector('dialog[open]'); } });
await shot('alert-first-dark-zoom', { dark: true, zoom: 2, steps: async (p) => { await choose(p); await p.click('#start'); await p.waitForSelector('dialog[open]'); } });
await shot('progress', { steps: async (p) => { await choose(p); await p.click('#start'); await p.waitForSelector('dialog[open]'); await click(p, 'OK'); await p.waitForFunction(() => document.querySelector('dialog[open] button')?.textContent === 'No'); await click(p, 'Yes'); await p.waitForFunction(() => (document.querySelector('#progress progress')?.value ?? 0) > 30); } });
await shot('failure', { standin: { device: null }, steps: async (p) => { await choose(p); await p.click('#start'); await p.waitForSelector('dialog[open]'); await click(p, 'OK'); await p.waitForFunction(() => document.querySelector('dialog[open] button')?.textContent === 'No'); await click(p, 'Yes'); await p.waitForFunction(() => /No KLT50/.test(document.querySelector('dialog[open]')?.textContent ?? '')); await click(p, 'OK'); await p.waitForFunction(() => /error/.test(document.querySelector('dialog[open]')?.textContent ?? '')); await p.evaluate(() => document.querySelector('dialog[open] details').open = true); } });
await shot('denied', { standin: { access: 'denied' }, steps: async (p) => { await choose(p); await p.click('#start'); await p.waitForFunction(() => document.body.dataset.exitStatus); } });
await shot('nowebmidi', { standin: { access: 'none' } });
await browser.close(); await server.close();
