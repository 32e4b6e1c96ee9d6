#!/usr/bin/env bash
# Runs a command on a private Xvfb display and ends the display after it: on_private_display.sh
# COMMAND [ARGS...]. The server picks a free display number itself (-displayfd), so that displays
# started side by side never race for one. The command's status is the script's.
set -euo pipefail
command -v Xvfb >/dev/null || {
  echo "on_private_display.sh: Xvfb is missing; run scripts/setup (as root)" >&2
  exit 127
}
ready_seconds=30
work=$(mktemp -d)
xvfb=
trap '{ [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; } || true; rm -rf "$work"' EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r -t "$ready_seconds" display <"$work/display" || true
if [ -z "$display" ]; then
  echo "on_private_display.sh: Xvfb did not start within $ready_seconds s:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
