# SysEx through Midi Through and from a raw device, long messages, the largest single events.
. /root/lib.sh
alsa_guest_tests --gtest_brief=1 \
  --gtest_filter='AlsaGuest.Bootloader*:AlsaGuest.LongSysex*:AlsaGuest.SysexSplit*:AlsaGuest.InputTakes*' ||
  fail "sysex"
