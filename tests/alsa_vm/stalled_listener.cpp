// alsa_stalled_listener PORT: a sequencer client that subscribes to the port named PORT and then
// never reads, like a MIDI monitor that has hung. Once its input pool is full, every event sent to
// PORT's subscribers is refused for it. Prints "listening" when subscribed; ends on SIGTERM.
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kClientName = "Stalled Listener";

// The first port named `name` of another client; false when there is none.
bool find_port(snd_seq_t* seq, const char* name, snd_seq_addr_t& address) {
  snd_seq_client_info_t* client_info = nullptr;
  snd_seq_port_info_t* port_info = nullptr;
  snd_seq_client_info_alloca(&client_info);
  snd_seq_port_info_alloca(&port_info);
  snd_seq_client_info_set_client(client_info, -1);
  while (snd_seq_query_next_client(seq, client_info) >= 0) {
    snd_seq_port_info_set_client(port_info, snd_seq_client_info_get_client(client_info));
    snd_seq_port_info_set_port(port_info, -1);
    while (snd_seq_query_next_port(seq, port_info) >= 0) {
      if (std::strcmp(snd_seq_port_info_get_name(port_info), name) == 0) {
        address = *snd_seq_port_info_get_addr(port_info);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) {
    std::fprintf(stderr, "alsa_stalled_listener: cannot open the sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(seq, kClientName);
  const int port = snd_seq_create_simple_port(
      seq, kClientName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t source{};
  if (port < 0 || !find_port(seq, argv[1], source) ||
      snd_seq_connect_from(seq, port, source.client, source.port) < 0) {
    std::fprintf(stderr, "alsa_stalled_listener: cannot subscribe to %s\n", argv[1]);
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) pause();
}
