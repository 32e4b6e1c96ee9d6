// Headless Chromium for the web tests: Debian's chromium (its real binary, not the wrapper script
// with its own switches), driven by puppeteer-core over a pipe, kept off the network, with a fresh
// profile each launch. A headless browser shows no prompt: a page that is to have Web MIDI with
// SysEx gets it granted for its context (page-driver.js's openPage).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.KLT50_CHROMIUM || '/usr/lib/chromium/chromium';
// Chromium starts in seconds here, in a minute in an emulated guest.
const LAUNCH_TIMEOUT_MS = 300000;
const PROTOCOL_TIMEOUT_MS = 300000;

const SWITCHES = [
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-gpu',
  '--disable-features=Translate,OptimizationHints,MediaRouter',
];

// Launches the browser. Options: args (more switches), profile (a folder, made fresh; default a
// temporary one, removed on close), dumpio (the browser's own output to this process's standard
// error).
async function launch({ args = [], profile, dumpio = false } = {}) {
  const userDataDir = profile || fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-chromium-'));
  fs.rmSync(userDataDir, { recursive: true, force: true });
  fs.mkdirSync(userDataDir, { recursive: true });
  const rootSwitches = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    pipe: true,
    dumpio,
    userDataDir,
    timeout: LAUNCH_TIMEOUT_MS,
    protocolTimeout: PROTOCOL_TIMEOUT_MS,
    args: [...SWITCHES, ...rootSwitches, ...args],
  });
  // The profile goes once the browser has ended (a fresh one is made by the next launch).
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    if (!profile) fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
  };
  return browser;
}

module.exports = { launch, CHROMIUM };
