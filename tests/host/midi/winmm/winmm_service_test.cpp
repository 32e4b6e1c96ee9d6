// The WinMM service where WinMM lists no device (these machines have no sound hardware, and the
// test command runs wine without its audio drivers): the service opens, its client and ports
// exist, and everything that names an endpoint is refused rather than crashing or blocking. The
// service against real devices is tested end to end in the qemu guest (tests/windows/).
#include <gtest/gtest.h>

#include <atomic>

#include "host/midi/winmm/winmm_service.h"

namespace {

void ignore(const host::MIDIPacketList*, void*, void*) {}
void notice(const host::MIDINotification*, void* count) {
  static_cast<std::atomic<int>*>(count)->fetch_add(1);
}

TEST(WinmmService, WithoutDevicesEveryEndpointCallIsRefused) {
  const auto service = host::open_winmm_service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->services(), std::vector<std::string>{"Windows MIDI (WinMM)"});
  const host::MidiHandle client = service->create_client("KLT50 Programmer");
  ASSERT_NE(client, 0u);
  EXPECT_EQ(service->create_client("second"), 0u) << "one client at a time";
  const host::MidiHandle out = service->create_output_port(client, "Vexa Output");
  const host::MidiHandle in = service->create_input_port(client, "Vexa Input", ignore, nullptr);
  ASSERT_NE(out, 0u);
  ASSERT_NE(in, 0u);
  EXPECT_EQ(service->create_output_port(client + 100, "x"), 0u) << "not the client";

  EXPECT_EQ(service->number_of_destinations(), 0);
  EXPECT_EQ(service->number_of_sources(), 0);
  EXPECT_EQ(service->destination(0), 0u);
  EXPECT_EQ(service->source(-1), 0u);
  std::string text;
  EXPECT_FALSE(service->endpoint_name(out, text)) << "a port is no endpoint";
  EXPECT_FALSE(service->endpoint_address(12345, text));
  EXPECT_FALSE(service->connect_source(in, 12345));
  EXPECT_FALSE(service->connect_destination(out, 12345));
  service->disconnect_source(in, 12345);
  service->disconnect_destination(out, 12345);

  const std::uint8_t query[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  host::MIDISysexSendRequest request;
  request.destination = 12345;
  request.data = query;
  request.bytesToSend = sizeof query;
  EXPECT_FALSE(service->send_sysex(out, &request)) << "no such destination";
  EXPECT_FALSE(request.complete.load());
  service->cancel_send(&request);

  // The watcher starts and stops with the notification procedure; with nothing coming or going it
  // tells nothing.
  std::atomic<int> notices{0};
  service->set_notification_proc(notice, &notices);
  service->set_notification_proc(nullptr, nullptr);
  EXPECT_EQ(notices.load(), 0);
  service->set_notification_proc(notice, &notices);
  service->dispose_port(in);
  service->dispose_client(client);
  EXPECT_NE(service->create_client("again"), 0u) << "a client can be made after the first ended";
}

}  // namespace
