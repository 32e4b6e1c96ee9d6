// Firmware files for the web tests, made as a vendor makes them (klt50-image pack) from random
// plain images, and the frames of an update from them for the bare page (klt50-web-frames).
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { IMAGE_TOOL, FRAMES_TOOL } = require('./paths');

// 97 blocks of 256: a full-length image.
const FULL_IMAGE_BYTES = 97 * 256;

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// In `dir`: plain-other.bin and plain-hw2.bin (random), klt50-firmware.bin with both images,
// other-only.bin with no image for hardware 2. Returns their paths and the plain images' SHA-256,
// which the emulator's "flash sha256" equals after an update.
function makeFirmware(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  fs.writeFileSync(file('plain-other.bin'), crypto.randomBytes(FULL_IMAGE_BYTES));
  fs.writeFileSync(file('plain-hw2.bin'), crypto.randomBytes(FULL_IMAGE_BYTES));
  const pack = (out, ...images) => execFileSync(IMAGE_TOOL, ['pack', ...images, file(out)], { stdio: 'pipe' });
  pack('klt50-firmware.bin', '--other', file('plain-other.bin'), '--hw2', file('plain-hw2.bin'));
  pack('other-only.bin', '--other', file('plain-other.bin'));
  return {
    dir,
    packed: file('klt50-firmware.bin'),
    otherOnly: file('other-only.bin'),
    sha: { 1: sha256(file('plain-other.bin')), 2: sha256(file('plain-hw2.bin')) },
  };
}

// Writes the frames of an update of `firmware` for `hardwareVersion` to `out` (JSON).
function writeFrames(firmware, hardwareVersion, out) {
  const json = execFileSync(FRAMES_TOOL, ['--hw-version', String(hardwareVersion), firmware], {
    maxBuffer: 16 * 1024 * 1024,
  });
  fs.writeFileSync(out, json);
  return out;
}

module.exports = { makeFirmware, writeFrames, sha256 };
