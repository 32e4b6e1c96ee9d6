#!/usr/bin/env bash
# Installs the web tests' node packages (puppeteer-core, as package-lock.json pins it) into
# tests/web/node_modules with `npm ci`, unless what is there was installed from this very lock file.
set -euo pipefail
cd "$(dirname "$0")"
command -v npm >/dev/null || {
  echo "npm-ci: npm is missing (node 20 with npm)" >&2
  exit 1
}
stamp=node_modules/.klt50-package-lock.sha256
lock=$(sha256sum package-lock.json | cut -d' ' -f1)
[ "$(cat "$stamp" 2>/dev/null)" = "$lock" ] && exit 0
npm ci --no-audit --no-fund --loglevel=error >/dev/null
echo "$lock" >"$stamp"
