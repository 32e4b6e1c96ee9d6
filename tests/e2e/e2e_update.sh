#!/usr/bin/env bash
# The real program, in terminal mode with piped answers, updating klt50-emulator on a private JACK
# server. Usage: e2e_update.sh success|realtime|vanish PROGRAM EMULATOR IMAGE_TOOL UI_FILE
#   success: the update succeeds; the emulator's flash equals the plain image, its checksum
#            matches and is the one klt50-image check tells for the file, FINISH reached it,
#            the program prints the success text and exits with status 0.
#   realtime: the same, with the emulator's replies in pieces and real-time events between them
#            (a clock every 64 bytes, active sensing before byte 3) as JACK events of their own.
#   vanish:  the emulator vanishes after 20 writes; the program notices at once, prints the
#            failure text and the block at which the device was disconnected, and exits with
#            status 1.
set -uo pipefail
mode=$1 PROGRAM=$2 EMULATOR=$3 IMAGE_TOOL=$4 UI_FILE=$5
. "$(dirname "$0")/lib.sh"
e2e_start "$mode"

emulator_args=()
[ "$mode" = vanish ] && emulator_args+=(--vanish-after 20)
[ "$mode" = realtime ] && emulator_args+=(--realtime-inside every:64 --realtime-inside 3)

# JACK can drop a message under load; a lost identity query means no device found. The update's
# own retries absorb lost messages later on, so only discovery is given a second chance.
for try in 1 2; do
  start_emulator "${emulator_args[@]}"
  # Three Enters answer OK, Yes and the result alert.
  printf '\n\n\n' | run_program >"$work/program.out" 2>&1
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
    flash_holds_image || fail "the flash differs from the image, or the checksum does not match"
    device_finished || fail "FINISH did not reach the emulator"
    # klt50-image check told beforehand the checksum the emulator (hardware version 1) received.
    told=$("$IMAGE_TOOL" check "$work/app/klt50-firmware.bin" |
      sed -n 's/^every other hardware: .*, checksum \(0x[0-9A-F]*\).*/\1/p')
    received=$(sed -n 's/^checksum received: //p' "$work/emulator.out")
    [ -n "$told" ] && [ "${told,,}" = "${received,,}" ] ||
      fail "klt50-image check told checksum '$told', the emulator received '$received'"
    ;;
  vanish)
    grep -q 'There was an error during the firmware update.' "$work/program.out" ||
      fail "no failure text"
    # The 21st write vanishes: at 0x3400, or earlier when a block needed a second attempt.
    grep -Eq '^klt50-programmer: the KLT50 was disconnected at the block at address 0x(3[0-4]|2[0-9A-F])00' \
      "$work/program.out" || fail "no reason line"
    grep -q '^vanished: yes' "$work/emulator.out" || fail "the emulator did not vanish"
    ;;
esac
echo "PASS: $mode"
