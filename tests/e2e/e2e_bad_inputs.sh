#!/usr/bin/env bash
# Bad inputs that must end with a clear message within a bound, the real program against
# klt50-emulator on a private JACK server. A table of cases: each gives the exit status, the line
# the program must write on standard error, the bound in seconds, and what the emulator may have
# received (its "commands:" line).
# Usage: e2e_bad_inputs.sh PROGRAM EMULATOR IMAGE_TOOL UI_FILE
set -uo pipefail
PROGRAM=$1 EMULATOR=$2 IMAGE_TOOL=$3 UI_FILE=$4
source "$(dirname "$0")/lib.sh"

readonly KILL_AFTER_S=5
nothing='identity 0, init 0, erase 0, write 0, read 0, checksum 0, finish 0'
identity_only='identity [12], init 0, erase 0, write 0, read 0, checksum 0, finish 0'
prefix='^klt50-programmer: '

# name | exit status | standard error (a line matching) | bound (s) | emulator's commands
cases=(
  "firmware-file-is-a-fifo|1|${prefix}the firmware file .*/klt50-firmware.bin is not a regular file$|20|$identity_only"
  "program-folder-path-too-long|1|${prefix}cannot run from .*: the path of the program's folder must fit in 255 bytes with its \"/\"$|10|$nothing"
  "answers-that-are-no-button|3|${prefix}no answer, the input gave answers that are none of the buttons: taken as Cancel$|10|$nothing"
  "input-ends-at-first-prompt|3|${prefix}no answer, the input ended: taken as Cancel$|10|$nothing"
  "output-closed-at-prompt|3|${prefix}no answer, the output is closed: taken as Cancel$|10|$nothing"
)

e2e_start bad >/dev/null
trap 'exec 3>&-; e2e_cleanup' EXIT

# Runs the program with a bound and no display; the arguments after the bound are the program's.
bounded() {
  local bound=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -k "$KILL_AFTER_S" "$bound" "$@"
}

# ---- The cases: each runs the program once, with standard error to $work/err, and sets status --
run_firmware-file-is-a-fifo() {
  # A FIFO with no writer would block a plain open for ever.
  cp -r "$work/app" "$work/fifo-app"
  rm "$work/fifo-app/klt50-firmware.bin"
  mkfifo "$work/fifo-app/klt50-firmware.bin"
  bounded "$1" "$work/fifo-app/klt50-programmer" --yes --terminal </dev/null >"$work/out" 2>"$work/err"
  status=$?
}

run_program-folder-path-too-long() {
  # The program in a folder whose path has more than 255 bytes; a complete application folder as
  # the current directory, which must not be used instead.
  local folder=$work
  while [ ${#folder} -le 300 ]; do folder=$folder/a-folder-whose-name-is-long-enough; done
  mkdir -p "$folder"
  cp "$work/app/klt50-programmer" "$work/app/main.ui" "$folder/"
  (cd "$work/app" && bounded "$1" "$folder/klt50-programmer" --yes --terminal </dev/null \
    >"$work/out" 2>"$work/err")
  status=$?
}

run_answers-that-are-no-button() {
  yes x | bounded "$1" "$work/app/klt50-programmer" --terminal >"$work/out" 2>"$work/err"
  status=${PIPESTATUS[1]}
}

run_input-ends-at-first-prompt() {
  bounded "$1" "$work/app/klt50-programmer" --terminal </dev/null >"$work/out" 2>"$work/err"
  status=$?
}

run_output-closed-at-prompt() {
  # Standard input stays open (a FIFO held open here, never written), so only the closed output
  # can end the prompt.
  mkfifo "$work/input"
  exec 3<>"$work/input"
  bounded "$1" "$work/app/klt50-programmer" --terminal <"$work/input" 2>"$work/err" | true
  status=${PIPESTATUS[0]}
  exec 3>&-
}

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name expected_status expected_line bound expected_commands <<<"$entry"
  start_emulator
  start=$(date +%s%N)
  "run_$name" "$bound"
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  stop_emulator
  problems=()
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    problems+=("still running after $bound s")
  elif [ "$status" != "$expected_status" ]; then
    problems+=("exit status $status, not $expected_status")
  fi
  grep -q -- "$expected_line" "$work/err" || problems+=("no line matching: $expected_line")
  grep -q "^commands: $expected_commands\$" "$work/emulator.out" ||
    problems+=("the emulator received more than it may: $(grep '^commands:' "$work/emulator.out")")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name: status $status in $elapsed_ms ms"
  else
    failed=1
    echo "FAIL $name:"
    printf '       %s\n' "${problems[@]}"
    echo "     --- standard error"
    sed 's/^/       /' "$work/err"
  fi
done
[ $failed = 0 ] && echo "PASS"
exit $failed
