#!/usr/bin/env bash
# The real program, in terminal mode with piped answers, updating klt50-emulator on a private JACK
# server. Usage: e2e_update.sh success|realtime|vanish PROGRAM EMULATOR IMAGE_TOOL UI_FILE
#   success: the update succeeds; the emulator's flash equals the plain image, its checksum
#            matches, the program prints the success text and exits with status 0.
#   realtime: the same, with the emulator's replies in pieces and real-time events between them
#            (a clock every 64 bytes, active sensing before byte 3) as JACK events of their own.
#   vanish:  the emulator vanishes after 20 blocks; the program prints the failure text and the
#            block that did not verify, does not hang, and exits with status 1.
set -uo pipefail
mode=$1 program=$2 emulator=$3 image_tool=$4 ui_file=$5
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

work=$(mktemp -d /tmp/klt50-e2e.XXXXXX)
server="klt50-$mode-$$"
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  "$repo/scripts/jack-private" stop "$server" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$work/program.out" 2>/dev/null
  echo "--- emulator output"; cat "$work/emulator.out" 2>/dev/null
  exit 1
}

"$repo/scripts/jack-private" start "$server" >/dev/null || fail "the private JACK server did not start"
export JACK_DEFAULT_SERVER=$server
"$here/make_app_folder.sh" "$program" "$ui_file" "$image_tool" "$work/app" || fail "no app folder"

emulator_args=(--jack)
[ "$mode" = vanish ] && emulator_args+=(--vanish-after 20)
[ "$mode" = realtime ] && emulator_args+=(--realtime-inside every:64 --realtime-inside 3)

start_emulator() {
  "$emulator" "${emulator_args[@]}" >"$work/emulator.out" 2>&1 &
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

run_program() {
  # No display: the terminal interface; three Enters answer OK, Yes and the result alert.
  printf '\n\n\n' | env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    timeout 600 "$work/app/klt50-programmer" >"$work/program.out" 2>&1
}

# JACK can drop a message under load; a lost identity query means no device found. The update's
# own retries absorb lost messages later on, so only discovery is given a second chance.
for try in 1 2; do
  start_emulator
  run_program
  status=$?
  grep -q 'No KLT50 active' "$work/program.out" || break
  [ "$try" = 2 ] && break
  echo "discovery missed the emulator once; trying again"
  stop_emulator
done

[ "$status" = 124 ] && fail "the program hung"
expected_status=0
[ "$mode" = vanish ] && expected_status=1
[ "$status" = "$expected_status" ] || fail "exit status $status, not $expected_status"
stop_emulator

case $mode in
  success | realtime)
    grep -q 'Firmware update completed successfully.' "$work/program.out" || fail "no success text"
    grep -q '^checksum match: yes' "$work/emulator.out" || fail "checksum does not match"
    expected=$(sha256sum "$work/app/plain-other.bin" | cut -d' ' -f1)
    grep -q "^flash sha256: $expected" "$work/emulator.out" || fail "flash differs from the image"
    ;;
  vanish)
    grep -q 'There was an error during the firmware update.' "$work/program.out" ||
      fail "no failure text"
    grep -q '^klt50-programmer: the block at address 0x3400 did not verify after 5 attempts' \
      "$work/program.out" || fail "no reason line"
    grep -q '^vanished: yes' "$work/emulator.out" || fail "the emulator did not vanish"
    ;;
esac
echo "PASS: $mode"
