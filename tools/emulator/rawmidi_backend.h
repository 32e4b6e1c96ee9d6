// The emulator on a raw MIDI device: the device side of a USB MIDI gadget (the gadget's own card,
// "hw:ID,0"), so that the host side of the bus sees the KLT50 as a real USB MIDI interface, made
// by the kernel's USB MIDI class driver.
//
// One thread owns the device: it polls for input, collects SysEx from the byte stream (real-time
// bytes anywhere), asks the device, and writes each reply when it is due. Writes never wait: what
// the device cannot take at once stays queued until poll says it can, and nothing is drained
// (a drain on the gadget's card costs 50 ms, the driver having none of its own). With a packet
// size, a reply is written that many bytes at a time.
//
// A device that vanishes (--vanish-after) cannot take its endpoints away from the host side: it
// falls silent and drops what it had queued; whoever runs it unplugs the gadget. When the gadget
// is unplugged the card goes away: the thread closes the device, looks for it again every
// 50 ms, and once it is back the device is powered again (DeviceHost::power_cycle) with
// its flash as it was.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/emulator/device_host.h"
#include "tools/emulator/reply_schedule.h"
#include "tools/emulator/sysex_assembler.h"

namespace klt50 {

class RawmidiBackend {
 public:
  // Opens `device` (e.g. "hw:KLT50dev,0") for input and output. Null with `error` set when that
  // fails.
  static std::unique_ptr<RawmidiBackend> open(const std::string& device, DeviceHost& host,
                                              std::string& error);
  ~RawmidiBackend();
  RawmidiBackend(const RawmidiBackend&) = delete;
  RawmidiBackend& operator=(const RawmidiBackend&) = delete;

  void start();
  void stop();  // idempotent

  // Whether the device is there (false from the moment it is found unplugged until it is open
  // again), and how many times it has been plugged in again.
  bool plugged() const { return plugged_.load(std::memory_order_acquire); }
  int replugs() const { return replugs_.load(std::memory_order_acquire); }

 private:
  RawmidiBackend(std::string device, DeviceHost& host) : device_(std::move(device)), host_(host) {}
  bool open_device(std::string& error);
  // `gone`: the card has gone, and with it what the device had not sent yet.
  void close_device(bool gone);
  void run();
  // Each false when the device has gone.
  bool take_input();
  bool write_queued();
  void queue(const std::vector<std::uint8_t>& bytes);

  const std::string device_;
  DeviceHost& host_;
  snd_rawmidi_t* in_ = nullptr;
  snd_rawmidi_t* out_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> plugged_{false};
  std::atomic<int> replugs_{0};
  SysexAssembler assembler_;
  ReplySchedule pending_;
  std::vector<std::uint8_t> unwritten_;  // due bytes the device has not taken yet
  std::size_t written_ = 0;              // of unwritten_, taken already
};

}  // namespace klt50
