// The emulator on the ALSA sequencer: client "KLT50" with one duplex port "KLT50" that others
// can write to, read from and subscribe to.
//
// One thread owns the sequencer handle: it polls for input, reassembles SysEx that arrives split
// over several events, asks the device, and sends each reply when it is due as SysEx events
// directly to the port's subscribers. When the device vanishes the port is deleted.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/emulator/device_host.h"
#include "tools/emulator/reply_schedule.h"
#include "tools/emulator/sysex_assembler.h"

namespace klt50 {

class AlsaBackend {
 public:
  // Whether the sequencer device exists at all.
  static bool available();
  // Null with `error` set when the client or its port cannot be made.
  static std::unique_ptr<AlsaBackend> open(DeviceHost& host, std::string& error);
  ~AlsaBackend();
  AlsaBackend(const AlsaBackend&) = delete;
  AlsaBackend& operator=(const AlsaBackend&) = delete;

  void start();
  void stop();  // idempotent

 private:
  explicit AlsaBackend(DeviceHost& host) : host_(host) {}
  void run();
  void take_input();
  void send(const std::vector<std::uint8_t>& bytes);

  DeviceHost& host_;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  SysexAssembler assembler_;
  ReplySchedule pending_;
};

}  // namespace klt50
