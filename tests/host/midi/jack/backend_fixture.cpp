/*
 * Implements the JACK backend fixture's helpers: a SysEx generator, an XRun count read from the
 * private server's log, set-up and tear-down that open and release the JACK service on that
 * server, and name look-ups that all walk the service's endpoints through one listing helper.
 * SetUp opens the service only after the base fixture has brought the server up, and TearDown
 * releases it before the base fixture tears the server down.
 */
#include "tests/host/midi/jack/backend_fixture.h"

namespace backends {
namespace {

using EndpointAt = host::MidiHandle (host::MidiService::*)(std::int32_t);

// Asks the given member (destination or source) for each index from 0 to count - 1 and keeps a
// pair only when the handle is nonzero and the service gives a name for it, so such indices drop
// out of the result.
std::vector<std::pair<std::string, host::MidiHandle>> list(host::MidiService& service,
                                                           std::int32_t count, EndpointAt at) {
  std::vector<std::pair<std::string, host::MidiHandle>> endpoints;
  for (std::int32_t i = 0; i < count; ++i) {
    const host::MidiHandle handle = (service.*at)(i);
    std::string name;
    if (handle != 0 && service.endpoint_name(handle, name)) endpoints.emplace_back(name, handle);
  }
  return endpoints;
}

}  // namespace

std::vector<std::uint8_t> sysex_of_length(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Masking with 0x7F keeps every data byte below 0x80, so none reads as a status byte; for
    // example seed 5 at i = 4 gives 4 * 37 + 5 = 153, and 153 & 0x7F = 25.
    bytes[i] = static_cast<std::uint8_t>((i * 37 + seed) & 0x7F);
  }
  // The first and last bytes are then overwritten with F0 and F7, framing the message.
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

int JackBackendTest::xrun_count() const {
  const std::string log = server_->log();
  int count = 0;
  // Each search restarts one byte past the last hit, so every occurrence in the whole log counts;
  // the total covers the server's life so far, which is why callers compare it with a count taken
  // earlier.
  for (std::size_t at = log.find("XRun"); at != std::string::npos; at = log.find("XRun", at + 1)) {
    ++count;
  }
  return count;
}

void JackBackendTest::SetUp() {
  JackServerTest::SetUp();
  // A skipped or failed base set-up leaves no server to open a service on.
  if (IsSkipped() || HasFatalFailure()) return;
  service_ = host::open_jack_service(server_->name().c_str());
  ASSERT_NE(service_, nullptr) << "no JACK service on " << server_->name();
}

void JackBackendTest::TearDown() {
  // The service is released first so that it leaves while the server still runs.
  service_.reset();
  JackServerTest::TearDown();
}

std::unique_ptr<testsupport::TestJackClient> JackBackendTest::add_client(
    const std::string& name, testsupport::TestJackClient::Options options) {
  auto client =
      std::make_unique<testsupport::TestJackClient>(server_->name(), name, std::move(options));
  // EXPECT rather than ASSERT, so the client is returned and the test carries on even when it did
  // not come up.
  EXPECT_TRUE(client->ok()) << "test client " << name;
  return client;
}

host::MidiHandle JackBackendTest::destination_named(const std::string& name) {
  // The first endpoint with that name wins; 0 when there is none, the same value an unusable
  // handle has.
  for (const auto& [found, handle] :
       list(*service_, service_->number_of_destinations(), &host::MidiService::destination)) {
    if (found == name) return handle;
  }
  return 0;
}

host::MidiHandle JackBackendTest::source_named(const std::string& name) {
  for (const auto& [found, handle] :
       list(*service_, service_->number_of_sources(), &host::MidiService::source)) {
    if (found == name) return handle;
  }
  return 0;
}

std::vector<std::string> JackBackendTest::destination_names() {
  std::vector<std::string> names;
  for (const auto& entry :
       list(*service_, service_->number_of_destinations(), &host::MidiService::destination)) {
    names.push_back(entry.first);
  }
  return names;
}

std::vector<std::string> JackBackendTest::source_names() {
  std::vector<std::string> names;
  for (const auto& entry :
       list(*service_, service_->number_of_sources(), &host::MidiService::source)) {
    names.push_back(entry.first);
  }
  return names;
}

}  // namespace backends
