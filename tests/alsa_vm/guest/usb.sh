# A real USB MIDI device: USB gadgets on a virtual bus (dummy_hcd with two device controllers),
# each played by klt50-emulator on its device side (--rawmidi); the program runs unchanged on the
# host side, where the kernel's USB MIDI class driver makes the sequencer client "KLT50" with the
# port "KLT50 MIDI 1", a kernel port. One boot, the cases in turn:
#   - a full update for hardware 1 and for hardware 2, from the two-image file;
#   - real-time bytes inside the replies and after them, on the wire between the device's bytes;
#   - unplugged once it has written block 20: status 1 and a reason that says the device was
#     disconnected, within 1 s of the kernel's announcement; plugged back in, the update run again
#     succeeds from the half-written flash;
#   - two devices of the same name: --list shows both, by their addresses, with their answers; a
#     plain update updates one fully and leaves the other untouched (it never gets INIT); --all
#     updates both, each with its own image, and prints a line for each;
#   - --wait with the device plugged in 2 s after the program started: found and updated.
# The guest's clock counts instructions (run-in-vm.sh -i): the times measured here, the bound on
# noticing the unplug included, are guest time, which the host's load does not stretch.
. /root/lib.sh
# How soon after the kernel announces the unplug the program must have ended, in hundredths.
DISCONNECT_BOUND_CS=100

usb_device a 0 0001
EMULATOR_ON="--rawmidi hw:KLT50dev0,0"

update_succeeds "USB (guest clock): update, hardware 1"
IMAGE=$APP/plain-hw2.bin
update_succeeds "USB (guest clock): update, hardware 2" --hw-version 2
IMAGE=
update_succeeds "USB (guest clock): update, real-time bytes inside and after the replies" \
  --realtime-inside every:10 --realtime-inside 3 --realtime-noise

# ---- unplugged at block 20, plugged back in -------------------------------------------------
client=$(usb_client 0) || fail "no host-side client for the device"
alsa_announce_watch >/tmp/announce.out 2>&1 &
watcher=$!
await_line 5 /tmp/announce.out '^watching' || fail "the announcement watcher did not start"
start_emulator --vanish-after 20
(
  run_programmer 120
  echo "$? $(now)" >/tmp/program.end
) &
program=$!
# The device answers 20 writes and falls silent at the next; that is when it is unplugged.
await_line 120 "$EMULATOR_OUT" '^vanished after 20 blocks written' ||
  fail "unplug: the device did not reach block 20"
usb_unplug a
wait "$program"
read -r status ended </tmp/program.end
kill "$watcher"
hung "$status" && fail "unplug: the program hung"
[ "$status" = 1 ] || fail "unplug: exit status $status, not 1 (failed on the device)"
grep -q '^klt50-programmer: .*disconnected' "$PROGRAM_OUT" ||
  fail "unplug: no reason line saying the device was disconnected"
grep -q 'There was an error during the firmware update.' "$PROGRAM_OUT" ||
  fail "unplug: no failure text"
# The first announcement that the device's client is going: its port unsubscribed or gone.
announced=$(awk -v c="$client" '
  ($2 == "exit" || $2 == "unsubscribed") && (index($0, " " c ":") || $3 == c) { print $NF; exit }
  ' /tmp/announce.out)
[ -n "$announced" ] || fail "unplug: the kernel announced nothing: $(cat /tmp/announce.out)"
took=$(awk -v a="$announced" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
figure "USB (guest clock): unplugged at block 20, the program ended $took s after the kernel's announcement"
awk -v t="$took" -v bound=$DISCONNECT_BOUND_CS 'BEGIN { exit !(t * 100 <= bound) }' ||
  fail "unplug: the program ended $took s after the kernel's announcement"
await_line 5 "$EMULATOR_OUT" '^unplugged' || fail "unplug: the device side did not go away"

usb_plug a 0
await_line 5 "$EMULATOR_OUT" '^plugged in' || fail "replug: the device side did not come back"
run_update "USB (guest clock): update after plugging back in"
# 20 blocks before the unplug, then the whole image from the start.
grep -q '^commands: identity 2, init 2, erase 2, write 117,' "$EMULATOR_OUT" ||
  fail "replug: not a whole update after 20 blocks"

# ---- two devices of the same name -------------------------------------------------------------
usb_device b 1 0002
client_a=$(usb_client 0) || fail "no host-side client for device a"
client_b=$(usb_client 1) || fail "no host-side client for device b"
[ "$client_a" != "$client_b" ] || fail "two devices, one client"
A_OUT=/tmp/emulator-a.out
B_OUT=/tmp/emulator-b.out
# Device a answers as hardware 1, device b as hardware 2.
start_pair() {
  EMULATOR_OUT=$B_OUT EMULATOR_ON="--rawmidi hw:KLT50dev1,0"
  start_emulator --hw-version 2
  pid_b=$EMULATOR_PID
  EMULATOR_OUT=$A_OUT EMULATOR_ON="--rawmidi hw:KLT50dev0,0"
  start_emulator
  pid_a=$EMULATOR_PID
}
stop_pair() {
  EMULATOR_PID=$pid_a
  stop_emulator
  EMULATOR_PID=$pid_b
  stop_emulator
}

start_pair
printf '' | timeout 60 "$APP/klt50-programmer" --list >"$PROGRAM_OUT" 2>&1
status=$?
stop_pair
[ "$status" = 0 ] || fail "--list: exit status $status"
for device in "$client_a 1" "$client_b 2"; do
  set -- $device
  grep -qxF "  KLT50 MIDI 1 [$1:0]: hardware version $2" "$PROGRAM_OUT" ||
    fail "--list: no answer of hardware $2 from $1:0"
done

start_pair
run_programmer 900
status=$?
stop_pair
[ "$status" = 0 ] || fail "two devices: exit status $status"
updated=
for device in "a $A_OUT $APP/plain-other.bin" "b $B_OUT $APP/plain-hw2.bin"; do
  set -- $device
  if device_updated "$2" "$3"; then
    updated="$updated$1"
  else
    grep -q '^commands: identity [01], init 0, erase 0, write 0, read 0, checksum 0' "$2" ||
      fail "two devices: device $1 was touched but not updated"
  fi
done
[ "${#updated}" = 1 ] || fail "two devices: updated '$updated', not exactly one"
figure "USB, two devices of the same name: device $updated updated, the other untouched"

# ---- every device in one run (--all) ----------------------------------------------------------
start_pair
started=$(now)
printf '' | timeout 900 "$APP/klt50-programmer" --yes --all >"$PROGRAM_OUT" 2>&1
status=$?
took=$(since "$started")
stop_pair
[ "$status" = 0 ] || fail "--all: exit status $status"
device_updated "$A_OUT" "$APP/plain-other.bin" || fail "--all: device a not updated"
device_updated "$B_OUT" "$APP/plain-hw2.bin" || fail "--all: device b not updated"
for device in "$client_a 1" "$client_b 2"; do
  set -- $device
  grep -qxF "KLT50 MIDI 1 [$1:0], hardware version $2: updated" "$PROGRAM_OUT" ||
    fail "--all: no line for $1:0"
done
figure "USB (guest clock): --all, two devices: $took s"

# ---- a device plugged in after the start (--wait) ---------------------------------------------
usb_unplug b
EMULATOR_OUT=$A_OUT EMULATOR_ON="--rawmidi hw:KLT50dev0,0"
start_emulator
usb_unplug a
await_line 5 "$EMULATOR_OUT" '^unplugged' || fail "wait: the device side did not go away"
started=$(now)
(
  printf '' | timeout 120 "$APP/klt50-programmer" --yes --wait 30 --trace /tmp/wait.trace \
    >"$PROGRAM_OUT" 2>&1
  echo "$?" >/tmp/program.end
) &
program=$!
sleep 2
usb_plug a 0
plugged=$(since "$started")
wait "$program"
read -r status </tmp/program.end
stop_emulator
[ "$status" = 0 ] || fail "wait: exit status $status, not 0"
device_updated "$A_OUT" "$APP/plain-other.bin" || fail "wait: the device was not updated"
# INIT_BOOTLOADER's line in the trace, in ms from the program's start.
init_ms=$(awk '/ out .* 16 bytes: F0 00 06 / { print $1; exit }' /tmp/wait.trace)
[ -n "$init_ms" ] || fail "wait: no INIT_BOOTLOADER in the trace"
figure "USB (guest clock): plugged in $plugged s after the program started (its client seen)," \
  "INIT_BOOTLOADER sent at $(awk -v m="$init_ms" 'BEGIN { printf "%.2f", m / 1000 }') s"
