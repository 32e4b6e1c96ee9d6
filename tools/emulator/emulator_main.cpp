// klt50-emulator: a virtual KLT50 in its bootloader on JACK and the ALSA sequencer, found by the
// updater exactly as it finds the hardware; or on a raw MIDI device or standard input and output,
// byte streams both. See --help.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/emulator/alsa_backend.h"
#include "tools/emulator/device_host.h"
#include "tools/emulator/emulator_options.h"
#include "tools/emulator/fd_stream.h"
#include "tools/emulator/jack_backend.h"
#include "tools/emulator/rawmidi_backend.h"
#include "tools/emulator/stream_backend.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// How often the main thread looks for a vanished device or a JACK server that went away.
constexpr long kMainPollNs = 20'000'000;

bool write_flash(const std::string& path,
                 const std::array<std::uint8_t, klt50::kFlashSize>& flash) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  klt50::EmulatorOptions options;
  std::string error;
  if (!klt50::parse_emulator_options(std::vector<std::string>(argv + 1, argv + argc), options,
                                     error)) {
    std::cerr << "klt50-emulator: " << error << '\n';
    return kExitUsage;
  }
  if (options.help) {
    std::cout << klt50::emulator_usage();
    return kExitOk;
  }

  // SIGINT and SIGTERM are taken by the main thread alone, with sigtimedwait; every thread made
  // from here on (ours and libjack's) inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // With --stdio, standard output carries the device's MIDI bytes: what the emulator says goes to
  // standard error, and a reader that has gone is an error of the write, not a signal.
  std::ostream& say = options.stdio ? std::cerr : std::cout;
  if (options.stdio) signal(SIGPIPE, SIG_IGN);

  klt50::DeviceHost host(options.device);
  const bool any = !options.jack && !options.alsa && !options.rawmidi && !options.stdio;

  std::unique_ptr<klt50::JackBackend> jack;
  if (options.jack || any) {
    jack = klt50::JackBackend::open(options.server ? options.server->c_str() : nullptr,
                                    options.jack_name, host, options.prompt, error);
    if (!jack && options.jack) {
      std::cerr << "klt50-emulator: " << error << '\n';
      return kExitFailure;
    }
  }
  std::unique_ptr<klt50::AlsaBackend> alsa;
  if (options.alsa || any) {
    std::string alsa_error = "ALSA: no sequencer (/dev/snd/seq does not exist)";
    if (klt50::AlsaBackend::available()) alsa = klt50::AlsaBackend::open(host, alsa_error);
    if (!alsa && options.alsa) {
      std::cerr << "klt50-emulator: " << alsa_error << '\n';
      return kExitFailure;
    }
    if (!alsa && !jack) error += error.empty() ? alsa_error : "; " + alsa_error;
  }
  // A byte stream: a raw MIDI device, or standard input and output.
  std::unique_ptr<klt50::StreamBackend> stream;
  if (options.rawmidi || options.stdio) {
    stream = options.rawmidi ? klt50::open_rawmidi_backend(*options.rawmidi, host, error)
                             : klt50::open_stdio_backend(host, error);
    if (!stream) {
      std::cerr << "klt50-emulator: " << error << '\n';
      return kExitFailure;
    }
  }
  if (!jack && !alsa && !stream) {
    std::cerr << "klt50-emulator: no MIDI service to register on: " << error << '\n';
    return kExitFailure;
  }

  if (jack && !jack->start(error)) {
    std::cerr << "klt50-emulator: " << error << '\n';
    return kExitFailure;
  }
  if (alsa) alsa->start();
  if (stream) stream->start();
  say << "ready" << std::endl;

  // What happens to the device is said as it happens, for scripts that act on it (unplug a
  // vanished device, wait for it to be back).
  bool said_vanished = false;
  bool said_plugged = true;
  int replugs_said = 0;
  const timespec poll_interval{0, kMainPollNs};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &poll_interval) > 0) break;
    if (jack && jack->server_gone()) break;
    // Read before the device's state, which the stream's thread changes before it ends: a device
    // that vanished just before its input ended still says so below.
    const bool stream_ended = stream && stream->ended();
    // A vanished device takes its JACK client away; the ALSA side deletes its port itself.
    if (jack && host.vanished()) jack->close();
    if (host.vanished() != said_vanished) {
      said_vanished = host.vanished();
      if (said_vanished) {
        say << "vanished after " << options.device.vanish_after_blocks << " blocks written"
            << std::endl;
      }
    }
    if (stream && stream->comes_back()) {
      // An unplug and a plug within one poll still give both lines.
      const int replugs = stream->replugs();
      if (said_plugged && (!stream->plugged() || replugs != replugs_said)) {
        say << "unplugged" << std::endl;
        said_plugged = false;
      }
      if (!said_plugged && stream->plugged() && replugs != replugs_said) {
        say << "plugged in" << std::endl;
        said_plugged = true;
        replugs_said = replugs;
      }
    }
    if (stream_ended) break;
  }

  if (stream) stream->stop();
  if (alsa) alsa->stop();
  if (jack) jack->close();
  say << host.summary() << std::flush;
  int status = kExitOk;
  if (options.flash_out && !write_flash(*options.flash_out, host.flash())) {
    std::cerr << "klt50-emulator: cannot write " << *options.flash_out << '\n';
    status = kExitFailure;
  }
  // A JACK client that could not be closed is still in the hands of libjack's threads: the program
  // ends here, before any destructor could take memory away from under them.
  if (jack && jack->abandoned()) std::_Exit(status);
  return status;
}
