# The Windows program under wine against a real ALSA sequencer, in the qemu guest that shares the
# host's root (run-in-vm.sh -H; the shell is the host's): klt50-emulator on the sequencer as the
# device, wine's WinMM reaching it through its ALSA driver.
# Arguments: REPO WINDOWS_APP LINUX_APP EMULATOR [TEST...]
#   tests: list update linux hw2 image vanish not-found (default: all, in that order)
# Prints "PASS name (...)" or "FAIL name: why" per test, "figure: ..." lines, and ends with the
# number that failed as its status.
#
# Wine's end. Under wine, a process that exits (ExitProcess) after opening any MIDI device crashes
# with SIGSEGV (status 139) as it ends: a probe of a few lines that opens and closes one output
# crashes 3 times in 3. The program therefore ends by TerminateProcess once it is done
# (host::end_process), and waits for wine to deliver the MIM_CLOSE of each input it closes. What
# still crashes now and then is wine's termination of its own ALSA MIDI notification thread
# (winealsa_midi_notify, which exists once the driver is loaded; at the end it and the main thread
# are the process's only threads): the core shows that thread taking the termination signal in
# ntdll's system-call dispatcher while the main thread is in NtTerminateProcess. So a run is judged
# by its status and, where wine died of a signal after the program's last line, by what the
# program printed and by the device's verdict; such runs are counted in a figure.
set -u
REPO=$1 app=$2 linux_app=$3 emulator=$4
shift 4
tests=${*:-list update linux hw2 image vanish not-found}
# The guest drivers' helpers (now, since, figure, start_emulator and stop_emulator: the emulator
# on the sequencer, its output in EMULATOR_OUT); fail is this script's own, below.
host_path=$PATH
# shellcheck source=tests/alsa_vm/guest/lib.sh
. "$REPO/tests/alsa_vm/guest/lib.sh"
PATH="$(dirname "$emulator"):$host_path"
export PATH
repo=$REPO
export KLT50_WINEPREFIX=${WINEPREFIX:?the guest has no wine prefix}
export WINEDEBUG=-all
out=$PROGRAM_OUT emu_out=$EMULATOR_OUT
failed=0 wine_runs=0 wine_crashes=0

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
  wine_runs=$((wine_runs + 1))
  if [ "$status" -ge 128 ] && [ "$status" != 124 ]; then
    crashed=yes
    wine_crashes=$((wine_crashes + 1))
  fi
}

# The program's status is the one expected, or wine crashed after the program had done.
status_is() { [ "$status" = "$1" ] || [ "$crashed" = yes ]; }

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
# The span the emulator timed from the first INIT_BOOTLOADER to the CHECKSUM: the update itself,
# without the program's start (wine's is seconds in the guest) and the alerts.
span() { sed -n 's/^span init-checksum: \([0-9.]*\) ms$/\1/p' "$emu_out"; }
crash_note() { [ "$crashed" = yes ] && printf ', wine crashed after the program ended'; }

# The update ended as it should: the program's status (or, where wine crashed at exit, its success
# line), the device's checksum verdict and its flash equal to the plain image $1.
update_ended_well() {
  grep -q 'Firmware update completed successfully.' "$out" || return 1
  status_is 0 || return 1
  device_updated "$emu_out" "$1"
}

# The first wine run of a fresh guest starts wine's session: paid once, before the tests.
started=$(now)
"$repo/scripts/wine-run" "$app/klt50-programmer.exe" --version >/dev/null 2>&1
figure "first wine start in the guest: $(since "$started") s"

for name in $tests; do
  case $name in
    list)
      start_emulator || continue
      run_windows --list
      stop_emulator
      if ! grep -q '#1:out .*: hardware version 1$' "$out"; then
        fail "the KLT50 is not listed with its address and answer"
      elif ! status_is 0; then
        fail "exit status $status"
      else
        pass "status $status$(crash_note), $took s"
      fi
      ;;
    update)
      start_emulator || continue
      run_windows --yes --terminal
      stop_emulator
      if update_ended_well "$app/plain-other.bin"; then
        pass "status $status$(crash_note), $took s"
        figure "update under wine: $took s, of it from INIT_BOOTLOADER to CHECKSUM: $(span) ms"
      else
        fail "the update did not succeed (status $status, crashed at exit: $crashed)"
      fi
      ;;
    linux)
      # The Linux program in the same guest, for the comparison.
      start_emulator || continue
      started=$(now)
      timeout 600 "$linux_app/klt50-programmer" --yes --terminal </dev/null >"$out" 2>&1
      status=$?
      took=$(since "$started")
      crashed=no
      stop_emulator
      if update_ended_well "$linux_app/plain-other.bin"; then
        pass "status $status$(crash_note), $took s"
        figure "update by the Linux program: $took s, of it from INIT_BOOTLOADER to CHECKSUM: $(span) ms"
      else
        fail "the Linux program's update did not succeed (status $status)"
      fi
      ;;
    hw2)
      start_emulator --hw-version 2 || continue
      run_windows --yes --terminal
      stop_emulator
      if update_ended_well "$app/plain-hw2.bin"; then
        pass "status $status$(crash_note), $took s"
      else
        fail "the hardware 2 update did not succeed (status $status, crashed at exit: $crashed)"
      fi
      ;;
    image)
      # --image with a path of characters beyond ASCII, as Windows names it (the guest's /tmp is
      # wine's Z:\tmp).
      mkdir -p "/tmp/Fïrmwäre 日本"
      cp "$app/klt50-firmware.bin" "/tmp/Fïrmwäre 日本/klt50 ♫.bin"
      start_emulator || continue
      run_windows --yes --terminal --image 'Z:\tmp\Fïrmwäre 日本\klt50 ♫.bin'
      stop_emulator
      if update_ended_well "$app/plain-other.bin"; then
        pass "status $status$(crash_note), $took s"
      else
        fail "the update from --image did not succeed (status $status, crashed at exit: $crashed)"
      fi
      ;;
    vanish)
      # The device's port goes away after 20 blocks. Wine lists the sequencer's ports once, when
      # its driver starts, and says nothing when one goes, so the program learns it from the
      # device's silence: the block is retried and the update fails on it, never as a success.
      start_emulator --vanish-after 20 || continue
      run_windows --yes --terminal
      stop_emulator
      reason=$(grep '^klt50-programmer: ' "$out" | tail -1)
      if ! status_is 1; then
        fail "exit status $status, not 1"
      elif ! grep -q 'There was an error during the firmware update.' "$out"; then
        fail "no failure text"
      elif ! grep -q '^vanished: yes' "$emu_out"; then
        fail "the emulator did not vanish"
      else
        pass "status $status$(crash_note), $took s: ${reason#klt50-programmer: }"
      fi
      ;;
    not-found)
      run_windows --yes --terminal
      if ! grep -q '^klt50-programmer: no KLT50 found: .*Windows MIDI (WinMM)' "$out"; then
        fail "no reason line"
      elif ! grep -q 'No KLT50 active on your system.' "$out"; then
        fail "no not-found alert"
      elif ! status_is 4; then
        fail "exit status $status, not 4"
      else
        pass "status $status$(crash_note), $took s"
      fi
      ;;
    *)
      echo "FAIL $name: no such test"
      failed=$((failed + 1))
      ;;
  esac
done
figure "wine crashed after the program ended: $wine_crashes of $wine_runs runs"
exit "$failed"
