# The update while another client listens to the device's port and never reads: once that
# client's input is full, the device's replies are refused for it, and the update must go on.
. /root/lib.sh
start_emulator
alsa_stalled_listener KLT50 >/tmp/listener.out 2>&1 &
listener=$!
for _ in $(seq 50); do
  grep -q '^listening' /tmp/listener.out && break
  sleep 0.1
done
grep -q '^listening' /tmp/listener.out || fail "the listener did not subscribe: $(cat /tmp/listener.out)"
check_update "end-to-end update beside a stalled listener"
# The listener was really in the way: some replies were refused for it.
grep -q '^dropped messages: [1-9]' "$EMULATOR_OUT" || fail "no reply was refused for the listener"
kill "$listener"
