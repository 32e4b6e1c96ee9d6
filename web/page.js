// The page around the program: the firmware to write, the Start button, the messages when MIDI
// cannot be had, the trace and the device list. Each run of the program (the update, or --list for
// the device list) gets an instance of its own, so that nothing of one run is left for the next.
import createKlt50Programmer from './klt50-programmer.js';
import { PageUi } from './page_ui.js';
import { askForMidiAccess, createProgramHost } from './program_host.js';

// Where the program finds its folder (host/platform_web.cpp), and where the page puts a firmware
// file chosen by the user and the trace.
const APP_FOLDER = '/app';
const CHOSEN_FOLDER = '/chosen';
const TRACE_FILE = '/trace.txt';
// A firmware file has at most 57600 bytes that an update reads; anything far larger is no
// firmware file, and is not read into the page.
const LARGEST_FIRMWARE_FILE = 1 << 20;
// The program's exit status when the page could not run it at all.
const STATUS_FAILED = 1;
// The program's exit status when no device answered.
const STATUS_NO_DEVICE = 4;
// The longest wait for a device to be connected that the page passes on (the program's --wait).
const LONGEST_WAIT_SECONDS = 86400;

const page = {
  start: document.getElementById('start'),
  fileInput: document.getElementById('firmware-file'),
  dropZone: document.getElementById('drop-zone'),
  current: document.getElementById('firmware-current'),
  summary: document.getElementById('firmware-summary'),
  problem: document.getElementById('firmware-problem'),
  saveTrace: document.getElementById('save-trace'),
  devices: document.getElementById('devices'),
  deviceList: document.getElementById('device-list'),
  listDevices: document.getElementById('list-devices'),
  progress: document.getElementById('progress'),
  runProblem: document.getElementById('run-problem'),
};

const state = {
  wasm: null, // Promise of the compiled program
  checker: null, // Promise of an instance that only checks firmware files
  appFiles: new Map(), // name -> bytes, for the program's folder
  firmware: null, // { name, bytes, chosen } that the update writes
  running: false,
  trace: '',
  wakeLock: null,
  updating: false,
};

const ui = new PageUi(document, page.progress, { panelShown });

// ---- Messages ----

function showMessage(name, detail = '') {
  const message = document.querySelector(`[data-message="${name}"]`);
  if (!message) return;
  const more = message.querySelector('.message-detail');
  if (more) more.textContent = detail ? `The browser said: ${detail}` : '';
  message.hidden = false;
}

function hideMessages(names) {
  for (const name of names) {
    const message = document.querySelector(`[data-message="${name}"]`);
    if (message) message.hidden = true;
  }
}

// What the browser allows is known before any click: a page that is not on a secure address, or
// a browser without Web MIDI, says so at once.
function showWhatCannotWork() {
  if (window.isSecureContext === false) {
    showMessage('insecure');
  } else if (typeof navigator.requestMIDIAccess !== 'function') {
    showMessage('no-webmidi');
  }
}

// ---- The program ----

function compileProgram() {
  const url = new URL('klt50-programmer.wasm', import.meta.url);
  // A server that gives .wasm another type still serves: the bytes are compiled as they come.
  return WebAssembly.compileStreaming(fetch(url)).catch(() =>
    fetch(url)
      .then((response) => response.arrayBuffer())
      .then((bytes) => WebAssembly.compile(bytes)),
  );
}

async function instantiate(settings) {
  const wasm = await state.wasm;
  return createKlt50Programmer({
    ...settings,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
      return {};
    },
  });
}

// Runs main with `args`; resolves with its exit status.
async function runMain(instance, args) {
  const all = ['klt50-programmer', ...args];
  const argv = instance._malloc(4 * (all.length + 1));
  all.forEach((text, i) => {
    const size = instance.lengthBytesUTF8(text) + 1;
    const at = instance._malloc(size);
    instance.stringToUTF8(text, at, size);
    instance.HEAP32[(argv >> 2) + i] = at;
  });
  instance.HEAP32[(argv >> 2) + all.length] = 0;
  try {
    return await instance.ccall('main', 'number', ['number', 'number'], [all.length, argv], {
      async: true,
    });
  } catch (error) {
    if (error && error.name === 'ExitStatus') return error.status;
    throw error;
  }
}

function writeProgramFolder(fs) {
  fs.mkdirTree(APP_FOLDER);
  for (const [name, bytes] of state.appFiles) fs.writeFile(`${APP_FOLDER}/${name}`, bytes);
  const firmware = state.firmware;
  if (!firmware || !firmware.chosen) return [];
  fs.mkdirTree(CHOSEN_FOLDER);
  const path = `${CHOSEN_FOLDER}/${firmware.name.replaceAll('/', '_')}`;
  fs.writeFile(path, firmware.bytes);
  return ['--image', path];
}

// One run of the program with `args` (after the firmware and the trace), from the user's click:
// the request for MIDI access goes out before anything else. `shown(result)` puts what the run
// printed on the page before the run's end is announced (its exit status on the body).
async function run(args, shown = () => {}) {
  const asked = askForMidiAccess();
  state.running = true;
  delete document.body.dataset.exitStatus;
  hideMessages(['denied', 'midi-failed']);
  page.runProblem.hidden = true;
  updateControls();
  asked.then((outcome) => {
    if (outcome.problem) showMessage(outcome.problem, outcome.detail);
  });
  ui.reset();
  const host = createProgramHost({ asked, ui });
  const output = [];
  const errors = [];
  let status = STATUS_FAILED;
  try {
    const instance = await instantiate({
      klt50: host,
      print: (line) => output.push(line),
      printErr: (line) => {
        errors.push(line);
        console.warn(line);
      },
    });
    const image = writeProgramFolder(instance.FS);
    status = await runMain(instance, [...args, ...image, '--trace', TRACE_FILE]);
    state.trace = readTrace(instance.FS);
  } catch (error) {
    errors.push(`the page could not run the program: ${error}`);
    console.error(error);
    page.runProblem.textContent =
      `The program stopped unexpectedly (${error}). Reload the page and try again; if it ` +
      'happens again, save the trace for your supplier.';
    page.runProblem.hidden = false;
  } finally {
    host.close();
    ui.reset();
  }
  // Ports that are listed yet never answer are, in a browser, often a port that another program
  // holds open: the browser cannot reach it.
  const outcome = await asked;
  if (status === STATUS_NO_DEVICE && outcome.access && !args.includes('--list')) {
    page.runProblem.textContent =
      'No KLT50 answered. Check that it is connected and switched on, and close every other ' +
      'program that uses MIDI devices: a browser cannot reach a MIDI port that another program ' +
      'holds open.';
    page.runProblem.hidden = false;
  }
  window.klt50LastRun = { status, output, errors, deepestWait: host.deepestWait };
  shown({ status, output, errors });
  state.running = false;
  document.body.dataset.exitStatus = String(status);
  updateControls();
}

function readTrace(fs) {
  try {
    return fs.readFile(TRACE_FILE, { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// ---- Firmware ----

// klt50-image check's summary of a file, from the program's own code.
async function checkFirmware(bytes) {
  if (!state.checker) state.checker = instantiate({ print: () => {}, printErr: () => {} });
  const checker = await state.checker;
  const at = checker._malloc(Math.max(1, bytes.length));
  checker.HEAPU8.set(bytes, at);
  const serves = checker._klt50_check_image(at, bytes.length) !== 0;
  checker._free(at);
  return { serves, summary: checker.UTF8ToString(checker._klt50_image_summary()) };
}

async function useFirmware(name, bytes, chosen) {
  const { serves, summary } = await checkFirmware(bytes);
  page.summary.textContent = `${name}:\n${summary}`;
  page.summary.hidden = false;
  if (!serves) {
    const still = state.firmware ? ` The update still writes ${state.firmware.name}.` : '';
    showProblem(
      `${name} holds no firmware for any KLT50 hardware: the update would refuse it.${still}`,
    );
    updateControls();
    return;
  }
  showProblem('');
  state.firmware = { name, bytes, chosen };
  page.current.textContent = chosen
    ? `The update writes ${name}, which you chose.`
    : `The update writes ${name}, which comes with this page.`;
  updateControls();
}

async function chooseFile(file) {
  if (!file || state.running) return;
  if (file.size > LARGEST_FIRMWARE_FILE) {
    showProblem(
      `${file.name} has ${file.size} bytes: a KLT50 firmware file has at most 57600. ` +
        'Choose the firmware file your supplier gave you.',
    );
    return;
  }
  try {
    await useFirmware(file.name, new Uint8Array(await file.arrayBuffer()), true);
  } catch (error) {
    showProblem(`${file.name} cannot be read: ${error}`);
  }
}

function showProblem(text) {
  page.problem.textContent = text;
  page.problem.hidden = text === '';
}

// The settings, main.ui and the vendor's firmware, from app-files.json beside the page.
async function loadProgramFolder() {
  const listing = await (await fetch('app-files.json')).json();
  await Promise.all(
    listing.files.map(async (name) => {
      const response = await fetch(`app/${encodeURIComponent(name)}`);
      if (!response.ok) throw new Error(`app/${name}: ${response.status}`);
      state.appFiles.set(name, new Uint8Array(await response.arrayBuffer()));
    }),
  );
  const vendor = listing.firmware.find((name) => state.appFiles.has(name));
  if (vendor) {
    await useFirmware(vendor, state.appFiles.get(vendor), false);
  } else {
    page.current.textContent = 'Choose the firmware file your supplier gave you.';
  }
}

// ---- During the update ----

function panelShown(shown) {
  state.updating = shown;
  if (shown) {
    window.addEventListener('beforeunload', askBeforeLeaving);
    holdWakeLock();
  } else {
    window.removeEventListener('beforeunload', askBeforeLeaving);
    if (state.wakeLock) state.wakeLock.release().catch(() => {});
    state.wakeLock = null;
  }
}

function askBeforeLeaving(event) {
  event.preventDefault();
  event.returnValue = '';
}

// The screen stays on while the update runs; a tab that was hidden asks again when it shows.
function holdWakeLock() {
  if (!state.updating || state.wakeLock || !navigator.wakeLock) return;
  navigator.wakeLock.request('screen').then(
    (lock) => {
      state.wakeLock = lock;
      lock.addEventListener('release', () => {
        if (state.wakeLock === lock) state.wakeLock = null;
      });
    },
    () => {},
  );
}

// ---- Controls ----

function updateControls() {
  page.start.disabled = state.running || !state.firmware;
  page.fileInput.disabled = state.running;
  page.listDevices.disabled = state.running;
  page.saveTrace.disabled = state.running || state.trace === '';
}

function saveTrace() {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([state.trace], { type: 'text/plain' }));
  link.download = `klt50-trace-${stamp}.txt`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

async function listDevices() {
  if (state.running) return;
  page.deviceList.textContent = 'Asking the browser for the MIDI devices…';
  await run(['--list'], ({ output, errors }) => {
    page.deviceList.textContent =
      [...output, ...errors].join('\n') || 'The program printed nothing.';
  });
}

// The page's address may ask the update to wait for a device to be connected: ?wait=SECONDS
// (1 to 86400), the program's --wait, with its countdown and its Cancel button.
function waitArguments() {
  const wait = new URLSearchParams(window.location.search).get('wait');
  const seconds = Number(wait);
  return Number.isInteger(seconds) && seconds >= 1 && seconds <= LONGEST_WAIT_SECONDS
    ? ['--wait', String(seconds)]
    : [];
}

function wire() {
  page.start.addEventListener('click', () => {
    if (!state.running && state.firmware) run(waitArguments());
  });
  page.fileInput.addEventListener('change', () => chooseFile(page.fileInput.files[0]));
  page.dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    page.dropZone.classList.add('dropping');
  });
  page.dropZone.addEventListener('dragleave', () => page.dropZone.classList.remove('dropping'));
  page.dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    page.dropZone.classList.remove('dropping');
    chooseFile(event.dataTransfer.files[0]);
  });
  page.saveTrace.addEventListener('click', saveTrace);
  page.listDevices.addEventListener('click', listDevices);
  page.devices.addEventListener('toggle', () => {
    if (page.devices.open && !page.devices.dataset.listed) {
      page.devices.dataset.listed = 'yes';
      listDevices();
    }
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') holdWakeLock();
  });
}

showWhatCannotWork();
wire();
state.wasm = compileProgram();
const loaded = loadProgramFolder().catch((error) => {
  page.current.textContent = '';
  showProblem(`The page's own files could not be loaded (${error}): reload the page.`);
});
// The program compiled and its folder loaded: from here Start answers at once (bench/web-page.mjs
// times this).
Promise.all([state.wasm, loaded]).then(() => performance.mark('klt50-ready'));
