#!/usr/bin/env bash
# A service bench against klt50-emulators on a private JACK server:
#   all:     three devices, the second failing every read-back of one block: --all updates the
#            other two (each with its own image), fails that one alone, prints a line for each and
#            ends with status 1;
#   wait:    --wait with the device started 2 s after the program: it is found and updated;
#   stop:    SIGINT at a confirmation ends the run as cancelled (status 3, nothing sent to the
#            bootloader); SIGTERM during the update finishes the block in progress, fails with
#            status 1 and says where.
# Usage: e2e_bench.sh all|wait|stop PROGRAM EMULATOR IMAGE_TOOL UI_FILE
set -uo pipefail
mode=$1 PROGRAM=$2 EMULATOR=$3 IMAGE_TOOL=$4 UI_FILE=$5
. "$(dirname "$0")/lib.sh"
e2e_start "bench-$mode"

declare -A device_pid=()
bench_cleanup() {
  for name in "${!device_pid[@]}"; do kill "${device_pid[$name]}" 2>/dev/null; done
  wait 2>/dev/null
  e2e_cleanup
}
trap bench_cleanup EXIT

# The emulator as JACK client NAME, with these options; its output in $work/NAME.out.
start_device() {
  local name=$1
  shift
  launch_emulator "$work/$name.out" --name "$name" "$@"
  device_pid[$name]=$launched_pid
}

# Ends the emulator NAME, which prints its summary.
stop_device() {
  kill -TERM "${device_pid[$1]}"
  wait "${device_pid[$1]}"
  unset "device_pid[$1]"
}

# Whether the emulator NAME holds the plain image PLAIN and its checksum matched.
holds() {
  local expected
  expected=$(sha256sum "$work/app/$2" | cut -d' ' -f1)
  grep -q '^checksum match: yes' "$work/$1.out" && grep -q "^flash sha256: $expected" "$work/$1.out"
}

# The program from the app folder in the background, as its own process (so that a signal reaches
# it, and not a shell around it), with standard input from INPUT and its output in OUTPUT; its
# pid in program_pid. Usage: start_program INPUT OUTPUT [OPTION]...
start_program() {
  local input=$1 output=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/app/klt50-programmer" "$@" \
    <"$input" >"$output" 2>&1 &
  program_pid=$!
}

case $mode in
  all)
    start_device KLT50-a
    start_device KLT50-b --corrupt-read 0x2300
    start_device KLT50-c --hw-version 2
    # JACK can drop a message under load, and a lost identity query misses a device; a run that
    # missed one gets a second chance for that alone (updating a device again does no harm).
    for try in 1 2; do
      started=$(date +%s%N)
      run_program --yes --all >"$work/program.out" 2>&1
      status=$?
      [ "$(grep -c ', hardware version [12]: ' "$work/program.out")" = 3 ] && break
      [ "$try" = 2 ] || echo "discovery missed a device; trying again"
    done
    took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$status" = 1 ] || fail "exit status $status, not 1"
    grep -qx 'KLT50-a \[KLT50-a:in\], hardware version 1: updated' "$work/program.out" ||
      fail "no line for KLT50-a"
    grep -qx 'KLT50-b \[KLT50-b:in\], hardware version 1: failed: the block at address 0x2300 did not verify after 5 attempts (written, read back different or not at all)' \
      "$work/program.out" || fail "no line for KLT50-b"
    grep -qx 'KLT50-c \[KLT50-c:in\], hardware version 2: updated' "$work/program.out" ||
      fail "no line for KLT50-c"
    grep -q '^klt50-programmer: 1 of 3 devices failed$' "$work/program.out" ||
      fail "no reason line"
    for name in KLT50-a KLT50-b KLT50-c; do stop_device "$name"; done
    holds KLT50-a plain-other.bin || fail "KLT50-a does not hold its image"
    holds KLT50-c plain-hw2.bin || fail "KLT50-c does not hold its image"
    grep -q '^finished: no' "$work/KLT50-b.out" || fail "KLT50-b was finished"
    echo "figure: --all with three devices, one failing: $took_ms ms"
    ;;
  wait)
    started=$(date +%s%N)
    start_program /dev/null "$work/program.out" --yes --wait 30 --trace "$work/trace.txt"
    sleep 2
    start_device KLT50
    ready_ms=$((($(date +%s%N) - started) / 1000000))
    wait "$program_pid"
    status=$?
    [ "$status" = 0 ] || fail "exit status $status, not 0"
    grep -q 'Waiting for a KLT50 to be connected' "$work/program.out" || fail "no word of the wait"
    stop_device KLT50
    holds KLT50 plain-other.bin || fail "the device does not hold the image"
    grep -q 'wait: a KLT50 answered after' "$work/trace.txt" || fail "trace: no answer in the wait"
    init_ms=$(grep -m1 ' out KLT50  16 bytes: F0 00 06 ' "$work/trace.txt" | awk '{print $1}')
    waited_ms=$(grep -m1 'wait: up to' "$work/trace.txt" | awk '{print $1}')
    echo "figure: from the program's start, the wait began at $waited_ms ms, the device was ready" \
      "at about $ready_ms ms, and INIT went out at $init_ms ms"
    ;;
  stop)
    # At the first confirmation, with nobody answering: SIGINT ends it as a cancel.
    start_device KLT50
    mkfifo "$work/answers"
    exec 3<>"$work/answers" # kept open: the prompt waits for input that does not come
    start_program "$work/answers" "$work/confirm.out"
    for _ in $(seq 100); do
      grep -qs 'Press OK to continue' "$work/confirm.out" && break
      sleep 0.1
    done
    kill -INT "$program_pid"
    wait "$program_pid"
    status=$?
    exec 3>&-
    [ "$status" = 3 ] || fail "SIGINT at a confirmation: exit status $status, not 3"
    grep -q 'the program was interrupted' "$work/confirm.out" || fail "no word of the interrupt"
    stop_device KLT50
    grep -q '^commands: identity 0, init 0,' "$work/KLT50.out" ||
      fail "the cancelled run sent something to the device"

    start_device KLT50

    # During the update: the block in progress is finished and the next one not begun.
    start_program /dev/null "$work/update.out" --yes --trace "$work/trace.txt"
    for _ in $(seq 300); do
      writes=$(grep -cs ' out KLT50  528 bytes: ' "$work/trace.txt")
      [ "${writes:-0}" -ge 10 ] && break
      sleep 0.05
    done
    kill -TERM "$program_pid"
    wait "$program_pid"
    status=$?
    [ "$status" = 1 ] || fail "SIGTERM during the update: exit status $status, not 1"
    grep -Eq '^klt50-programmer: interrupted at block 0x[0-9A-F]{4}: the KLT50 is left in its bootloader, and a new run will update it$' \
      "$work/update.out" || fail "no reason line"
    stop_device KLT50
    writes=$(sed -n 's/^commands: .* write \([0-9]*\), read \([0-9]*\),.*/\1 \2/p' "$work/KLT50.out")
    [ "${writes% *}" = "${writes#* }" ] || fail "a block was written and not read back: $writes"
    grep -q '^finished: no' "$work/KLT50.out" || fail "the device was finished"
    ;;
esac
echo "PASS: $mode"
