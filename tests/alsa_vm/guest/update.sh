# The whole update of a virtual KLT50 registered as "KLT50" on the sequencer.
. /root/lib.sh
start_emulator
started=$(now)
run_programmer 900
status=$?
took=$(since "$started")
stop_emulator
hung "$status" && fail "the program hung (killed after $took s)"
[ "$status" = 0 ] || fail "exit status $status"
grep -q 'Firmware update completed successfully.' "$PROGRAM_OUT" || fail "no success text"
grep -q '^checksum match: yes' "$EMULATOR_OUT" || fail "the checksum does not match"
expected=$(sha256sum "$APP/plain-other.bin" | cut -d' ' -f1)
grep -q "^flash sha256: $expected" "$EMULATOR_OUT" || fail "the flash differs from the image"
figure "end-to-end update: $took s"
