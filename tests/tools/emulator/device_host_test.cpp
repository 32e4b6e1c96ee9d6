// The emulator program's host of the device: its summary, the span it times from the first
// INIT_BOOTLOADER to the first CHECKSUM and the longest pause between messages in it, read on a
// clock the test moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/emulator/device_fixture.h"
#include "tools/emulator/device_host.h"

namespace {

using klt50_test::Bytes;
using klt50_test::frame;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A message handed to the host at a time, in microseconds from the start.
struct Arrival {
  std::chrono::microseconds at;
  Bytes message;
};

struct SpanCase {
  const char* name;
  std::vector<Arrival> arrivals;
  const char* span;   // the summary's span line without its name
  const char* pause;  // its longest pause line without its name
};

Bytes bad_crc(Bytes message) {
  message[message.size() - 2] ^= 0x01;
  return message;
}

class SpanTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanTest, LastSummaryLinesGiveTheSpanAndItsLongestPause) {
  std::chrono::steady_clock::time_point now{};
  klt50::DeviceHost host({}, [&] { return now; });
  const auto start = now;
  for (const Arrival& arrival : GetParam().arrivals) {
    now = start + arrival.at;
    host.handle(arrival.message.data(), arrival.message.size());
  }
  const std::string summary = host.summary();
  EXPECT_THAT(summary, EndsWith("\ndropped messages: 0\nspan init-checksum: " +
                                std::string(GetParam().span) +
                                "\nlongest pause init-checksum: " + GetParam().pause + "\n"));
  EXPECT_THAT(summary, HasSubstr("\nflash sha256: "));  // the device's lines come first
}

const Bytes kInit = frame(CMD_INIT_BOOTLOADER, 0);
const Bytes kErase = frame(CMD_ERASE, 0);
const Bytes kChecksum = frame(CMD_CHECKSUM, 0x12345678);

// A device plugged back in starts a new span: the one of the update that follows, not one from
// the first INIT of the update that the unplug cut short.
TEST(DeviceHost, APowerCycleStartsANewSpanAndBringsTheDeviceBack) {
  std::chrono::steady_clock::time_point now{};
  klt50::DeviceHost host({.vanish_after_blocks = 0}, [&] { return now; });
  const auto at = [&](std::chrono::microseconds when, const Bytes& message) {
    now = std::chrono::steady_clock::time_point{} + when;
    return host.handle(message.data(), message.size());
  };
  at(0us, kInit);
  at(1000us, frame(CMD_WRITE_BLOCK, 0x2000, Bytes(256, 0x11)));
  ASSERT_TRUE(host.vanished());

  host.power_cycle();
  EXPECT_FALSE(host.vanished());
  EXPECT_EQ(at(5'000'000us, kInit).size(), 1u);
  at(5'100'000us, kErase);
  at(5'400'000us, kChecksum);
  EXPECT_THAT(host.summary(), EndsWith("span init-checksum: 400.0 ms\n"
                                       "longest pause init-checksum: 300.0 ms\n"));
}

INSTANTIATE_TEST_SUITE_P(
    DeviceHost, SpanTest,
    ::testing::Values(
        SpanCase{"FromInitToChecksum",
                 {{1000us, kInit}, {2000us, kErase}, {3'313'400us, kChecksum}},
                 "3312.4 ms",
                 "3311.4 ms"},
        // The pauses before the first INIT and after the first CHECKSUM are longer than any
        // inside the span.
        SpanCase{
            "FirstInitAndFirstChecksumCount",
            {{0us, kInit}, {500'000us, kInit}, {1'250'000us, kChecksum}, {3'000'000us, kChecksum}},
            "1250.0 ms",
            "750.0 ms"},
        // A frame that fails its check does not start or end the span, but ends a pause.
        SpanCase{"FramesThatFailTheirCheckDoNotCount",
                 {{0us, bad_crc(kInit)},
                  {900'000us, kInit},
                  {1'000'000us, bad_crc(kChecksum)},
                  {1'100'000us, kChecksum}},
                 "200.0 ms",
                 "100.0 ms"},
        SpanCase{"NothingArrived", {}, "none", "none"},
        SpanCase{"NoChecksum", {{0us, kInit}, {1000us, kErase}}, "none", "none"},
        SpanCase{"ChecksumBeforeAnyInit", {{0us, kChecksum}, {1000us, kErase}}, "none", "none"}),
    [](const ::testing::TestParamInfo<SpanCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
