#!/usr/bin/env bash
# The command line against klt50-emulator on a private JACK server: --list shows the emulator's
# endpoints, its candidate and its answer, and sends nothing but the identity query; --port picks
# the destination; a port that nothing bears finds nothing, says why and ends with status 4;
# --trace writes the traffic. Usage: e2e_cli.sh PROGRAM EMULATOR IMAGE_TOOL UI_FILE
set -uo pipefail
program=$1 emulator=$2 image_tool=$3 ui_file=$4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

work=$(mktemp -d /tmp/klt50-e2e-cli.XXXXXX)
server="klt50-e2e-cli-$$"
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  "$repo/scripts/jack-private" stop "$server" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do
    echo "--- $f"
    cat "$f"
  done
  exit 1
}

"$repo/scripts/jack-private" start "$server" >/dev/null || fail "the private JACK server did not start"
export JACK_DEFAULT_SERVER=$server
"$here/make_app_folder.sh" "$program" "$ui_file" "$image_tool" "$work/app" || fail "no app folder"

start_emulator() {
  "$emulator" --jack "$@" >"$work/emulator.out" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready' "$work/emulator.out" && return 0
    sleep 0.1
  done
  fail "the emulator did not get ready"
}

stop_emulator() {
  kill -TERM "$emulator_pid"
  wait "$emulator_pid"
  emulator_pid=
}

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 300 "$work/app/klt50-programmer" "$@"
}

# JACK can drop a message under load, and a lost identity query finds no device; the runs that
# need the device are given a second chance for that alone.
run_finding() {
  local output=$1
  shift
  for try in 1 2; do
    run "$@" >"$output" 2>&1
    status=$?
    grep -q 'no answer within 100 ms\|no KLT50 found' "$output" || return 0
    [ "$try" = 2 ] || echo "discovery missed the emulator once; trying again"
  done
}

# --list: the emulator as destination, source and candidate, with its hardware version.
start_emulator --hw-version 3
run_finding "$work/list.out" --list
[ "$status" = 0 ] || fail "--list: exit status $status"
grep -q "^MIDI services: the JACK server \"$server\"" "$work/list.out" || fail "--list: no service"
grep -qx '  KLT50 -> KLT50' "$work/list.out" || fail "--list: no candidate"
grep -qx '  KLT50: hardware version 3' "$work/list.out" || fail "--list: no answer"
stop_emulator
grep -q '^commands: identity [12], init 0, erase 0, write 0, read 0, checksum 0, finish 0$' \
  "$work/emulator.out" || fail "--list sent more than the identity query"
grep -q '^bad frames: 0$' "$work/emulator.out" && grep -q '^other messages: 0$' "$work/emulator.out" ||
  fail "--list sent something besides the identity query"

# --port with a name nothing bears: status 4, the reason names the port, nothing reaches the device.
start_emulator
run --yes --port Nobody >"$work/noport.out" 2>&1
status=$?
[ "$status" = 4 ] || fail "--port Nobody: exit status $status"
grep -q '^klt50-programmer: no KLT50 found: no MIDI destination named "Nobody"' "$work/noport.out" ||
  fail "--port Nobody: no reason line"

# --port KLT50 with --yes and --trace: the update, and its traffic in the trace.
run_finding "$work/update.out" --yes --port KLT50 --trace "$work/trace.txt"
[ "$status" = 0 ] || fail "--port KLT50: exit status $status"
stop_emulator
grep -q '^checksum match: yes' "$work/emulator.out" || fail "checksum does not match"
[ "$(grep -c ' out KLT50  528 bytes: ' "$work/trace.txt")" = 97 ] || fail "trace: not 97 writes"
[ "$(grep -c ' in  KLT50  516 bytes: ' "$work/trace.txt")" = 97 ] || fail "trace: not 97 read-backs"
grep -q 'outcome: the update succeeded$' "$work/trace.txt" || fail "trace: no outcome"
echo "PASS"
