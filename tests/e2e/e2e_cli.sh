#!/usr/bin/env bash
# The command line against klt50-emulator on a private JACK server: --list shows the emulator's
# endpoints, its candidate and its answer, and sends nothing but the identity query; --port picks
# the destination; a port that nothing bears finds nothing, says why and ends with status 4;
# --trace writes the traffic. Usage: e2e_cli.sh PROGRAM EMULATOR IMAGE_TOOL UI_FILE
set -uo pipefail
PROGRAM=$1 EMULATOR=$2 IMAGE_TOOL=$3 UI_FILE=$4
. "$(dirname "$0")/lib.sh"
e2e_start cli

# JACK can drop a message under load, and a lost identity query finds no device; the runs that
# need the device are given a second chance for that alone.
run_finding() {
  local output=$1
  shift
  for try in 1 2; do
    run_program "$@" >"$output" 2>&1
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
grep -qx '  KLT50 \[KLT50:in\] -> KLT50 \[KLT50:out\]' "$work/list.out" || fail "--list: no candidate"
grep -qx '  KLT50 \[KLT50:in\]: hardware version 3' "$work/list.out" || fail "--list: no answer"
stop_emulator
grep -q '^commands: identity [12], init 0, erase 0, write 0, read 0, checksum 0, finish 0$' \
  "$work/emulator.out" || fail "--list sent more than the identity query"
grep -q '^bad frames: 0$' "$work/emulator.out" && grep -q '^other messages: 0$' "$work/emulator.out" ||
  fail "--list sent something besides the identity query"

# --port with a name nothing bears: status 4, the reason names the port, nothing reaches the device.
start_emulator
run_program --yes --port Nobody >"$work/noport.out" 2>&1
status=$?
[ "$status" = 4 ] || fail "--port Nobody: exit status $status"
grep -q '^klt50-programmer: no KLT50 found: no MIDI destination named or at "Nobody"' "$work/noport.out" ||
  fail "--port Nobody: no reason line"

# --port with the device's address, --yes and --trace: the update, and its traffic in the trace.
run_finding "$work/update.out" --yes --port KLT50:in --trace "$work/trace.txt"
[ "$status" = 0 ] || fail "--port KLT50:in: exit status $status"
stop_emulator
flash_holds_image || fail "the flash differs from the image, or the checksum does not match"
# Every block written and read back (a message JACK lost under load is tried again).
writes=$(grep -c ' out KLT50  528 bytes: ' "$work/trace.txt")
read_backs=$(grep -c ' in  KLT50  516 bytes: ' "$work/trace.txt")
[ "$writes" -ge 97 ] || fail "trace: $writes writes, not 97 or more"
[ "$read_backs" -ge 97 ] || fail "trace: $read_backs read-backs, not 97 or more"
grep -q ' out KLT50  528 bytes: F0 00 01 00 00 00 00 08 00 00 00 ' "$work/trace.txt" ||
  fail "trace: no write at 0x8000"
grep -q 'outcome: the update succeeded$' "$work/trace.txt" || fail "trace: no outcome"
echo "PASS"
