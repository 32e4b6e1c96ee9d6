#!/usr/bin/env bash
# The real program updating klt50-emulator through PipeWire's JACK library (pw-jack), as on a
# desktop that runs PipeWire: a private, headless pipewire (its own XDG_RUNTIME_DIR, a dummy driver
# and no devices, no session manager), the emulator and the program both under pw-jack. The update
# must succeed with the emulator's flash equal to the plain image and FINISH received. Prints the
# quantum in force and how long the update took (discovery to the result, from the program's
# trace), and the span the emulator timed from INIT to CHECKSUM with the exchanges in it.
# Usage: e2e_pipewire.sh PROGRAM EMULATOR IMAGE_TOOL UI_FILE [QUANTUM [EMULATOR_OPTION...]]
#   QUANTUM: the graph's period in samples at 48 kHz (default, or "default": PipeWire's default,
#            1024); EMULATOR_OPTION: more options for klt50-emulator (--prompt)
# Exits 77 (skipped) when pipewire or pw-jack is not installed.
set -uo pipefail
program=$1 emulator=$2 image_tool=$3 ui_file=$4 quantum=${5:-}
shift $(($# < 5 ? $# : 5))
emulator_options=("$@")
[ "$quantum" != default ] || quantum=
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/emulator.sh
. "$here/../../scripts/lib/emulator.sh"

readonly READY_POLLS=100 # 10 s at 0.1 s
readonly EMULATOR_READY_S=10
readonly STOP_POLLS=100  # 10 s at 0.1 s
readonly UPDATE_TIMEOUT_S=300

for tool in pipewire pw-jack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/klt50-e2e-pw.XXXXXX)
pipewire_pid=
emulator_pid=
# Ends process $1: SIGTERM, then SIGKILL when it has not ended in time.
end_process() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < STOP_POLLS; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  [ -n "$emulator_pid" ] && end_process "$emulator_pid"
  [ -n "$pipewire_pid" ] && end_process "$pipewire_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do
    echo "--- $f"
    tail -n 40 "$f"
  done
  exit 1
}

# Everything PipeWire finds goes through this folder: the socket, the configuration, the state.
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE JACK_DEFAULT_SERVER

quantum_settings=
if [ -n "$quantum" ]; then
  quantum_settings="default.clock.quantum = $quantum
    default.clock.min-quantum = $quantum
    default.clock.max-quantum = $quantum"
  export PIPEWIRE_QUANTUM="$quantum/48000"
fi
# The server: the native protocol, clients as nodes, links on request, and one dummy driver that
# runs the graph; no devices, no session manager (the program connects its own ports).
cat >"$work/klt50-e2e.conf" <<EOF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    $quantum_settings
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
]
EOF

pipewire -c "$work/klt50-e2e.conf" >"$work/pipewire.out" 2>&1 &
pipewire_pid=$!
for ((i = 0; i < READY_POLLS; i++)); do
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
  kill -0 "$pipewire_pid" 2>/dev/null || fail "pipewire ended at start"
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "pipewire did not open its socket"

"$here/make_app_folder.sh" "$program" "$ui_file" "$image_tool" "$work/app" >/dev/null ||
  fail "no app folder"

start_emulator() {
  emulator_start "$work/emulator.out" "$EMULATOR_READY_S" \
    pw-jack "$emulator" --jack "${emulator_options[@]}" && { emulator_pid=$emulator_started; return 0; }
  emulator_pid=$emulator_started
  fail "the emulator did not get ready: $emulator_why"
}

# A graph too busy for its period loses messages, and a lost identity query finds no device: the
# update's own retries absorb lost messages later on, so only discovery gets a second chance.
for try in 1 2; do
  start_emulator
  period=$(timeout 10 pw-jack jack_bufsize 2>/dev/null | grep -o '[0-9]*' | head -n 1)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -k 5 "$UPDATE_TIMEOUT_S" \
    pw-jack "$work/app/klt50-programmer" --yes --terminal --trace "$work/trace.txt" \
    </dev/null >"$work/program.out" 2>&1
  status=$?
  end_process "$emulator_pid"
  emulator_pid=
  grep -q 'No KLT50 active' "$work/program.out" && [ "$try" = 1 ] || break
  echo "discovery missed the emulator once; trying again"
done

[ "$status" = 124 ] && fail "the update did not end within $UPDATE_TIMEOUT_S s"
[ "$status" = 0 ] || fail "exit status $status"
grep -q '^checksum match: yes' "$work/emulator.out" || fail "checksum does not match"
expected=$(sha256sum "$work/app/plain-other.bin" | cut -d' ' -f1)
grep -q "^flash sha256: $expected" "$work/emulator.out" || fail "flash differs from the image"
grep -q '^finished: yes' "$work/emulator.out" || fail "FINISH did not reach the emulator"
# The trace's lines start with milliseconds since the program started: the identity query's line
# to the outcome's line is the update.
first=$(awk '/ out .* 11 bytes: / { print $1 + 0; exit }' "$work/trace.txt")
last=$(awk '/outcome: / { print $1 + 0 }' "$work/trace.txt" | tail -n 1)
echo "PipeWire, period ${period:-unknown} samples at 48 kHz (${quantum:-default} asked):" \
  "the update took $(awk -v a="$first" -v b="$last" 'BEGIN { printf "%.1f", (b - a) / 1000 }') s"
# The span runs from INIT's arrival to CHECKSUM's: the exchanges of INIT, ERASE and the blocks.
span=$(sed -n 's/^span init-checksum: \([0-9.]*\) ms$/\1/p' "$work/emulator.out")
exchanges=$(sed -n 's/^commands: identity [0-9]*, init \([0-9]*\), erase \([0-9]*\), write \([0-9]*\), read \([0-9]*\),.*/\1 \2 \3 \4/p' \
  "$work/emulator.out" | awk '{ print $1 + $2 + $3 + $4 }')
echo "emulator: span init-checksum ${span:-none} ms over ${exchanges:-0} exchanges"
echo "PASS: pipewire"
