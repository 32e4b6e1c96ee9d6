# Our endpoints are the other clients' routable ports, named as aconnect -l names them; our own
# client bears the name given to create_client.
. /root/lib.sh
cat /proc/asound/seq/clients
alsa_guest_tests --gtest_brief=1 \
  --gtest_filter='AlsaGuest.Endpoints*:AlsaGuest.TheSequencerClient*' || fail "enumeration"
