#!/usr/bin/env bash
# Runs the guest tests, each in its own VM (run-in-vm.sh), against the programs of a build tree.
# usage: run_guest_tests.sh BUILD_DIR [TEST...]
#   tests: enumeration sysex update update-split update-realtime update-listener not-found vanish
#   usb desktop (default: all; usb boots with a virtual USB bus and makes USB MIDI devices on it;
#   desktop runs the host's PipeWire, WirePlumber and D-Bus in a guest with the host's root, a USB
#   MIDI device on its virtual bus)
# Prints a line per test, the figures the tests measured and "N passed, N failed" (and how many
# were skipped: a test that exits 77 lacks something on the host); exits 1 when a test failed.
# ALSA_VM_KEEP_LOGS=1 keeps the logs (their folder is printed).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:?usage: $0 BUILD_DIR [TEST...]}
shift
tests=("$@")
[ ${#tests[@]} -gt 0 ] ||
  tests=(enumeration sysex update update-split update-realtime update-listener not-found vanish usb
    desktop)

programmer=$build/app/klt50-programmer
emulator=$build/tools/emulator/klt50-emulator
image_tool=$build/tools/image/klt50-image
probe=$build/tests/alsa_vm/alsa_guest_tests
stalled=$build/tests/alsa_vm/alsa_stalled_listener
watch=$build/tests/alsa_vm/alsa_announce_watch
for f in "$programmer" "$emulator" "$image_tool" "$probe" "$stalled" "$watch"; do
  [ -x "$f" ] || { echo "run_guest_tests: $f is not built" >&2; exit 2; }
done

# Under /tmp: the guest with the host's root keeps it visible (run-in-vm.sh -w).
work=$(mktemp -d /tmp/alsa-vm-tests.XXXXXX)
if [ "${ALSA_VM_KEEP_LOGS:-0}" = 1 ]; then
  echo "logs: $work"
else
  trap 'rm -rf "$work"' EXIT
fi
"$repo/tests/e2e/make_app_folder.sh" "$programmer" "$repo/resources/main.ui" "$image_tool" \
  "$work/app" || { echo "run_guest_tests: cannot make the application folder" >&2; exit 2; }

# What each test needs in the guest (the Qt program brings ~80 MB of libraries).
app=(-f "$work/app:app")
emu=(-f "$emulator:bin/klt50-emulator")
tests_bin=(-f "$probe:bin/alsa_guest_tests")
listener=(-f "$stalled:bin/alsa_stalled_listener")
usb=(-f "$watch:bin/alsa_announce_watch" -f "$here/guest/gadget.sh:gadget.sh")
lib=(-f "$here/guest/lib.sh:lib.sh" -f "$repo/scripts/lib/emulator.sh:emulator.sh")

# The guest with the host's root sees the build and the repository at their own paths; a checkout
# under /tmp (the guest's /tmp is its own) is kept visible.
hostroot=(-H -w "$work")
for dir in "$repo" "$(cd "$build" && pwd)"; do
  case $dir/ in /tmp/*) hostroot+=(-w "$dir") ;; esac
done

passed=0 failed=0 skipped=0
figures=() boots_plain=() boots_qt=() boots_usb=() boots_desktop=()
for t in "${tests[@]}"; do
  driver=$here/guest/$t.sh
  if [ ! -f "$driver" ]; then
    echo "FAIL $t: no such test"
    failed=$((failed + 1))
    continue
  fi
  vm=() args=()
  case $t in
    enumeration | sysex) files=("${tests_bin[@]}") limit=300 ;;
    not-found) files=("${tests_bin[@]}" "${app[@]}") limit=300 ;;
    update | update-split | update-realtime) files=("${app[@]}" "${emu[@]}") limit=1200 ;;
    update-listener) files=("${app[@]}" "${emu[@]}" "${listener[@]}") limit=1200 ;;
    vanish) files=("${app[@]}" "${emu[@]}") limit=600 ;;
    # a virtual USB bus with two device controllers; the guest's clock counts instructions (1 in
    # 2 ns), so that the bound on noticing an unplug does not depend on the host's load
    usb) files=("${app[@]}" "${emu[@]}" "${usb[@]}") limit=1200 vm=(-u -o 'dummy_hcd num=2' -i 1) ;;
    # the host's root (its PipeWire, WirePlumber and D-Bus), a virtual USB bus, the guest's clock
    # counting instructions as for usb
    desktop)
      files=() limit=900 vm=("${hostroot[@]}" -u -i 1 -m 1024)
      args=("$repo" "$work/app" "$(cd "$(dirname "$emulator")" && pwd)/klt50-emulator")
      ;;
    *) files=("${tests_bin[@]}" "${app[@]}" "${emu[@]}") limit=600 ;;
  esac
  log=$work/$t.log
  [ ${#files[@]} = 0 ] || files+=("${lib[@]}")
  "$here/run-in-vm.sh" -t "$limit" "${vm[@]+"${vm[@]}"}" "${files[@]+"${files[@]}"}" "$driver" \
    "${args[@]+"${args[@]}"}" >"$log" 2>&1
  status=$?
  times=$(sed -n 's/^alsa-vm: boot \([0-9.]*\) s, driver \([0-9.]*\) s$/boot \1 s, run \2 s/p' "$log")
  if [ "$status" = 0 ]; then
    echo "PASS $t (${times:-no times})"
    passed=$((passed + 1))
  elif [ "$status" = 77 ]; then
    echo "SKIP $t: $(sed -n 's/^SKIP: //p' "$log" | head -n 1)"
    skipped=$((skipped + 1))
  else
    case $status in
      124) why="the VM timed out after $limit s" ;;
      125) why="the VM failed" ;;
      *) why="status $status" ;;
    esac
    echo "FAIL $t: $why (${times:-no times})"
    sed 's/^/    /' "$log"
    failed=$((failed + 1))
  fi
  while IFS= read -r line; do figures+=("$line"); done < <(sed -n 's/^figure: //p' "$log")
  boot=$(sed -n 's/^alsa-vm: boot \([0-9.]*\) s.*/\1/p' "$log")
  if [ -n "$boot" ]; then
    case $t in
      enumeration | sysex) boots_plain+=("$boot") ;;
      usb) boots_usb+=("$boot") ;;
      desktop) boots_desktop+=("$boot") ;;
      *) boots_qt+=("$boot") ;;
    esac
  fi
done

mean() { printf '%s\n' "$@" | awk '{ s += $1; n++ } END { if (n) printf "%.2f", s / n }'; }
echo "figures:"
[ ${#boots_plain[@]} -gt 0 ] &&
  echo "  guest boot, to the driver's start: $(mean "${boots_plain[@]}") s (mean of ${#boots_plain[@]})"
[ ${#boots_qt[@]} -gt 0 ] &&
  echo "  guest boot with the Qt program's libraries: $(mean "${boots_qt[@]}") s (mean of ${#boots_qt[@]})"
[ ${#boots_usb[@]} -gt 0 ] &&
  echo "  guest boot with the Qt program's libraries and the USB modules: $(mean "${boots_usb[@]}") s (mean of ${#boots_usb[@]})"
[ ${#boots_desktop[@]} -gt 0 ] &&
  echo "  guest boot with the host's root and the USB modules: $(mean "${boots_desktop[@]}") s (mean of ${#boots_desktop[@]})"
for f in "${figures[@]+"${figures[@]}"}"; do echo "  $f"; done
summary="$passed passed, $failed failed"
[ "$skipped" = 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" = 0 ]
