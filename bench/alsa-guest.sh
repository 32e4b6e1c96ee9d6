# The ALSA and USB parts of bench/update-speed, run as the driver of tests/alsa_vm/run-in-vm.sh
# (busybox sh, in the guest, through the kernel sequencer). The guest holds:
#   /root/app                      an application folder (tests/e2e/make_app_folder.sh)
#   /root/bin/klt50-emulator       the virtual KLT50
#   /root/bin/klt50-bare-client    the yardstick
#   /root/gadget.sh                (usb) tests/alsa_vm/guest/gadget.sh
#   /root/lib.sh, /root/emulator.sh  tests/alsa_vm/guest/lib.sh and what it sources
# usage: alsa-guest.sh RUNS [usb]
#   without usb the emulator is a sequencer client ("KLT50", port "KLT50"); with usb (a guest
#   booted with run-in-vm.sh -u) it plays a USB MIDI device on the device side of a virtual bus,
#   and both clients reach it on the host side as the kernel port "KLT50 MIDI 1".
# Runs a fresh emulator with the bare client and with the programmer, taking turns, RUNS times
# each, and prints one line per run:
#   bench-run: bare|programmer SPAN_MS SENT USER_S SYSTEM_S WALL_S
# where SPAN_MS is the emulator's span from the first INIT_BOOTLOADER to the CHECKSUM, SENT the
# commands of the update it counted, as a sum (init + erase + write + read + checksum), then the
# client's CPU and wall times. A run that fails is tried once more; a second failure prints
# "bench-fail: ..." with the outputs and ends the driver with status 1.
# shellcheck disable=SC3040 # busybox sh has pipefail
set -euo pipefail
# The guest drivers' setting (PATH, APP, EMULATOR_OUT, EMULATOR_ON, EMULATOR_PID) and the
# emulator's start; the bench's runs judge and retry on their own.
# shellcheck source=tests/alsa_vm/guest/lib.sh
. /root/lib.sh
runs=${1:?usage: alsa-guest.sh RUNS [usb]}
mode=${2:-}
# A fresh emulator's start, on a guest loaded by the run before it.
readonly READY_S=30
client_out=/tmp/client.out
times_out=/tmp/times.out

cleanup() {
  if [ -n "$EMULATOR_PID" ]; then
    kill -TERM "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ "$mode" = usb ]; then
  sh /root/gadget.sh make klt KLT50 KLT50dev0 0001
  sh /root/gadget.sh bind klt dummy_udc.0
  for _ in $(seq 50); do
    grep -q '"KLT50"' /proc/asound/seq/clients && break
    sleep 0.1
  done
  grep -q '"KLT50"' /proc/asound/seq/clients || {
    echo "bench-fail: the USB device did not show on the host side"
    exit 1
  }
  EMULATOR_ON="--rawmidi hw:KLT50dev0,0"
fi

# The emulator, once ready; returns 1 (saying why) when it is not.
start_emulator() {
  # shellcheck disable=SC2086 # an option and its value
  if emulator_start "$EMULATOR_OUT" "$READY_S" klt50-emulator $EMULATOR_ON; then
    EMULATOR_PID=$emulator_started
    return 0
  fi
  EMULATOR_PID=$emulator_started
  echo "bench: the emulator did not get ready: $emulator_why"
  return 1
}

# Ends the emulator (it prints its summary as it ends) and sets `span` to the span it timed, or
# fails when the update it saw did not end with a matching checksum. Not in a subshell: only this
# shell can wait for the emulator.
stop_and_measure() {
  kill -TERM "$EMULATOR_PID" 2>/dev/null || true
  wait "$EMULATOR_PID" || true
  EMULATOR_PID=
  grep -q '^checksum match: yes' "$EMULATOR_OUT" || return 1
  span=$(sed -n 's/^span init-checksum: \([0-9.]*\) ms$/\1/p' "$EMULATOR_OUT")
  sent=$(sed -n 's/^commands: identity [0-9]*, init \([0-9]*\), erase \([0-9]*\), write \([0-9]*\), read \([0-9]*\), checksum \([0-9]*\),.*/\1+\2+\3+\4+\5/p' \
    "$EMULATOR_OUT")
  [ -n "$span" ]
}

# One run of "bare" or "programmer"; prints its bench-run line, or fails.
run_once() {
  start_emulator || return 1
  status=0
  if [ "$1" = bare ]; then
    timeout 300 busybox time -f '%U %S %e' -o "$times_out" \
      klt50-bare-client --alsa "$APP/klt50-firmware.bin" >"$client_out" 2>&1 || status=$?
  else
    printf '\n\n\n' | timeout 900 busybox time -f '%U %S %e' -o "$times_out" \
      "$APP/klt50-programmer" >"$client_out" 2>&1 || status=$?
    [ "$status" = 0 ] && ! grep -q 'Firmware update completed successfully.' "$client_out" &&
      status=1
  fi
  stop_and_measure || status=1
  [ "$status" = 0 ] || return 1
  echo "bench-run: $1 $span $sent $(cat "$times_out")"
}

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  for client in bare programmer; do
    run_once "$client" && continue
    cleanup
    EMULATOR_PID=
    run_once "$client" && continue
    echo "bench-fail: $client run $i failed twice"
    echo "--- client output"
    cat "$client_out" 2>/dev/null || true
    echo "--- emulator output"
    cat "$EMULATOR_OUT" 2>/dev/null || true
    exit 1
  done
done
