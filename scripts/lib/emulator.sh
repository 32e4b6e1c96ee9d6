# shellcheck shell=sh disable=SC2034 # emulator_started and emulator_why are for the caller
# Starting klt50-emulator and waiting until it says "ready", for every script that runs one: the
# host's (bash) and the qemu guest's (busybox sh), so plain POSIX sh. Source it; a guest without
# the host's root gets it copied in (tests/alsa_vm/run-in-vm.sh -f).

# emulator_start OUT SECONDS COMMAND [ARG]...
#   Starts COMMAND (klt50-emulator with its options, or a launcher such as pw-jack in front of it)
#   in the background, its output and errors in OUT, and waits at most SECONDS, looking every
#   tenth of a second, for its line "ready". Sets emulator_started to its pid either way (the
#   caller ends it). Returns 0 once it is ready; 1 when it ended first or the bound ran out, with
#   the reason in emulator_why.
emulator_start() {
  _emulator_out=$1 _emulator_seconds=$2 _emulator_tenths=$(($2 * 10))
  shift 2
  emulator_why=
  # Emptied here, not by the command's redirection: that happens in the child, after this shell
  # may already have read a "ready" left by the file's last emulator.
  : >"$_emulator_out"
  "$@" >>"$_emulator_out" 2>&1 &
  emulator_started=$!
  while [ "$_emulator_tenths" -gt 0 ]; do
    grep -qs '^ready' "$_emulator_out" && return 0
    if ! kill -0 "$emulator_started" 2>/dev/null; then
      grep -qs '^ready' "$_emulator_out" && return 0
      _emulator_status=0
      wait "$emulator_started" || _emulator_status=$?
      emulator_why="it ended before it was ready (status $_emulator_status)"
      return 1
    fi
    sleep 0.1
    _emulator_tenths=$((_emulator_tenths - 1))
  done
  grep -qs '^ready' "$_emulator_out" && return 0
  emulator_why="it did not say ready within $_emulator_seconds s"
  return 1
}
