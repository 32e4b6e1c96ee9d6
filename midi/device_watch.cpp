// Waiting for a device to appear: the search that found nothing sleeps until the MIDI service says
// that endpoints came, and then queries each new candidate.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/host.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/trace.h"

namespace {

constexpr std::uint32_t kMsPerSecond = 1000;
// Endpoints come in bursts (a client, then each of its ports, then its activation): once one
// appears, the search waits this long without a further one before it lists them.
constexpr std::uint32_t kSettleMs = 250;
// Long enough for "Waiting for a KLT50 to be connected: 86400 s left..." and any title.
constexpr std::size_t kWaitTextSize = 96;

bool tried_before(const std::vector<MIDIEndpointRef>& tried, MIDIEndpointRef endpoint) {
  return std::find(tried.begin(), tried.end(), endpoint) != tried.end();
}

// Lets the endpoints that are coming settle, within `deadline_ms` of `start`.
void let_settle(std::uint32_t start, std::uint32_t deadline_ms) {
  std::uint32_t quiet_since = GetTickCount();
  for (;;) {
    const std::uint32_t now = GetTickCount();
    if (now - quiet_since >= kSettleMs || now - start >= deadline_ms) return;
    if (host::interrupt_requested()) return;
    SleepUntilWoken(std::min(kSettleMs - (now - quiet_since), deadline_ms - (now - start)));
    if (MidiEndpointsAdded()) quiet_since = GetTickCount();
  }
}

// Queries the candidates whose destination was not tried before; the hardware version of the
// first that answers (its ports left open), or 0.
std::uint8_t query_new_candidates(std::vector<MIDIEndpointRef>& tried) {
  std::vector<DiscoveryEndpoint> destinations;
  std::vector<DiscoveryEndpoint> sources;
  for (const DiscoveryCandidate& candidate : ListDiscoveryCandidates(&destinations, &sources)) {
    if (host::interrupt_requested()) return 0;
    if (tried_before(tried, candidate.destination.endpoint)) continue;
    tried.push_back(candidate.destination.endpoint);
    TraceLine("wait: a new candidate, \"%s\" [%s]", candidate.destination.name.c_str(),
              candidate.destination.address.c_str());
    if (const std::uint8_t version = QueryCandidate(candidate)) return version;
  }
  return 0;
}

}  // namespace

std::uint8_t WaitForNewDevice(std::vector<MIDIEndpointRef> tried) {
  const std::uint64_t limit64 = std::uint64_t{discovery_wait_seconds} * kMsPerSecond;
  const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit64, UINT32_MAX));
  const std::uint32_t start = GetTickCount();
  TraceLine("wait: up to %u s for a KLT50 to be connected", discovery_wait_seconds);
  create_progress_window();
  offer_progress_cancel(true);
  std::uint8_t version = 0;
  std::uint32_t shown = UINT32_MAX;
  for (;;) {
    if (host::interrupt_requested()) break;
    const std::uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= limit) break;
    const std::uint32_t left = limit - elapsed;
    const std::uint32_t left_seconds = (left + kMsPerSecond - 1) / kMsPerSecond;
    if (left_seconds != shown) {
      shown = left_seconds;
      char text[kWaitTextSize];
      std::snprintf(text, sizeof text, "Waiting for a KLT50 to be connected: %u s left...",
                    left_seconds);
      update_progress_window(0, text);
    }
    if (MidiEndpointsAdded()) {
      let_settle(start, limit);
      version = query_new_candidates(tried);
      if (version != 0) break;
      continue;
    }
    // Until endpoints come, or the shown time changes.
    SleepUntilWoken(std::min(left, left - (left_seconds - 1) * kMsPerSecond));
  }
  offer_progress_cancel(false);
  close_progress_window();
  const std::uint32_t waited = GetTickCount() - start;
  if (version != 0) {
    TraceLine("wait: a KLT50 answered after %u ms", waited);
  } else {
    TraceLine("wait: %s after %u ms", host::interrupt_requested() ? "cancelled" : "none came",
              waited);
  }
  return version;
}
