// SendCommand hands exactly one built frame to the MIDI transport, or nothing at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/midi_service.h"
#include "protocol/wire.h"
#include "update/update.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes every send at once and keeps a copy of its bytes.
class RecordingMidi final : public host::MidiService {
 public:
  // One entry per send_sysex call, holding a copy of its bytesToSend bytes.
  std::vector<Bytes> sent;

  // Fixed handles and no listed endpoints.
  host::MidiHandle create_client(const char*) override { return 1; }
  void dispose_client(host::MidiHandle) override {}
  host::MidiHandle create_output_port(host::MidiHandle, const char*) override { return 2; }
  host::MidiHandle create_input_port(host::MidiHandle, const char*, host::MIDIReadProc,
                                     void*) override {
    return 3;
  }
  void dispose_port(host::MidiHandle) override {}
  std::int32_t number_of_destinations() override { return 0; }
  std::int32_t number_of_sources() override { return 0; }
  host::MidiHandle destination(std::int32_t) override { return 0; }
  host::MidiHandle source(std::int32_t) override { return 0; }
  bool endpoint_name(host::MidiHandle, std::string&) override { return false; }
  bool endpoint_address(host::MidiHandle, std::string&) override { return false; }
  bool endpoint_gone(host::MidiHandle) override { return false; }
  void set_notification_proc(host::MIDINotifyProc, void*) override {}
  bool connect_source(host::MidiHandle, host::MidiHandle) override { return true; }
  void disconnect_source(host::MidiHandle, host::MidiHandle) override {}
  bool connect_destination(host::MidiHandle, host::MidiHandle) override { return true; }
  void disconnect_destination(host::MidiHandle, host::MidiHandle) override {}
  // Copies the bytes, then stores `complete` with release order, so the request reads as finished
  // by the time the call returns.
  bool send_sysex(host::MidiHandle, host::MIDISysexSendRequest* request) override {
    sent.emplace_back(request->data, request->data + request->bytesToSend);
    request->complete.store(true, std::memory_order_release);
    return true;
  }
  void cancel_send(host::MIDISysexSendRequest*) override {}
};

class SendCommandTest : public ::testing::Test {
 protected:
  RecordingMidi midi_;
  // Declared after midi_, so the recorder exists when installed_ takes its address; clock and UI
  // are left null.
  host::Installed installed_{nullptr, nullptr, &midi_};
};

TEST_F(SendCommandTest, SendsTheBuiltFrame) {
  SendCommand(CMD_ERASE, 0, nullptr, 0);
  const Bytes block(wire::kBlockSize, 0xA5);
  SendCommand(CMD_WRITE_BLOCK, 0x2100, block.data(), static_cast<std::uint32_t>(block.size()));

  ASSERT_EQ(midi_.sent.size(), 2u);
  // The same reference erase frame the frame test checks.
  EXPECT_EQ(midi_.sent[0],
            (Bytes{0xF0, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x07, 0x0C, 0x0C, 0xF7}));
  // The expected frame is built directly and cut to the returned length, 528 for a 256-byte block.
  Bytes expected(wire::kFrameBufferSize);
  expected.resize(
      BuildCommandFrame(CMD_WRITE_BLOCK, 0x2100, block.data(), wire::kBlockSize, expected.data()));
  EXPECT_EQ(midi_.sent[1], expected);
  EXPECT_EQ(midi_.sent[1].size(), 528u);
}

TEST_F(SendCommandTest, SendsTheLargestFrameAndNothingForMoreData) {
  // The data holds kMaxFrameData + 1 bytes, so both calls point at real memory; the over-long one
  // is refused and records nothing.
  const Bytes data(wire::kMaxFrameData + 1, 0x11);
  SendCommand(CMD_WRITE_BLOCK, 0, data.data(), wire::kMaxFrameData);
  SendCommand(CMD_WRITE_BLOCK, 0, data.data(), wire::kMaxFrameData + 1);
  ASSERT_EQ(midi_.sent.size(), 1u);
  EXPECT_EQ(midi_.sent[0].size(), wire::kFrameBufferSize);
}

}  // namespace
