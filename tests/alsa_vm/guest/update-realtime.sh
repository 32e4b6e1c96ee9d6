# The same update with real-time events between the pieces of every reply: a clock every 10 bytes
# and active sensing before byte 3, each a sequencer event of its own between SysEx events of at
# most 16 bytes, as a sequencer bridge passes them from a device behind a MIDI cable.
. /root/lib.sh
update_succeeds "end-to-end update, real-time events inside split replies" --packet-size 16 \
  --realtime-inside every:10 --realtime-inside 3
