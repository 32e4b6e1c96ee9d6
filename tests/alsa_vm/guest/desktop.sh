# A desktop's sound stack: a D-Bus session bus, PipeWire and WirePlumber as Debian ships them,
# with WirePlumber's ALSA MIDI bridge (on by default), which shows every ALSA sequencer port again
# as a JACK port of its client "Midi-Bridge"; the program runs under pw-jack, PipeWire's libjack,
# and so sees the device twice: on the sequencer ("KLT50 MIDI 1", a USB MIDI device on the
# virtual bus, played by klt50-emulator --rawmidi) and through the bridge. Runs in a guest with
# the host's root (run-in-vm.sh -H -u), once with each form of the bridge's port names (the
# card's long name, WirePlumber's default, whose port names pass 63 bytes; then
# api.alsa.disable-longname = true):
#   - --list: one device answers, on the sequencer; the bridge's ports are listed as the same
#     ports again, each with a name the program can read;
#   - a plain update and --all: the device is updated once, through the sequencer;
#   - --port with the bridge's address: the device is updated through the bridge;
# and last, at a quantum of 256, a plain update by a program that cannot reach the sequencer: it
# takes the bridge, the only path, and needs no retry.
# The first pass also lists the devices with the system's libjack (no JACK server): one device.
# usage: desktop.sh REPO APP EMULATOR   (the repository, an application folder, klt50-emulator)
# Exits 77 when the host lacks a part of the stack.
REPO=$1
. "$REPO/tests/alsa_vm/guest/lib.sh"
APP=$2
GADGET=$REPO/tests/alsa_vm/guest/gadget.sh
export PATH="$(dirname "$3"):/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

# The bridge's client, as WirePlumber names it unless configured otherwise.
BRIDGE_CLIENT=Midi-Bridge
# How long the bridge may take to show a port (s), and how long the stack to start.
BRIDGE_WAIT_S=30
# The program's name for an endpoint holds at most this many bytes.
NAME_BYTES=63
# The quantum of the last update through the bridge (PipeWire's default is 1024).
SMALL_QUANTUM=256

for tool in dbus-daemon pipewire wireplumber pw-jack pw-metadata jack_lsp jack_bufsize unshare; do
  command -v "$tool" >/dev/null || {
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  }
done

# ---- the stack ------------------------------------------------------------------------------
export XDG_RUNTIME_DIR=/run/user/0 XDG_CONFIG_HOME=/tmp/home/.config
WP_CONFIG=$XDG_CONFIG_HOME/wireplumber
mkdir -p "$XDG_RUNTIME_DIR" "$WP_CONFIG/main.lua.d" "$WP_CONFIG/bluetooth.lua.d"
chmod 700 "$XDG_RUNTIME_DIR"
# WirePlumber's Bluetooth part asks systemd-logind, which this guest lacks (a desktop has it):
# left out. The ALSA part, the MIDI bridge's, is as shipped.
echo 'bluez_monitor.enabled = false' >"$WP_CONFIG/bluetooth.lua.d/60-guest-no-logind.lua"
dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" ||
  fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
pipewire >/tmp/pipewire.out 2>&1 &
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "pipewire did not start: $(cat /tmp/pipewire.out)"
WIREPLUMBER_PID=

# WirePlumber with the bridge's port names in the form $1 (long or short).
start_wireplumber() {
  if [ -n "$WIREPLUMBER_PID" ]; then
    kill "$WIREPLUMBER_PID"
    wait "$WIREPLUMBER_PID"
  fi
  if [ "$1" = short ]; then
    echo 'alsa_monitor.properties["alsa.midi.node-properties"]["api.alsa.disable-longname"] = true' \
      >"$WP_CONFIG/main.lua.d/60-short-midi-names.lua"
  else
    rm -f "$WP_CONFIG/main.lua.d/60-short-midi-names.lua"
  fi
  wireplumber >/tmp/wireplumber.out 2>&1 &
  WIREPLUMBER_PID=$!
}

# The bridge's JACK port of the device's port in the direction $1 (playback, capture), of the
# form $2 (long or short); fails the test when the bridge does not show it.
bridge_port() {
  for _ in $(seq $((BRIDGE_WAIT_S * 5))); do
    port=$(pw-jack jack_lsp 2>/dev/null | grep -F "$BRIDGE_CLIENT:" | grep -F "($1_0) KLT50 MIDI 1")
    case $2:$port in
      short:"$BRIDGE_CLIENT:KLT50:($1_0) KLT50 MIDI 1") ;;
      long:*" at usb-dummy_hcd"*) ;;
      *) port= ;;
    esac
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    sleep 0.2
  done
  fail "$2 names: the bridge shows no $1 port of the device: $(pw-jack jack_lsp 2>&1)"
}

# What the trace $1 tells of the run: how the endpoints were listed, when the first identity query
# went out and when the run ended (ms since the program started).
trace_times() {
  listing=$(sed -n 's/.* discovery: \(.*\)$/\1/p' "$1" | head -n 1)
  query=$(awk '/ out .* 11 bytes: / { print $1; exit }' "$1")
  outcome=$(awk '/ outcome: / { print $1 }' "$1" | tail -n 1)
  echo "$listing; the first identity query at $query ms, the outcome at $outcome ms"
}

# ---- the device -----------------------------------------------------------------------------
usb_device a 0 0001
EMULATOR_ON="--rawmidi hw:KLT50dev0,0"
client=$(usb_client 0) || fail "no host-side client for the device"
LAUNCH=pw-jack

for names in long short; do
  start_wireplumber $names
  bridge=$(bridge_port playback $names)
  [ "$names" = short ] || [ "${#bridge}" -gt "$NAME_BYTES" ] ||
    fail "long names: the bridge's port \"$bridge\" is no longer than $NAME_BYTES bytes"
  quantum=$(pw-jack jack_bufsize | grep -o '[0-9]*' | head -n 1)
  label="desktop, the bridge's $names names, quantum $quantum"
  also="  KLT50 MIDI 1 [$client:0] -> KLT50 MIDI 1 [$client:0] (also through the bridge \"$BRIDGE_CLIENT\" as [$bridge])"
  again="  KLT50 MIDI 1 [$bridge]: the port at [$client:0] again, through the bridge \"$BRIDGE_CLIENT\" (discovery takes the direct path)"

  # ---- --list: one device, named on both paths ----
  start_emulator
  printf '' | timeout 120 $LAUNCH "$APP/klt50-programmer" --list --trace /tmp/list.trace \
    >"$PROGRAM_OUT" 2>&1
  status=$?
  stop_emulator
  [ "$status" = 0 ] || fail "$label: --list: exit status $status"
  grep -q '^MIDI services: .*the JACK server' "$PROGRAM_OUT" || fail "$label: --list: no JACK"
  [ "$(grep -c ': hardware version' "$PROGRAM_OUT")" = 1 ] ||
    fail "$label: --list: not exactly one device answered"
  grep -qxF "  KLT50 MIDI 1 [$client:0]: hardware version 1" "$PROGRAM_OUT" ||
    fail "$label: --list: the device did not answer on the sequencer"
  grep -qxF "$also" "$PROGRAM_OUT" || fail "$label: --list: the candidate does not name the bridge"
  grep -qxF "$again" "$PROGRAM_OUT" || fail "$label: --list: the bridge's port is not the same port"
  grep -q 'no name the program can read' "$PROGRAM_OUT" &&
    fail "$label: --list: an endpoint with no name the program can read"
  figure "$label: --list: $(trace_times /tmp/list.trace)"

  if [ "$names" = long ]; then
    # The system's libjack finds no JACK server: the sequencer alone.
    start_emulator
    printf '' | timeout 120 "$APP/klt50-programmer" --list --trace /tmp/list.trace \
      >"$PROGRAM_OUT" 2>&1
    status=$?
    stop_emulator
    [ "$status" = 0 ] || fail "system libjack: --list: exit status $status"
    [ "$(grep -c ': hardware version' "$PROGRAM_OUT")" = 1 ] ||
      fail "system libjack: --list: not exactly one device answered"
    figure "desktop, the system's libjack (no JACK server): --list: $(trace_times /tmp/list.trace)"
  fi

  # ---- a plain update: once, through the sequencer ----
  start_emulator
  run_update "$label: update through the sequencer" --trace /tmp/update.trace
  grep -q '^commands: identity 1, init 1, erase 1, write 97, read 97, checksum 1, finish 1$' \
    "$EMULATOR_OUT" || fail "$label: update: not one whole update"
  grep -qF "candidate: out \"KLT50 MIDI 1\" [$client:0] in \"KLT50 MIDI 1\" [$client:0]: hardware version 1" \
    /tmp/update.trace || fail "$label: update: not through the sequencer"
  grep -qF "paths: \"KLT50 MIDI 1\" [$bridge] is the port at [$client:0] again, through the bridge \"$BRIDGE_CLIENT\": left out, the direct path is taken" \
    /tmp/update.trace || fail "$label: update: the trace does not say why the bridge was left out"
  figure "$label: update through the sequencer: $(trace_times /tmp/update.trace); span INIT to CHECKSUM $(sed -n 's/^span init-checksum: //p' "$EMULATOR_OUT")"

  # ---- --all: once, through the sequencer ----
  start_emulator
  run_programmer 900 --yes --all
  status=$?
  stop_emulator
  [ "$status" = 0 ] || fail "$label: --all: exit status $status"
  [ "$(grep -c ': updated$' "$PROGRAM_OUT")" = 1 ] || fail "$label: --all: not one device updated"
  grep -qxF "KLT50 MIDI 1 [$client:0], hardware version 1: updated" "$PROGRAM_OUT" ||
    fail "$label: --all: not updated through the sequencer"
  grep -q '^commands: identity 1, init 1, erase 1, write 97, read 97, checksum 1, finish 1$' \
    "$EMULATOR_OUT" || fail "$label: --all: the device was not updated exactly once"
  device_updated "$EMULATOR_OUT" "$APP/plain-other.bin" || fail "$label: --all: not updated"

  # ---- --port with the bridge's address: through JACK ----
  start_emulator
  run_update "$label: update through the bridge" --port "$bridge" --trace /tmp/bridge.trace
  grep -qF "candidate: out \"KLT50 MIDI 1\" [$bridge] in \"KLT50 MIDI 1\" [$(bridge_port capture $names)]: hardware version 1" \
    /tmp/bridge.trace || fail "$label: --port: not through the bridge"
  grep -qF "paths: \"KLT50 MIDI 1\" [$bridge] goes through the bridge \"$BRIDGE_CLIENT\" to the port at [$client:0]: taken, asked for by its address (--port)" \
    /tmp/bridge.trace || fail "$label: --port: the trace does not say why the bridge was taken"
  figure "$label: update through the bridge: $(trace_times /tmp/bridge.trace); span INIT to CHECKSUM $(sed -n 's/^span init-checksum: //p' "$EMULATOR_OUT")"
done

# ---- the bridge as the only path, at a small quantum -----------------------------------------
# A program that cannot reach the sequencer (its /dev/snd hidden, as a sandbox may) meets the
# device through the bridge alone, and takes it there. The bridge's cycles keep time here (the
# guest's clock counts instructions): no reply is lost, no block retried.
pw-metadata -n settings 0 clock.force-quantum "$SMALL_QUANTUM" >/dev/null ||
  fail "the quantum could not be set"
for _ in $(seq 50); do
  [ "$(pw-jack jack_bufsize | grep -o '[0-9]*' | head -n 1)" = "$SMALL_QUANTUM" ] && break
  sleep 0.1
done
label="desktop, the bridge's short names, quantum $(pw-jack jack_bufsize | grep -o '[0-9]*' | head -n 1)"
printf 'mount -t tmpfs none /dev/snd && exec pw-jack "$@"\n' >/tmp/no-sequencer.sh
LAUNCH="unshare --mount sh /tmp/no-sequencer.sh"
start_emulator
run_update "$label: update, the bridge the only path" --trace /tmp/bridge.trace
grep -qF "paths: \"KLT50 MIDI 1\" [$bridge] goes through the bridge \"$BRIDGE_CLIENT\" to the port at [$client:0]: taken, the only path listed to it" \
  /tmp/bridge.trace || fail "$label: the bridge was not taken as the only path"
grep -q 'did not verify' /tmp/bridge.trace && fail "$label: a block was retried"
figure "$label: update, the bridge the only path: $(trace_times /tmp/bridge.trace); span INIT to CHECKSUM $(sed -n 's/^span init-checksum: //p' "$EMULATOR_OUT")"
