# Shared by the guest drivers (busybox sh). The guest holds:
#   /root/app  an application folder (make_app_folder.sh): klt50-programmer, main.ui, the settings
#              file, the packed firmware and the plain images
#   /root/bin  klt50-emulator and alsa_guest_tests, as far as the test needs them
export PATH=/root/bin:/bin
APP=/root/app
PROGRAM_OUT=/tmp/program.out
EMULATOR_OUT=/tmp/emulator.out
EMULATOR_PID=

# Seconds since boot, to the hundredth.
now() { cut -d' ' -f1 /proc/uptime; }
# Seconds since $1 (a reading of now).
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

figure() { echo "figure: $*"; }

fail() {
  echo "FAIL: $*"
  if [ -f "$PROGRAM_OUT" ]; then echo "--- program output"; cat "$PROGRAM_OUT"; fi
  if [ -f "$EMULATOR_OUT" ]; then echo "--- emulator output"; cat "$EMULATOR_OUT"; fi
  echo "--- sequencer clients"
  cat /proc/asound/seq/clients
  exit 1
}

# klt50-emulator --alsa with the given options, in the background, until it says "ready".
start_emulator() {
  klt50-emulator --alsa "$@" >"$EMULATOR_OUT" 2>&1 &
  EMULATOR_PID=$!
  for _ in $(seq 100); do
    grep -qs '^ready' "$EMULATOR_OUT" && return 0
    sleep 0.1
  done
  fail "the emulator did not get ready"
}

# SIGTERM makes the emulator print its summary and end.
stop_emulator() {
  kill -TERM "$EMULATOR_PID"
  wait "$EMULATOR_PID"
  EMULATOR_PID=
}

# The program with no display (the terminal interface) and three Enters piped in: OK, Yes and the
# last alert. $1: seconds after which it counts as hung and is killed. Returns its status.
run_programmer() {
  printf '\n\n\n' | timeout "$1" "$APP/klt50-programmer" >"$PROGRAM_OUT" 2>&1
}

# A status that only a signal gives: the program was killed by timeout.
hung() { [ "$1" -ge 128 ]; }

# The whole update of the emulator started with the given options; fails the test unless it
# succeeds with the image in the flash after one identity query (discovery asked the device once).
# $1: what the figure is called.
update_succeeds() {
  label=$1
  shift
  start_emulator "$@"
  check_update "$label"
}

# The same, for an emulator that is already running.
check_update() {
  started=$(now)
  run_programmer 900
  status=$?
  took=$(since "$started")
  stop_emulator
  hung "$status" && fail "the program hung (killed after $took s)"
  [ "$status" = 0 ] || fail "exit status $status"
  grep -q 'Firmware update completed successfully.' "$PROGRAM_OUT" || fail "no success text"
  grep -q '^checksum match: yes' "$EMULATOR_OUT" || fail "the checksum does not match"
  grep -q '^commands: identity 1,' "$EMULATOR_OUT" || fail "not one identity query"
  expected=$(sha256sum "$APP/plain-other.bin" | cut -d' ' -f1)
  grep -q "^flash sha256: $expected" "$EMULATOR_OUT" || fail "the flash differs from the image"
  figure "$1: $took s"
}
