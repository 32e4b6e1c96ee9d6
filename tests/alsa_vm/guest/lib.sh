# Shared by the guest drivers (busybox sh). The guest holds:
#   /root/app  an application folder (make_app_folder.sh): klt50-programmer, main.ui, the settings
#              file, the packed firmware and the plain images
#   /root/bin  klt50-emulator and alsa_guest_tests, as far as the test needs them
#   /root/gadget.sh  for the USB tests (guest/gadget.sh)
#   /root/emulator.sh  scripts/lib/emulator.sh
# A driver in a guest with the host's root (run-in-vm.sh -H) sets REPO (the repository) before it
# sources this file, and APP, GADGET and PATH after.
# shellcheck source=scripts/lib/emulator.sh
if [ -n "${REPO:-}" ]; then . "$REPO/scripts/lib/emulator.sh"; else . /root/emulator.sh; fi
export PATH=/root/bin:/bin
APP=/root/app
GADGET=/root/gadget.sh
PROGRAM_OUT=/tmp/program.out
EMULATOR_OUT=/tmp/emulator.out
EMULATOR_PID=
EMULATOR_READY_S=10
# Where the emulator plays the device: the sequencer, or (USB tests) a raw MIDI device.
EMULATOR_ON=--alsa
# What the program is started with: nothing, or a command that starts it (pw-jack).
LAUNCH=

# Seconds since boot, to the hundredth.
now() { cut -d' ' -f1 /proc/uptime; }
# Seconds since $1 (a reading of now).
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

figure() { echo "figure: $*"; }

fail() {
  echo "FAIL: $*"
  if [ -f "$PROGRAM_OUT" ]; then echo "--- program output"; cat "$PROGRAM_OUT"; fi
  for out in /tmp/emulator*.out; do
    if [ -f "$out" ]; then echo "--- emulator output ($out)"; cat "$out"; fi
  done
  echo "--- sequencer clients"
  cat /proc/asound/seq/clients
  exit 1
}

# Waits up to $1 seconds, in tenths, until the file $2 has a line matching the pattern $3.
await_line() {
  for _ in $(seq $(($1 * 10))); do
    grep -qs "$3" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# klt50-emulator $EMULATOR_ON with the given options, in the background, until it says "ready"
# (at most EMULATOR_READY_S seconds); fails the test otherwise, with the emulator ended (a driver
# whose fail goes on gets status 1).
start_emulator() {
  # shellcheck disable=SC2086 # EMULATOR_ON is an option and its value
  if emulator_start "$EMULATOR_OUT" "$EMULATOR_READY_S" klt50-emulator $EMULATOR_ON "$@"; then
    EMULATOR_PID=$emulator_started
    return 0
  fi
  kill -KILL "$emulator_started" 2>/dev/null
  wait "$emulator_started" 2>/dev/null
  EMULATOR_PID=
  fail "the emulator did not get ready: $emulator_why"
  # shellcheck disable=SC2317 # reached when the driver's own fail goes on
  return 1
}

# SIGTERM makes the emulator print its summary and end.
stop_emulator() {
  [ -n "$EMULATOR_PID" ] || return 0
  kill -TERM "$EMULATOR_PID"
  wait "$EMULATOR_PID"
  EMULATOR_PID=
}

# The program with no display (the terminal interface) and three Enters piped in: OK, Yes and the
# last alert. $1: seconds after which it counts as hung and is killed; more arguments are the
# program's. Returns its status.
run_programmer() {
  limit=$1
  shift
  # shellcheck disable=SC2086 # LAUNCH is a command or nothing
  printf '\n\n\n' | timeout "$limit" $LAUNCH "$APP/klt50-programmer" "$@" >"$PROGRAM_OUT" 2>&1
}

# A status that only a signal gives: the program was killed by timeout.
hung() { [ "$1" -ge 128 ]; }

# The whole update of the emulator started with the given options; fails the test unless it
# succeeds with the image in the flash after one identity query (discovery asked the device once).
# $1: what the figure is called. The image is the one for hardware 1 unless IMAGE names another.
update_succeeds() {
  label=$1
  shift
  start_emulator "$@"
  check_update "$label"
}

# The same, for an emulator that is already running.
check_update() {
  run_update "$1"
  grep -q '^commands: identity 1,' "$EMULATOR_OUT" || fail "$1: not one identity query"
}

# The update of the running emulator, which must succeed; stops the emulator. $1: the figure's name;
# more arguments are the program's.
run_update() {
  what=$1
  shift
  started=$(now)
  run_programmer 900 "$@"
  status=$?
  took=$(since "$started")
  stop_emulator
  hung "$status" && fail "$what: the program hung (killed after $took s)"
  [ "$status" = 0 ] || fail "$what: exit status $status"
  grep -q 'Firmware update completed successfully.' "$PROGRAM_OUT" || fail "$what: no success text"
  device_updated "$EMULATOR_OUT" "${IMAGE:-$APP/plain-other.bin}" || fail "$what: not updated"
  figure "$what: $took s"
}

# Whether the emulator whose output is $1 received a whole update that left the image $2 in its
# flash, its checksum matching.
device_updated() {
  grep -q '^checksum match: yes' "$1" || return 1
  grep -q "^flash sha256: $(sha256sum "$2" | cut -d' ' -f1)" "$1"
}

# ---- USB MIDI devices (a guest booted with run-in-vm.sh -u) ------------------------------------
# A device is a gadget (gadget.sh) named by a letter and plugged in on the device controller
# dummy_udc.INDEX; its product string is "KLT50", its device side is hw:KLT50devINDEX,0.

# usb_device NAME INDEX SERIAL: makes the device and plugs it in.
usb_device() {
  sh "$GADGET" make "$1" KLT50 "KLT50dev$2" "$3" || fail "cannot make the USB device $1"
  usb_plug "$1" "$2"
}

# usb_plug NAME INDEX: plugs the device in and waits (5 s at most) until the host side shows its
# sequencer client.
usb_plug() {
  sh "$GADGET" bind "$1" "dummy_udc.$2" || fail "cannot plug in the USB device $1"
  for _ in $(seq 50); do
    usb_client "$2" >/dev/null && return 0
    sleep 0.1
  done
  fail "the USB device $1 did not show on the host side"
}

usb_unplug() {
  sh "$GADGET" unbind "$1" || fail "cannot unplug the USB device $1"
}

# usb_client INDEX: the host side's sequencer client of the device on dummy_udc.INDEX: the kernel
# numbers the clients of a card's MIDI ports from 16 + 4 x the card's number. Fails while there is
# none.
usb_client() {
  card=$(awk -v bus="at usb-dummy_hcd.$1-" '
    /^ *[0-9]+ \[/ { card = $1 }
    index($0, bus) { print card; exit }' /proc/asound/cards)
  [ -n "$card" ] || return 1
  client=$((16 + 4 * card))
  grep -q "^Client *$client : \"KLT50\"" /proc/asound/seq/clients || return 1
  echo "$client"
}
