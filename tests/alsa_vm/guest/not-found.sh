# No device: only Midi Through and the virtual raw MIDI ports. Each silent candidate costs the
# 100 ms identity wait, and the only alert on the way is the not-found one.
. /root/lib.sh
alsa_guest_tests --gtest_brief=1 --gtest_filter='AlsaGuest.Discovery*' || fail "discovery"
started=$(now)
run_programmer 120
status=$?
took=$(since "$started")
hung "$status" && fail "the program hung"
[ "$status" = 4 ] || fail "exit status $status, not 4 (no device)"
grep -Eq '^klt50-programmer: no KLT50 found: [0-9]+ candidates? tried, none answered .*the ALSA sequencer' \
  "$PROGRAM_OUT" || fail "no reason line"
grep -q 'No KLT50 active on your system.' "$PROGRAM_OUT" || fail "no not-found alert"
grep -q 'Error opening midi input device.' "$PROGRAM_OUT" && fail "an input error alert"
grep -q 'Error initialising midi output device.' "$PROGRAM_OUT" && fail "an output error alert"
grep -q 'There was an error during the firmware update.' "$PROGRAM_OUT" || fail "no failure text"
figure "program run without a device: $took s"
