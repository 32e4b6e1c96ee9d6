# SysEx through Midi Through and from a raw device, long messages, the largest single events;
# real-time and channel events, and nothing after a disconnection.
. /root/lib.sh
alsa_guest_tests --gtest_brief=1 \
  --gtest_filter='AlsaGuest.Bootloader*:AlsaGuest.LongSysex*:AlsaGuest.SysexSplit*:AlsaGuest.InputTakes*:AlsaGuest.RealTime*' ||
  fail "sysex"
