// Where the tests find the project's programs and pages. Each can be moved with an environment
// variable; the defaults are the default preset's build and the web preset's output.
'use strict';
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..', '..');
const BUILD = process.env.KLT50_BUILD_DIR || path.join(REPO, 'build', 'default');

module.exports = {
  REPO,
  BUILD,
  EMULATOR: process.env.KLT50_EMULATOR || path.join(BUILD, 'tools', 'emulator', 'klt50-emulator'),
  IMAGE_TOOL: process.env.KLT50_IMAGE_TOOL || path.join(BUILD, 'tools', 'image', 'klt50-image'),
  FRAMES_TOOL: process.env.KLT50_WEB_FRAMES || path.join(BUILD, 'bench', 'web', 'klt50-web-frames'),
  // The page as the web preset builds it: one folder of static files.
  PAGE_DIR: process.env.KLT50_WEB_PAGE_DIR || path.join(REPO, 'build', 'web', 'page'),
  BENCH_PAGE_DIR: path.join(REPO, 'bench', 'web', 'page'),
};
