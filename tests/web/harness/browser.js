// Headless Chromium for the web tests: Debian's chromium (its real binary, not the wrapper script
// with its own switches), driven by puppeteer-core over a pipe, kept off the network. A fresh
// profile each launch; on request it carries the grant of Web MIDI with SysEx for one origin,
// written into the profile before the browser starts (no prompt in a headless browser).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.KLT50_CHROMIUM || '/usr/lib/chromium/chromium';
// Chromium starts in seconds here, in a minute in an emulated guest.
const LAUNCH_TIMEOUT_MS = 300000;
const PROTOCOL_TIMEOUT_MS = 300000;
// The content setting for "allow".
const CONTENT_SETTING_ALLOW = 1;
// A profile's exceptions carry a time; any will do.
const EXCEPTION_TIME = '13370000000000000';

const SWITCHES = [
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-gpu',
  '--disable-features=Translate,OptimizationHints,MediaRouter',
];

// Writes a profile in which `origin` may use Web MIDI with SysEx.
function grantMidi(profile, origin) {
  const allow = { [`${origin},*`]: { last_modified: EXCEPTION_TIME, setting: CONTENT_SETTING_ALLOW } };
  const prefs = { profile: { content_settings: { exceptions: { midi_sysex: allow, midi: allow } } } };
  fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify(prefs));
}

// Launches the browser. Options: grantOrigin (Web MIDI with SysEx allowed there), args (more
// switches), profile (a folder, made fresh; default a temporary one, removed on close), dumpio
// (the browser's own output to this process's standard error).
async function launch({ grantOrigin, args = [], profile, dumpio = false } = {}) {
  const userDataDir = profile || fs.mkdtempSync(path.join(os.tmpdir(), 'klt50-chromium-'));
  fs.rmSync(userDataDir, { recursive: true, force: true });
  fs.mkdirSync(userDataDir, { recursive: true });
  if (grantOrigin) grantMidi(userDataDir, grantOrigin);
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

module.exports = { launch, grantMidi, CHROMIUM };
