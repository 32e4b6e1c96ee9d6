# The same update with every reply cut into events of at most 16 bytes and real-time bytes after
# each reply, as a device behind a MIDI cable delivers them.
. /root/lib.sh
update_succeeds "end-to-end update, replies in 16-byte events" --packet-size 16 --realtime-noise
