// The update of every device that answers: found together, updated one after another.
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "midi/macmidi.h"
#include "platform/maclib.h"
#include "platform/progress_window.h"
#include "platform/report.h"
#include "platform/shell.h"
#include "platform/trace.h"
#include "update/update.h"

namespace {

constexpr const char* kNotBegun =
    "interrupted before its update began: nothing was sent to its bootloader";
constexpr const char* kGoneBeforeItsTurn = "the KLT50 was disconnected before its update began";

// "KLT50 MIDI 1 [24:0], 2 of 3", as the progress window's status line begins.
std::string place_label(const std::string& device, std::size_t index, std::size_t count) {
  return device + ", " + std::to_string(index + 1) + " of " + std::to_string(count);
}

}  // namespace

std::vector<DeviceOutcome> UpdateAllDevices() {
  // Every device reads the settings named after the title the run began with.
  char first_title[kTextBufferSize];
  copy_text(first_title, sizeof first_title, app_title);

  const std::vector<FoundDevice> found = FindAllMIDIDevices();
  // Asked to stop during the search, even as the last candidate answered: nothing went to a
  // bootloader, so the run is cancelled, however many devices answered.
  if (host::interrupt_requested()) {
    ReportFailure(FailureKind::kCancelled, "interrupted while looking for the KLT50s");
    return {};
  }
  if (found.empty()) {
    NotFoundAlert(0);
    return {};
  }
  TraceLine("all: %zu devices answered", found.size());

  std::vector<DeviceOutcome> outcomes;
  // Whether a device has an outcome of its own, not one of the request to stop before its update.
  bool own_outcome = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const FoundDevice& device = found[i];
    DeviceOutcome outcome{EndpointText(device.destination), device.hardware_version, false, {}};
    copy_text(app_title, sizeof app_title, first_title);
    ResetReport();
    if (host::interrupt_requested()) {
      outcome.reason = kNotBegun;
    } else if (!OpenFoundDevice(device)) {
      outcome.reason = kGoneBeforeItsTurn;
      own_outcome = true;
    } else {
      // The label is Mac Roman, as the status line's text.
      char label[kTextBufferSize];
      utf8_to_mac_roman(place_label(outcome.device, i, found.size()), label, sizeof label);
      set_progress_label(label);
      TraceLine("all: device %zu of %zu, %s", i + 1, found.size(), outcome.device.c_str());
      outcome.updated = UpdateFoundDevice(device.hardware_version);
      own_outcome = own_outcome || ReportedFailureKind() != FailureKind::kCancelled;
      set_progress_label("");
      if (!outcome.updated) {
        outcome.reason = ReportedFailure()[0] != '\0' ? ReportedFailure() : "the update failed";
        ReportNote("%s: %s", outcome.device.c_str(), outcome.reason.c_str());
      }
    }
    StopMidiInput();
    StopMidiOutput();
    outcomes.push_back(std::move(outcome));
  }
  ResetReport();
  // Every device was stopped before its first bootloader command: the run is a cancel too.
  if (!own_outcome) {
    ReportFailure(FailureKind::kCancelled,
                  "interrupted before the updates began: nothing was sent to a bootloader");
    return {};
  }
  return outcomes;
}
