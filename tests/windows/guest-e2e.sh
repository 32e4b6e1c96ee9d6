# The Windows program under wine against a real ALSA sequencer, in the qemu guest that shares the
# host's root (run-in-vm.sh -H; the shell is the host's): klt50-emulator on the sequencer as the
# device, wine's WinMM reaching it through its ALSA driver.
# Arguments: REPO WINDOWS_APP LINUX_APP EMULATOR [TEST...]
#   tests: list update linux hw2 vanish not-found (default: all, in that order)
# Prints "PASS name (...)" or "FAIL name: why" per test, "figure: ..." lines, and ends with the
# number that failed as its status.
#
# Wine's end. Under wine, a process that exits (ExitProcess) after opening any MIDI device crashes
# in the ALSA MIDI driver's process-detach code with SIGSEGV (status 139), even a few lines that
# open and close one output; one that is terminated never does. The program ends by
# TerminateProcess once it is done (host::end_process), so its status is its own: every run here
# is judged by its status, what it printed and the device's verdict, and a crash at exit fails.
set -u
repo=$1 app=$2 linux_app=$3 emulator=$4
shift 4
tests=${*:-list update linux hw2 vanish not-found}
export KLT50_WINEPREFIX=${WINEPREFIX:?the guest has no wine prefix}
export WINEDEBUG=-all
out=/tmp/program.out emu_out=/tmp/emulator.out
emu_pid=
failed=0

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
figure() { echo "figure: $*"; }

start_emulator() {
  "$emulator" --alsa "$@" >"$emu_out" 2>&1 &
  emu_pid=$!
  for _ in $(seq 100); do
    grep -qs '^ready' "$emu_out" && return 0
    sleep 0.1
  done
  return 1
}
stop_emulator() {
  [ -n "$emu_pid" ] || return 0
  kill -TERM "$emu_pid"
  wait "$emu_pid"
  emu_pid=
}

# Runs the Windows program under wine with the given options, output to $out; sets $status and
# $took, and $crashed when wine died of a signal after the program's own end.
run_windows() {
  local started
  started=$(now)
  timeout 600 "$repo/scripts/wine-run" "$app/klt50-programmer.exe" "$@" </dev/null >"$out" 2>&1
  status=$?
  took=$(since "$started")
  sed -i 's/\r$//' "$out"  # the console's line ends
  crashed=no
  [ "$status" -ge 128 ] && [ "$status" != 124 ] && crashed=yes
}

fail() {
  echo "FAIL $name: $*"
  echo "--- program output"
  cat "$out"
  [ -f "$emu_out" ] && { echo "--- emulator output"; cat "$emu_out"; }
  echo "--- sequencer clients"
  cat /proc/asound/seq/clients
  failed=$((failed + 1))
  stop_emulator
}
pass() { echo "PASS $name ($*)"; }

# The update ended as it should: the program's status (or, where wine crashed at exit, its success
# line), the device's checksum verdict and its flash equal to the plain image.
check_update() {
  local plain=$1 expected
  grep -q 'Firmware update completed successfully.' "$out" || return 1
  [ "$status" = 0 ] || return 1
  grep -q '^checksum match: yes' "$emu_out" || return 1
  expected=$(sha256sum "$plain" | cut -d' ' -f1)
  grep -q "^flash sha256: $expected" "$emu_out"
}

# The first wine run of a fresh guest starts wine's session: paid once, before the tests.
started=$(now)
"$repo/scripts/wine-run" "$app/klt50-programmer.exe" --version >/dev/null 2>&1
figure "first wine start in the guest: $(since "$started") s"

for name in $tests; do
  case $name in
    list)
      start_emulator || { fail "the emulator did not get ready"; continue; }
      run_windows --list
      stop_emulator
      if ! grep -q '#1:out .*: hardware version 1$' "$out"; then
        fail "the KLT50 is not listed with its address and answer"
      elif [ "$status" != 0 ]; then
        fail "exit status $status (crashed at exit: $crashed)"
      else
        pass "status $status, $took s"
      fi
      ;;
    update)
      start_emulator || { fail "the emulator did not get ready"; continue; }
      run_windows --yes --terminal
      stop_emulator
      if check_update "$app/plain-other.bin"; then
        pass "status $status, $took s"
        figure "update under wine: $took s"
      else
        fail "the update did not succeed (status $status, crashed at exit: $crashed)"
      fi
      ;;
    linux)
      # The Linux program in the same guest, for the comparison.
      start_emulator || { fail "the emulator did not get ready"; continue; }
      started=$(now)
      timeout 600 "$linux_app/klt50-programmer" --yes --terminal </dev/null >"$out" 2>&1
      status=$?
      took=$(since "$started")
      crashed=no
      stop_emulator
      if check_update "$linux_app/plain-other.bin"; then
        pass "status $status, $took s"
        figure "update by the Linux program: $took s"
      else
        fail "the Linux program's update did not succeed (status $status)"
      fi
      ;;
    hw2)
      start_emulator --hw-version 2 || { fail "the emulator did not get ready"; continue; }
      run_windows --yes --terminal
      stop_emulator
      if check_update "$app/plain-hw2.bin"; then
        pass "status $status, $took s"
      else
        fail "the hardware 2 update did not succeed (status $status, crashed at exit: $crashed)"
      fi
      ;;
    vanish)
      # The device's port goes away after 20 blocks. Wine lists the sequencer's ports once, when
      # its driver starts, and says nothing when one goes, so the program learns it from the
      # device's silence: the block is retried and the update fails on it, never as a success.
      start_emulator --vanish-after 20 || { fail "the emulator did not get ready"; continue; }
      run_windows --yes --terminal
      stop_emulator
      reason=$(grep '^klt50-programmer: ' "$out" | tail -1)
      if [ "$status" != 1 ]; then
        fail "exit status $status, not 1 (crashed at exit: $crashed)"
      elif ! grep -q 'There was an error during the firmware update.' "$out"; then
        fail "no failure text"
      elif ! grep -q '^vanished: yes' "$emu_out"; then
        fail "the emulator did not vanish"
      else
        pass "status $status, $took s: ${reason#klt50-programmer: }"
      fi
      ;;
    not-found)
      run_windows --yes --terminal
      if ! grep -q '^klt50-programmer: no KLT50 found: .*Windows MIDI (WinMM)' "$out"; then
        fail "no reason line"
      elif ! grep -q 'No KLT50 active on your system.' "$out"; then
        fail "no not-found alert"
      elif [ "$status" != 4 ]; then
        fail "exit status $status, not 4 (crashed at exit: $crashed)"
      else
        pass "status $status, $took s"
      fi
      ;;
    *)
      echo "FAIL $name: no such test"
      failed=$((failed + 1))
      ;;
  esac
done
exit "$failed"
