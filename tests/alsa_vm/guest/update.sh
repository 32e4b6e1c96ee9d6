# The whole update of a virtual KLT50 registered as "KLT50" on the sequencer.
. /root/lib.sh
update_succeeds "end-to-end update"
