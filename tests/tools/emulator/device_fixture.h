// Frames built with the updater's own frame builder, and a device to send them to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/wire.h"
#include "tools/emulator/klt50_device.h"
#include "update/update.h"

namespace klt50_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes frame(std::uint8_t code, std::uint32_t parameter, const Bytes& data = {}) {
  Bytes out(wire::kFrameBufferSize);
  const std::uint32_t length = BuildCommandFrame(
      code, parameter, data.data(), static_cast<std::uint32_t>(data.size()), out.data());
  out.resize(length);
  return out;
}

inline Bytes identity_query() {
  return Bytes(FindDeviceString, FindDeviceString + wire::kIdentityQueryLength);
}

// A block whose bytes all differ from the erased value and from their neighbours.
inline Bytes pattern_block(std::uint8_t seed) {
  Bytes block(wire::kBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) % 0xFF);
  }
  return block;
}

inline Bytes ack(std::uint8_t code) {
  return {0xF0, 0x00, code, 0x00, 0xF7};
}

inline Bytes read_back(const Bytes& block) {
  Bytes reply{0xF0, 0x00, CMD_READ_BLOCK};
  for (const std::uint8_t byte : block) {
    reply.push_back(static_cast<std::uint8_t>(byte >> 4));
    reply.push_back(byte & 0x0F);
  }
  reply.push_back(0xF7);
  return reply;
}

class DeviceTest : public ::testing::Test {
 protected:
  std::vector<klt50::Reply> send(const Bytes& message) {
    return device.on_message(message.data(), message.size());
  }
  // The single reply's bytes; fails when there is not exactly one.
  Bytes only_reply(const Bytes& message) {
    const auto replies = send(message);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Bytes{} : replies.front().bytes;
  }
  void use(klt50::DeviceOptions options) { device = klt50::Klt50Device(std::move(options)); }

  klt50::Klt50Device device;
};

}  // namespace klt50_test
