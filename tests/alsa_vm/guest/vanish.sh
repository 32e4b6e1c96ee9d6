# The device's port goes away after 20 blocks: the sequencer announces it, and the update ends in
# the failure alert at once, saying where the device was disconnected.
. /root/lib.sh
start_emulator --vanish-after 20
started=$(now)
run_programmer 300
status=$?
took=$(since "$started")
stop_emulator
hung "$status" && fail "the program hung (killed after $took s)"
[ "$status" = 1 ] || fail "exit status $status, not 1 (failed on the device)"
grep -q '^klt50-programmer: the KLT50 was disconnected at the block at address 0x3400' \
  "$PROGRAM_OUT" || fail "no reason line"
grep -q 'There was an error during the firmware update.' "$PROGRAM_OUT" || fail "no failure text"
grep -q '^vanished: yes' "$EMULATOR_OUT" || fail "the emulator did not vanish"
figure "update with a vanishing device, to the failure alert: $took s"
