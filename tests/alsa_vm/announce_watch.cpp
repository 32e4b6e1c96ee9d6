// alsa_announce_watch: a sequencer client that listens to System:Announce and prints every client
// and port that comes or goes, with the moment it heard of it, for the guest tests that measure
// how soon a program notices a device that went away:
//   client exit 24 at 12.345678
//   port exit 24:0 at 12.344912
//   port unsubscribed 24:0 -> 128:0 at 12.344100     (sender -> destination)
// The moment is CLOCK_BOOTTIME in seconds, the clock of /proc/uptime. Prints "watching" once it
// listens; ends on SIGTERM.
#include <alsa/asoundlib.h>
#include <time.h>

#include <cstdio>

namespace {

constexpr const char* kClientName = "Announce Watch";

double boot_seconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void print(const snd_seq_event_t& event) {
  const double at = boot_seconds();
  switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
      std::printf("client %s %d at %.6f\n",
                  event.type == SND_SEQ_EVENT_CLIENT_START ? "start" : "exit",
                  event.data.addr.client, at);
      break;
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
      std::printf("port %s %d:%d at %.6f\n",
                  event.type == SND_SEQ_EVENT_PORT_START ? "start" : "exit", event.data.addr.client,
                  event.data.addr.port, at);
      break;
    case SND_SEQ_EVENT_PORT_SUBSCRIBED:
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
      std::printf("port %s %d:%d -> %d:%d at %.6f\n",
                  event.type == SND_SEQ_EVENT_PORT_SUBSCRIBED ? "subscribed" : "unsubscribed",
                  event.data.connect.sender.client, event.data.connect.sender.port,
                  event.data.connect.dest.client, event.data.connect.dest.port, at);
      break;
    default:
      return;
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) {
    std::fprintf(stderr, "alsa_announce_watch: cannot open the sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(seq, kClientName);
  const int port = snd_seq_create_simple_port(
      seq, kClientName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0 ||
      snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
    std::fprintf(stderr, "alsa_announce_watch: cannot listen to System:Announce\n");
    return 1;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  for (;;) {
    snd_seq_event_t* event = nullptr;
    const int result = snd_seq_event_input(seq, &event);
    if (result == -ENOSPC) continue;  // overrun: some announcements were lost; go on
    if (result < 0) {
      std::fprintf(stderr, "alsa_announce_watch: reading failed: %s\n", snd_strerror(result));
      return 1;
    }
    if (event != nullptr) print(*event);
  }
}
