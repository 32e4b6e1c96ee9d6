# What the end-to-end scripts share: a work folder, a private JACK server, an application folder
# made as a vendor ships it, and klt50-emulator on the server; all taken down on exit.
# Source it after setting PROGRAM, EMULATOR, IMAGE_TOOL and UI_FILE, then call e2e_start NAME.
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_REPO=$(cd "$E2E_HERE/../.." && pwd)
# shellcheck source=scripts/lib/emulator.sh
. "$E2E_REPO/scripts/lib/emulator.sh"
readonly EMULATOR_READY_S=10
emulator_pid=
work=
server=

e2e_cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  [ -n "$server" ] && "$E2E_REPO/scripts/jack-private" stop "$server" >/dev/null 2>&1
  [ -n "$work" ] && rm -rf "$work"
}

# Shows every output file of the run and ends the script.
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do
    [ -f "$f" ] || continue
    echo "--- $(basename "$f")"
    cat "$f"
  done
  exit 1
}

# The work folder, the server "klt50-NAME-PID" (at most 23 characters) and the app folder in
# $work/app.
e2e_start() {
  work=$(mktemp -d "/tmp/klt50-$1.XXXXXX")
  trap e2e_cleanup EXIT
  server="klt50-$1-$$"
  "$E2E_REPO/scripts/jack-private" start "$server" >/dev/null ||
    fail "the private JACK server did not start"
  export JACK_DEFAULT_SERVER=$server
  "$E2E_HERE/make_app_folder.sh" "$PROGRAM" "$UI_FILE" "$IMAGE_TOOL" "$work/app" ||
    fail "no app folder"
}

# An emulator on the server, with these options and its output in OUT, once it is ready; its pid in
# launched_pid. Usage: launch_emulator OUT [OPTION]...
launch_emulator() {
  local out=$1
  shift
  if ! emulator_start "$out" "$EMULATOR_READY_S" "$EMULATOR" --jack "$@"; then
    kill "$emulator_started" 2>/dev/null
    fail "the emulator did not get ready ($(basename "$out"): $emulator_why)"
  fi
  launched_pid=$emulator_started
}

# The emulator on the server, with these options; its output in $work/emulator.out.
start_emulator() {
  launch_emulator "$work/emulator.out" "$@"
  emulator_pid=$launched_pid
}

# Ends the emulator, which prints its summary.
stop_emulator() {
  kill -TERM "$emulator_pid"
  wait "$emulator_pid"
  emulator_pid=
}

# The program from the app folder, in the terminal (no display), bounded.
run_program() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 600 "$work/app/klt50-programmer" "$@"
}

# Whether the update's last message, FINISH, reached the emulator: it gets no reply, and the
# program lets go of its ports right after sending it.
device_finished() {
  grep -q '^finished: yes' "$work/emulator.out"
}

# Whether the emulator's flash holds the plain image and its checksum matched.
flash_holds_image() {
  local expected
  expected=$(sha256sum "$work/app/plain-other.bin" | cut -d' ' -f1)
  grep -q '^checksum match: yes' "$work/emulator.out" &&
    grep -q "^flash sha256: $expected" "$work/emulator.out"
}
