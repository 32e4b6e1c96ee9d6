// A small static web server for the tests: serves folders on 127.0.0.1 (a secure context for the
// browser, as localhost is, and reached without resolving a name: a guest without a network has
// Chromium fail a connection to "localhost" as ERR_INTERNET_DISCONNECTED), each under a prefix of
// its own. GET and HEAD only, no listing.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.ini': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};
const HTTP_OK = 200;
const HTTP_NOT_FOUND = 404;
const HTTP_BAD_METHOD = 405;

// Serves `mounts`, { '/prefix/': folder, ... } ('/' for the root), on 127.0.0.1:`port` (0: any
// free port). Resolves to { origin, url(path), close() }.
async function serve(mounts, { port = 0, host = '127.0.0.1' } = {}) {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server = http.createServer((request, response) => {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(HTTP_BAD_METHOD).end();
      return;
    }
    const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const prefix = prefixes.find((p) => pathname.startsWith(p));
    const root = prefix && path.resolve(mounts[prefix]);
    let file = root && path.resolve(root, '.' + pathname.slice(prefix.length - 1));
    if (file && fs.statSync(file, { throwIfNoEntry: false })?.isDirectory()) {
      file = path.join(file, 'index.html');
    }
    if (!file || !file.startsWith(root) || !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(HTTP_NOT_FOUND).end();
      return;
    }
    const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    response.writeHead(HTTP_OK, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    if (request.method === 'HEAD') response.end();
    else fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const origin = `http://${host}:${server.address().port}`;
  return {
    origin,
    port: server.address().port,
    url: (p = '/') => origin + p,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { serve };
