// The bare page's update: the frames of frames.json (or ?frames=URL), sent to the first output
// whose name holds ?port= (default KLT50), each once the input of that name has brought the reply
// the frame expects. With ?progress=1 it also moves its progress bar and status line at every
// reply, as an updater's page does (what drawing them costs); otherwise it draws nothing until the
// end. Ends with document.body.dataset.exitStatus "0" (updated) or "1", and
// window.__result: { ok, error, exchanges, spanMs (INIT_BOOTLOADER sent to the CHECKSUM reply,
// by the page's clock) }.
'use strict';
(() => {
  // As long as the updater waits for a reply.
  const REPLY_TIMEOUT_MS = 2000;
  // FINISH gets no reply: time for it to leave before the page says it is done.
  const FINISH_SETTLE_MS = 200;
  const SYSEX_START = 0xf0;
  const EXIT_OK = '0';
  const EXIT_FAILED = '1';

  const params = new URLSearchParams(location.search);
  const framesUrl = params.get('frames') || 'frames.json';
  const portName = params.get('port') || 'KLT50';
  const drawProgress = params.get('progress') === '1';
  const startButton = document.getElementById('start');
  const progress = document.getElementById('progress');
  const status = document.getElementById('status');
  const say = (text) => {
    status.textContent = text;
    console.log(`bare page: ${text}`);
  };
  const bytes = (hex) => Uint8Array.from(hex.match(/../g), (pair) => parseInt(pair, 16));
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

  let frames = null;
  fetch(framesUrl)
    .then((response) => {
      if (!response.ok) throw new Error(`${framesUrl}: ${response.status}`);
      return response.json();
    })
    .then((json) => {
      frames = json;
      startButton.disabled = false;
      say(`${frames.steps.length} frames for hardware ${frames.hardwareVersion}. Press Start.`);
    })
    .catch((error) => say(`Cannot load the frames: ${error.message}`));

  // One exchange at a time: the next SysEx message on the input is the reply; the device going
  // away or no reply within the time-out ends the run.
  function link(access, input) {
    let waiting = null;
    let gone = null;
    input.onmidimessage = (event) => {
      if (event.data[0] !== SYSEX_START || !waiting) return;
      const { resolve } = waiting;
      waiting = null;
      resolve(event.data);
    };
    access.onstatechange = (event) => {
      if (event.port.name !== input.name || event.port.state !== 'disconnected') return;
      gone = new Error(`the device was disconnected (${event.port.type})`);
      if (waiting) waiting.reject(gone);
    };
    return (output, frame) =>
      new Promise((resolve, reject) => {
        if (gone) {
          reject(gone);
          return;
        }
        const timer = setTimeout(() => {
          waiting = null;
          reject(new Error('no reply within the time-out'));
        }, REPLY_TIMEOUT_MS);
        waiting = {
          resolve: (reply) => {
            clearTimeout(timer);
            resolve(reply);
          },
          reject: (error) => {
            clearTimeout(timer);
            reject(error);
          },
        };
        output.send(frame);
      });
  }

  async function run() {
    const result = { ok: false, exchanges: 0 };
    window.__result = result;
    try {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const named = (ports) => [...ports.values()].find((port) => port.name.includes(portName));
      const output = named(access.outputs);
      const input = named(access.inputs);
      if (!output || !input) throw new Error(`no MIDI ports named *${portName}*`);
      await input.open();
      await output.open();
      const exchange = link(access, input);
      // Decoded before the first frame goes: the update does nothing but exchange.
      const steps = [frames.identity, ...frames.steps].map((step) => ({
        name: step.name,
        send: bytes(step.send),
        expect: step.expect === null ? null : bytes(step.expect),
      }));
      let initSent = 0;
      say('Updating…');
      for (const [index, step] of steps.entries()) {
        if (step.name === 'init') initSent = performance.now();
        if (step.expect === null) {
          output.send(step.send);
          await new Promise((resolve) => setTimeout(resolve, FINISH_SETTLE_MS));
          continue;
        }
        const reply = await exchange(output, step.send);
        result.exchanges += 1;
        if (!same(reply, step.expect)) throw new Error(`the reply to ${step.name} (step ${index}) differs`);
        if (step.name === 'checksum') result.spanMs = performance.now() - initSent;
        if (drawProgress) {
          progress.value = index / (steps.length - 1);
          status.textContent = `${step.name} ${index} of ${steps.length - 1}`;
        }
      }
      progress.value = 1;
      result.ok = true;
      say(`Updated: ${result.exchanges} exchanges, INIT to CHECKSUM ${result.spanMs.toFixed(1)} ms.`);
    } catch (error) {
      result.error = `${error.name}: ${error.message}`;
      say(`Failed: ${result.error}`);
    }
    document.body.dataset.exitStatus = result.ok ? EXIT_OK : EXIT_FAILED;
    window.__done = true;
  }

  startButton.addEventListener('click', () => {
    startButton.disabled = true;
    run();
  });
})();
